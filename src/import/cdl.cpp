/*
 * Turns an emulator's code/data log into one flag byte per ROM byte, and builds such a log from
 * flags. readCodeDataLog only loads the file into memory; parseCodeDataLog tells the layouts with
 * and without a header apart, checks CRC and length against the ROM, and fills the result.
 * encodeCodeDataLog uses the same crc32 as that check, so its output is accepted for the same ROM
 * as long as it was given one flag per ROM byte.
 */
#include "cdl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "message.h"

namespace tarvolex {

namespace {

constexpr char kMagic[] = "CDLv2";
// Leaves out the literal's closing NUL: 5 bytes, which with the 4 of the CRC make the 9-byte
// header.
constexpr size_t kMagicSize = sizeof kMagic - 1;

// Entry i is what the byte i becomes after eight single-bit steps, so crc32 can take a whole byte
// with one lookup.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    }
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

bool hasMagic(std::span<const uint8_t> bytes) {
  return bytes.size() >= kMagicSize && std::memcmp(bytes.data(), kMagic, kMagicSize) == 0;
}

} // namespace

// The inversions at entry and exit cancel between parts: crc32(b, crc32(a)) is the CRC of a
// followed by b.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  crc = ~crc;
  for (const uint8_t byte : bytes) {
    crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

int parseCodeDataLog(std::span<const uint8_t> bytes, const char *name, std::span<const uint8_t> rom,
                     bool force, CodeDataLog *out) {
  *out = CodeDataLog{};
  if (bytes.empty()) {
    TARVOLEX_ERROR("Code/data log %s is empty", name);
    return 0;
  }
  // A log without the header is exactly as long as the ROM; one that is 9 bytes longer and
  // starts with the magic has it.
  const bool header = hasMagic(bytes) && bytes.size() != rom.size();
  std::span<const uint8_t> flags = bytes;
  if (header) {
    // Has to come before bytes 5 to 8 are read, since hasMagic has only made sure of the first
    // five.
    if (bytes.size() < kCodeDataLogHeaderSize) {
      TARVOLEX_ERROR("Code/data log %s ends inside its header", name);
      return 0;
    }
    const uint32_t logged = uint32_t{bytes[5]} | uint32_t{bytes[6]} << 8 |
                            uint32_t{bytes[7]} << 16 | uint32_t{bytes[8]} << 24;
    const uint32_t image = crc32(rom);
    if (logged != image) {
      if (!force) {
        TARVOLEX_ERROR("Code/data log %s was made for another ROM: its CRC32 is %08X, the "
                       "image's %08X (--force takes it anyway)",
                       name, logged, image);
        return 0;
      }
      TARVOLEX_WARNING("Code/data log %s was made for another ROM (CRC32 %08X, the image's "
                       "%08X): taken anyway",
                       name, logged, image);
      out->forced = true;
    }
    flags = bytes.subspan(kCodeDataLogHeaderSize);
  }
  if (flags.size() != rom.size()) {
    if (!force) {
      TARVOLEX_ERROR("Code/data log %s covers %zu bytes, the image's ROM has %zu (--force takes "
                     "it anyway)",
                     name, flags.size(), rom.size());
      return 0;
    }
    TARVOLEX_WARNING("Code/data log %s covers %zu bytes, the image's ROM has %zu: taken as far "
                     "as it goes",
                     name, flags.size(), rom.size());
    out->forced = true;
  }
  out->header = header;
  // Zeros come first, so a forced log that is too short leaves the rest of the ROM without flags,
  // and one too long is cut: 4 flags for 6 ROM bytes leave the last two 0.
  out->flags.assign(rom.size(), 0);
  std::copy_n(flags.begin(), std::min(flags.size(), rom.size()), out->flags.begin());
  return 1;
}

int readCodeDataLog(const char *path, std::span<const uint8_t> rom, bool force, CodeDataLog *out) {
  File file = openInputFile(path);
  if (!file) {
    TARVOLEX_ERROR("Unable to open code/data log %s : %s", path, std::strerror(errno));
    return 0;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[1 << 16];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  // fread returns 0 at the end of the file and on an error alike; without this test a half-read
  // log would be parsed as a short one.
  if (std::ferror(file.get())) {
    TARVOLEX_ERROR("Failed to read code/data log %s : %s", path, std::strerror(errno));
    return 0;
  }
  return parseCodeDataLog(bytes, path, rom, force, out);
}

std::vector<uint8_t> encodeCodeDataLog(std::span<const uint8_t> flags,
                                       std::span<const uint8_t> rom) {
  std::vector<uint8_t> bytes(kMagic, kMagic + kMagicSize);
  const uint32_t crc = crc32(rom);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<uint8_t>(crc >> shift));
  }
  bytes.insert(bytes.end(), flags.begin(), flags.end());
  return bytes;
}

} // namespace tarvolex
