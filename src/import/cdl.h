#pragma once
// The emulator's code/data log: one byte of flags per ROM byte, saying how the byte was used
// while the game ran.

#include <cstdint>
#include <span>
#include <vector>

namespace tarvolex {

// Flags of a byte of the log.
constexpr uint8_t kLoggedCode = 0x01;       ///< run as (part of) an instruction
constexpr uint8_t kLoggedData = 0x02;       ///< read as data
constexpr uint8_t kLoggedJumpTarget = 0x04; ///< where a jump or branch went
constexpr uint8_t kLoggedSubroutine = 0x08; ///< where a subroutine call went

/// "CDLv2" and the CRC32 of the ROM bytes, little-endian, before the flags.
constexpr size_t kCodeDataLogHeaderSize = 9;

/// CRC-32 as zip and PNG compute it (reflected polynomial 0xEDB88320), of `bytes`; `crc`
/// carries an earlier part's result on.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

struct CodeDataLog {
  std::vector<uint8_t> flags; ///< per ROM byte, by offset in the ROM bytes; as long as the ROM
  bool header = false;        ///< the file began with the header
  bool forced = false;        ///< taken although its CRC or length does not fit the image
};

/// Reads the log of the image whose ROM bytes (after any header, without padding) are `rom`.
/// A log with a CRC or a length that does not fit is an error, or with `force` a warning and
/// taken as far as it goes. Returns 1, or 0 after reporting one error.
int readCodeDataLog(const char *path, std::span<const uint8_t> rom, bool force, CodeDataLog *out);

/// The same for a log already in memory; `name` stands for the file in messages.
int parseCodeDataLog(std::span<const uint8_t> bytes, const char *name, std::span<const uint8_t> rom,
                     bool force, CodeDataLog *out);

/// A log with its header, as the emulator writes it, for the ROM bytes `rom`.
std::vector<uint8_t> encodeCodeDataLog(std::span<const uint8_t> flags,
                                       std::span<const uint8_t> rom);

} // namespace tarvolex
