/*
 * Reads the boot record of a CD and checks that the program it describes can be loaded and
 * started. parseBootRecord turns the raw bytes into a BootRecord; bootEntry and bootMapping derive
 * the start address and the bank of each window from it, and checkBootRecord tests these against
 * the data track and the RAM banks. parseBootRecord takes no length, so its caller must supply a
 * buffer that reaches the end of the name field.
 */
#include "bootrecord.h"

#include <cstring>

#include "message.h"

namespace tarvolex {

namespace {

// Record numbers are stored high byte first and addresses low byte first: 00 01 02 reads as record
// 258, and 00 40 as $4000.
uint32_t big24(const uint8_t *p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint16_t little16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t kWindowSize = 0x2000;

} // namespace

// Name, offset and size of each field. The fields follow one another without gaps up to 0x80, and
// parseBootRecord repeats the offsets as literals, so a change here has to be made there too.
const std::array<BootRecordField, 16> kBootRecordFields = {{
    {"boot_program_record", 0x00, 3},
    {"boot_program_records", 0x03, 1},
    {"boot_load_address", 0x04, 2},
    {"boot_execute_address", 0x06, 2},
    {"boot_mapping", 0x08, 5},
    {"boot_open_mode", 0x0D, 1},
    {"boot_graphics_record", 0x0E, 3},
    {"boot_graphics_records", 0x11, 1},
    {"boot_graphics_address", 0x12, 2},
    {"boot_adpcm_record", 0x14, 3},
    {"boot_adpcm_records", 0x17, 1},
    {"boot_adpcm_rate", 0x18, 1},
    {"boot_reserved", 0x19, 7},
    {"boot_system_name", 0x20, 0x18},
    {"boot_copyright", 0x38, 0x32},
    {"boot_program_name", 0x6A, 0x16},
}};

static_assert(kBootNameOffset + kBootNameSize == kBootRecordFieldsSize);

bool hasBootSignature(const uint8_t *record, size_t size) {
  // The size is tested first so that memcmp never reads beyond a short buffer.
  return size >= kBootSignatureOffset + kBootSignature.size() &&
         std::memcmp(record + kBootSignatureOffset, kBootSignature.data(), kBootSignature.size()) ==
             0;
}

BootRecord parseBootRecord(const uint8_t *record) {
  BootRecord boot;
  boot.programRecord = big24(record);
  boot.programRecords = record[0x03];
  boot.loadAddress = little16(record + 0x04);
  boot.executeAddress = little16(record + 0x06);
  for (size_t i = 0; i < boot.mapping.size(); ++i) {
    boot.mapping[i] = record[0x08 + i];
  }
  boot.openMode = record[0x0D];
  boot.graphicsRecord = big24(record + 0x0E);
  boot.graphicsRecords = record[0x11];
  boot.graphicsAddress = little16(record + 0x12);
  boot.adpcmRecord = big24(record + 0x14);
  boot.adpcmRecords = record[0x17];
  boot.adpcmRate = record[0x18];
  // The name ends at the first NUL or at the field's full width. Bytes outside printable ASCII
  // become '.', and only trailing spaces are removed.
  for (size_t i = 0; i < kBootNameSize && record[kBootNameOffset + i] != 0; ++i) {
    const uint8_t c = record[kBootNameOffset + i];
    boot.name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
  while (!boot.name.empty() && boot.name.back() == ' ') {
    boot.name.pop_back();
  }
  return boot;
}

std::array<uint8_t, 8> bootMapping(const BootRecord &boot) {
  // Only MPR2 to MPR6 come from the record; the other three are fixed. The sum with the base is
  // cut to 8 bits.
  std::array<uint8_t, 8> mpr{0xFF, 0xF8, 0, 0, 0, 0, 0, 0x00};
  for (size_t i = 0; i < boot.mapping.size(); ++i) {
    mpr[2 + i] = static_cast<uint8_t>(kBootMappingBase + boot.mapping[i]);
  }
  return mpr;
}

// When no program is loaded, the execute address counts from the start of the record in memory;
// otherwise it is a complete logical address.
uint16_t bootEntry(const BootRecord &boot) {
  if (boot.programRecords == 0) {
    return static_cast<uint16_t>(kBootRecordLogical + boot.executeAddress);
  }
  return boot.executeAddress;
}

bool isCDProgramBank(uint8_t bank) {
  return (bank >= 0x68 && bank <= 0x87) || (bank >= 0xF8 && bank <= 0xFB);
}

// Stops at the first failed test, reports it with `where` as prefix and returns 0. A record that
// loads nothing is settled early, because the range tests below need at least one record.
int checkBootRecord(const BootRecord &boot, uint64_t trackRecords, const char *where) {
  const uint16_t entry = bootEntry(boot);
  if (boot.programRecords == 0) {
    if (entry < kBootRecordLogical || entry >= kBootRecordLogical + kRecordSize) {
      TARVOLEX_ERROR("%s: the boot record loads nothing and its execute address $%04x puts the "
                     "start at $%04x, outside the record at $%04x-$%04x",
                     where, boot.executeAddress, entry, kBootRecordLogical,
                     static_cast<unsigned>(kBootRecordLogical + kRecordSize - 1));
      return 0;
    }
    return 1;
  }

  // The end is exclusive, so 16 records from record 2 need a track of at least 18. The 64-bit sum
  // cannot wrap.
  const uint64_t end = uint64_t{boot.programRecord} + boot.programRecords;
  if (end > trackRecords) {
    TARVOLEX_ERROR("%s: the boot record loads records %u-%lu, past the end of the data track "
                   "(%lu records)",
                   where, boot.programRecord, static_cast<unsigned long>(end - 1),
                   static_cast<unsigned long>(trackRecords));
    return 0;
  }

  const uint32_t first = boot.loadAddress;
  // Kept in 32 bits so that a load running past $ffff still fails the next test instead of
  // wrapping. Loading 0x2000 bytes at $4000 gives $5fff, which touches window 2 alone.
  const uint32_t last = first + bootLoadSize(boot) - 1;
  if (first < kWindowSize || last >= 7 * kWindowSize) {
    TARVOLEX_ERROR("%s: the boot record loads %u records to $%04x-$%04x, outside the RAM "
                   "windows $2000-$dfff",
                   where, boot.programRecords, first, last);
    return 0;
  }
  const std::array<uint8_t, 8> mpr = bootMapping(boot);
  // A load can span several windows, and each one must be mapped to RAM.
  for (uint32_t window = first / kWindowSize; window <= last / kWindowSize; ++window) {
    if (!isCDProgramBank(mpr[window])) {
      TARVOLEX_ERROR("%s: the boot record loads into $%04x-$%04x through MPR%u, which it maps "
                     "to bank $%02x, where there is no RAM",
                     where, first, last, window, mpr[window]);
      return 0;
    }
  }

  const bool inProgram = entry >= first && entry <= last;
  const bool inRecord = entry >= kBootRecordLogical && entry < kBootRecordLogical + kRecordSize;
  if (!inProgram && !inRecord) {
    TARVOLEX_ERROR("%s: the boot record's execute address $%04x is neither in the program it "
                   "loads to $%04x-$%04x nor in the record",
                   where, entry, first, last);
    return 0;
  }
  return 1;
}

} // namespace tarvolex
