#pragma once
// A PC Engine CD image as people keep them: a CUE sheet with its track files, a bare .iso of
// 2048-byte records, or a bare .bin of raw 2352-byte sectors. What counts is the first data
// track: the System Card boots from its record 1.

#include <cstdint>
#include <string>

#include "bootrecord.h"

namespace tarvolex {

/// Bytes of a raw sector, and where its user data begins (after sync and header, mode 1).
constexpr uint32_t kRawSectorSize = 2352;
constexpr uint32_t kRawUserDataOffset = 16;

/// Whether `sector` (at least 12 bytes) begins with the sync pattern 00 FF x10 00.
bool hasSectorSync(const uint8_t *sector);

/// Whether `path` names a CD image rather than a cartridge: a .cue or .iso by its name, or a
/// regular file that begins with a data sector's sync pattern or holds the System Card's
/// signature in its record 1. Reports nothing.
bool isDiscImage(const std::string &path);

/// The first data track of an image: where its records lie.
struct DataTrack {
  std::string image;        ///< the path the user gave
  std::string file;         ///< the file holding the track
  int track = 1;            ///< its number in the sheet (1 for a bare image)
  uint32_t sectorSize = 0;  ///< 2048 (records stored as they are) or kRawSectorSize
  uint64_t firstSector = 0; ///< position of record 0 in the file, in sectors
  uint64_t records = 0;     ///< whole records the track holds
  std::string where;        ///< the file and track, for messages ("x.cue, track 2 (x.bin)")
};

/// Byte position in the track's file of the user data of record r.
inline uint64_t recordPosition(const DataTrack &track, uint64_t r) {
  const uint64_t data = track.sectorSize == kRawSectorSize ? kRawUserDataOffset : 0;
  return (track.firstSector + r) * track.sectorSize + data;
}

/// Whether the track's file is already a plain file of 2048-byte records, which `tarvolex -c`
/// can read as it is (at recordPosition); raw sectors must be extracted first.
inline bool holdsPlainRecords(const DataTrack &track) { return track.sectorSize == kRecordSize; }

/// Opens the image at `path` (a .cue sheet by its extension, else a bare image told apart by
/// the sync pattern at its start), finds its first data track and checks that it holds the boot
/// record. Returns 1, or 0 after reporting one line naming the file and the cause.
int openDisc(const std::string &path, DataTrack &track);

/// Reads the user data of record r into `record` (kRecordSize bytes). Returns 1, or 0 after
/// reporting.
int readRecord(const DataTrack &track, uint64_t r, uint8_t *record);

/// Reads and checks the boot record of the track: its signature ("not a PC Engine CD: ...")
/// and that what it loads lies in the track (checkBootRecord). Returns 1, or 0 after reporting.
int readBootRecord(const DataTrack &track, BootRecord &boot);

/// Writes the track's user data, 2048 bytes per record, as the file `path`: in full beside it
/// first, then renamed over it, so that a failure leaves no half-written file. Returns 1, or 0
/// after reporting.
int writeUserData(const DataTrack &track, const std::string &path);

} // namespace tarvolex
