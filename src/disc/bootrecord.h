#pragma once
// The boot record: the second record of a PC Engine CD's first data track, which tells the
// System Card what to load from the disc, where, how to map it and where to start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvolex {

/// Bytes of one record of a data track (its user data).
constexpr size_t kRecordSize = 2048;
/// The boot record's place in the data track.
constexpr uint64_t kBootRecordNumber = 1;
/// Where the System Card puts the boot record: main RAM (bank $F8) seen through MPR1.
constexpr uint16_t kBootRecordLogical = 0x3000;
constexpr uint8_t kBootRecordBank = 0xF8;
/// Bytes of the record that are its fields, signature and name; the rest is free for code.
constexpr size_t kBootRecordFieldsSize = 0x80;

/// The signature the System Card looks for at $20-$69 of the boot record.
constexpr size_t kBootSignatureOffset = 0x20;
constexpr std::string_view kBootSignature{
    "PC Engine CD-ROM SYSTEM\0Copyright HUDSON SOFT / NEC Home Electronics,Ltd.\0", 74};
static_assert(kBootSignatureOffset + kBootSignature.size() == 0x6A);

/// The program's name in $6A-$7F.
constexpr size_t kBootNameOffset = 0x6A;
constexpr size_t kBootNameSize = 0x16;

/// The System Card adds this to each mapping value of the record.
constexpr uint8_t kBootMappingBase = 0x80;

/// The fields of a boot record, as written on the disc.
struct BootRecord {
  uint32_t programRecord = 0;       ///< $00-$02, big-endian, from the start of the data track
  uint8_t programRecords = 0;       ///< $03; 0: nothing is loaded, the code runs in this record
  uint16_t loadAddress = 0;         ///< $04-$05, little-endian
  uint16_t executeAddress = 0;      ///< $06-$07, little-endian
  std::array<uint8_t, 5> mapping{}; ///< $08-$0C: the values for MPR2..MPR6
  uint8_t openMode = 0;             ///< $0D
  uint32_t graphicsRecord = 0;      ///< $0E-$10: the opening graphics
  uint8_t graphicsRecords = 0;      ///< $11
  uint16_t graphicsAddress = 0;     ///< $12-$13
  uint32_t adpcmRecord = 0;         ///< $14-$16: the opening ADPCM sound
  uint8_t adpcmRecords = 0;         ///< $17
  uint8_t adpcmRate = 0;            ///< $18
  std::string name;                 ///< $6A-$7F up to its first NUL, other bytes shown as '.'
};

/// One field of the record, for writing the record out as data with its parts named.
struct BootRecordField {
  std::string_view name;
  uint8_t offset;
  uint8_t size;
};

/// The record's parts in order; together they cover its first kBootRecordFieldsSize bytes.
extern const std::array<BootRecordField, 16> kBootRecordFields;

/// Whether `record` (kRecordSize bytes, or fewer for a short read) holds the signature.
bool hasBootSignature(const uint8_t *record, size_t size);

/// The fields of a record of at least kBootRecordFieldsSize bytes.
BootRecord parseBootRecord(const uint8_t *record);

/// The banks that MPR0..MPR7 select when the boot program starts: $FF (I/O), $F8 (main RAM),
/// the record's five values plus kBootMappingBase (8-bit), $00 (the System Card's ROM).
std::array<uint8_t, 8> bootMapping(const BootRecord &boot);

/// Where the boot program starts: the execute address, or with no load the record's place plus
/// the execute address.
uint16_t bootEntry(const BootRecord &boot);

/// Bytes the System Card loads: programRecords records.
inline uint32_t bootLoadSize(const BootRecord &boot) {
  return uint32_t{boot.programRecords} * kRecordSize;
}

/// Whether `bank` holds RAM that a CD program may be loaded into ($68-$87, $F8-$FB).
bool isCDProgramBank(uint8_t bank);

/// Checks that the record describes a program that can be mapped from a data track of
/// `trackRecords` records: its records lie in the track, they are loaded through windows 1-6
/// into RAM, and the entry lies in what is loaded (or in the record). `where` names the file
/// and track for the messages. Returns 1, or 0 after reporting.
int checkBootRecord(const BootRecord &boot, uint64_t trackRecords, const char *where);

} // namespace tarvolex
