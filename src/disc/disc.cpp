/*
 * Finds the first data track of a CD image and reads its 2048-byte records, from raw or plain
 * sectors alike. openDisc hands a sheet to openSheet and a bare image to openBareImage; each
 * probes for the sync pattern, counts whole records and fills a DataTrack. That struct is the only
 * state shared between the calls: readRecord, readBootRecord and writeUserData take it and open
 * the track's file anew each time. Failures are reported where they are found and returned as 0,
 * and output parameters are assigned only on success, except for readRecord's buffer.
 */
#include "disc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cuesheet.h"
#include "message.h"

namespace tarvolex {

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Counted from the start of a sector: 12 sync bytes and 3 address bytes come first. It means
// something only once the sync pattern has been found.
constexpr size_t kModeByte = 15;
// Sectors copied at a time when the user data is extracted.
constexpr size_t kCopySectors = 256;

// Only the path's extension is lowered, so `extension` must be given in lower case with its dot:
// "GAME.CUE" matches ".cue".
bool hasExtension(const std::string &path, const char *extension) {
  std::string e = std::filesystem::path(path).extension().string();
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return e == extension;
}

bool isCueSheetName(const std::string &path) { return hasExtension(path, ".cue"); }

// Why the file at `path` cannot be part of an image, or null. Only regular files: tracks are
// read at positions, and opening a pipe or a device could keep the reader waiting.
const char *unusableFile(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return std::strerror(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return std::strerror(EISDIR);
  }
  return S_ISREG(info.st_mode) ? nullptr : "not a regular file";
}

// The size of an open file, or -1 (errno set).
int64_t fileSize(FILE *file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    return -1;
  }
  return info.st_size;
}

// Reads `size` bytes at `position`; false when the file ends first or cannot be read.
bool readAt(FILE *file, uint64_t position, uint8_t *out, size_t size) {
  // The position is unsigned but off_t is signed, so a value above INT64_MAX would turn negative
  // in the cast; it is refused first.
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
    return false;
  }
  // A short count at the end of the file sets no errno. Callers that report a cause ask ferror
  // which of the two happened.
  return std::fread(out, 1, size, file) == size;
}

// Opens a file that the image is made of, reporting with `where` when it cannot be.
File openPart(const std::string &file, const std::string &where, int64_t &size) {
  // A bare image is its own track: name it once.
  const std::string prefix = where == file ? std::string() : where + ": ";
  // The type is checked before opening, since the open itself could block on a pipe. A null cause
  // with no open file means that openInputFile failed, and errno is used instead.
  const char *cause = unusableFile(file);
  File opened = cause == nullptr ? openInputFile(file.c_str()) : File();
  if (!opened) {
    TARVOLEX_ERROR("%scannot open %s: %s", prefix.c_str(), file.c_str(),
                   cause != nullptr ? cause : std::strerror(errno));
    return opened;
  }
  size = fileSize(opened.get());
  if (size < 0) {
    TARVOLEX_ERROR("%scannot read %s: %s", prefix.c_str(), file.c_str(), std::strerror(errno));
    // An empty handle is the one sign of failure, so callers need not look at `size`.
    opened.reset();
  }
  return opened;
}

// What the first sector of a track shows.
enum class FirstSector { Data, Audio, Mode2, Missing };

// Looks at 16 bytes, just enough for the sync pattern and the mode byte. Audio here means only "no
// sync pattern": plain 2048-byte records give it too, so each caller decides what it stands for.
FirstSector probeSector(FILE *file, uint64_t position) {
  uint8_t head[16];
  if (!readAt(file, position, head, sizeof(head))) {
    return FirstSector::Missing;
  }
  if (!hasSectorSync(head)) {
    return FirstSector::Audio;
  }
  // Every mode byte other than 1 counts as Mode2, 0 included.
  return head[kModeByte] == 1 ? FirstSector::Data : FirstSector::Mode2;
}

// The records a track of `sectors` sectors from `firstSector` holds in a file of `size` bytes;
// -1 after reporting when the file ends before them.
int64_t countRecords(const DataTrack &track, int64_t size, int64_t sectors) {
  const uint64_t start = track.firstSector * track.sectorSize;
  // A trailing partial sector is dropped by the division, and the comparison keeps the unsigned
  // subtraction from wrapping when the track starts past the end. With 2352-byte sectors, a file
  // of 4,704,000 bytes and firstSector 150, start is 352,800 and whole is 1850.
  const uint64_t whole = static_cast<uint64_t>(size) > start
                             ? (static_cast<uint64_t>(size) - start) / track.sectorSize
                             : 0;
  // A negative `sectors` means the track runs to the end of its file, so there is no stated length
  // to hold the file to.
  if (sectors >= 0 && whole < static_cast<uint64_t>(sectors)) {
    TARVOLEX_ERROR("%s: the track is shorter than its records: %s ends after %lu of its %ld "
                   "sectors",
                   track.where.c_str(), track.file.c_str(), static_cast<unsigned long>(whole),
                   static_cast<long>(sectors));
    return -1;
  }
  return sectors >= 0 ? sectors : static_cast<int64_t>(whole);
}

// Walks the tracks in sheet order and stops at the first data track. Tracks without a sync pattern
// are passed over unless the sheet calls them MODE1/2352; any other mismatch ends the search with
// an error.
int openSheet(const std::string &path, DataTrack &track) {
  CueSheet sheet;
  if (!readCueSheet(path, sheet)) {
    return 0;
  }
  // Every file the sheet names must be there, whether or not it is read.
  for (const CueTrack &entry : sheet.tracks) {
    if (const char *cause = unusableFile(entry.path)) {
      TARVOLEX_ERROR("%s, track %d: cannot open %s: %s", path.c_str(), entry.number,
                     entry.path.c_str(), cause);
      return 0;
    }
  }
  // The first track whose first sector is data, whatever the sheet calls it.
  for (const CueTrack &entry : sheet.tracks) {
    DataTrack found;
    found.image = path;
    found.file = entry.path;
    found.track = entry.number;
    // The sheet's mode sets the unit in which `start` is counted, so it is needed before probing:
    // INDEX 01 at sector 150 of a 2352-byte track lies at byte 352,800.
    found.sectorSize = cueSectorSize(entry.mode);
    found.firstSector = static_cast<uint64_t>(entry.start);
    found.where = path + ", track " + std::to_string(entry.number) + " (" + entry.path + ")";
    int64_t size = 0;
    File file = openPart(entry.path, found.where, size);
    if (!file) {
      return 0;
    }
    // MODE1/2048 sectors hold user data only, with no sync or mode byte to probe, so the sheet's
    // word is taken for them.
    if (entry.mode != CueTrackMode::Mode1) {
      const FirstSector first = probeSector(file.get(), found.firstSector * found.sectorSize);
      if (first == FirstSector::Mode2) {
        TARVOLEX_ERROR("%s: a data track of mode 2 sectors; PC Engine CDs use mode 1",
                       found.where.c_str());
        return 0;
      }
      if (first != FirstSector::Data) {
        if (entry.mode == CueTrackMode::Mode1Raw) {
          TARVOLEX_ERROR("%s: the sheet calls it MODE1/2352, but %s", found.where.c_str(),
                         first == FirstSector::Missing
                             ? "the file ends before the track's first sector"
                             : "its first sector has no sync pattern");
          return 0;
        }
        // An audio track, or one of another mode without sync, is no error: the data track may
        // come later.
        continue;
      }
      found.sectorSize = kRawSectorSize;
    }
    const int64_t records = countRecords(found, size, entry.length);
    if (records < 0) {
      return 0;
    }
    found.records = static_cast<uint64_t>(records);
    track = std::move(found);
    return 1;
  }
  TARVOLEX_ERROR("%s: not a PC Engine CD: none of its %zu tracks is a data track (MODE1/2048, "
                 "or sectors with the sync pattern)",
                 path.c_str(), sheet.tracks.size());
  return 0;
}

int openBareImage(const std::string &path, DataTrack &track) {
  DataTrack found;
  found.image = path;
  found.file = path;
  found.where = path;
  int64_t size = 0;
  File file = openPart(path, path, size);
  if (!file) {
    return 0;
  }
  const FirstSector first = probeSector(file.get(), 0);
  if (first == FirstSector::Mode2) {
    TARVOLEX_ERROR("%s: sectors of mode 2; PC Engine CDs use mode 1", path.c_str());
    return 0;
  }
  // Without a sync pattern the file is taken as plain records, even one too short to probe. Such a
  // file counts 0 records and openDisc turns it away.
  found.sectorSize = first == FirstSector::Data ? kRawSectorSize : kRecordSize;
  const int64_t records = countRecords(found, size, -1);
  if (records < 0) {
    return 0;
  }
  found.records = static_cast<uint64_t>(records);
  track = std::move(found);
  return 1;
}

} // namespace

bool hasSectorSync(const uint8_t *sector) { return std::memcmp(sector, kSync, sizeof(kSync)) == 0; }

// A .cue or .iso name is enough, even if no such file exists; the later open reports that.
bool isDiscImage(const std::string &path) {
  if (hasExtension(path, ".cue") || hasExtension(path, ".iso")) {
    return true;
  }
  // Only a regular file is looked into: opening a pipe would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return false;
  }
  File file = openInputFile(path.c_str());
  if (!file) {
    return false;
  }
  // Room for records 0 and 1 of a plain image, as the signature is looked for in the second.
  uint8_t head[kRecordSize * 2] = {};
  const size_t read = std::fread(head, 1, sizeof head, file.get());
  // The length is tested first so that the sync pattern is matched only against bytes that were
  // read.
  if (read >= 16 && hasSectorSync(head)) {
    return true;
  }
  return read == sizeof head && hasBootSignature(head + kRecordSize, kRecordSize);
}

int openDisc(const std::string &path, DataTrack &track) {
  DataTrack found;
  if (!(isCueSheetName(path) ? openSheet(path, found) : openBareImage(path, found))) {
    return 0;
  }
  // Records count from 0, so holding record 1 takes at least two of them.
  if (found.records <= kBootRecordNumber) {
    TARVOLEX_ERROR("not a PC Engine CD: %s: the data track holds %lu whole records of %u bytes; "
                   "the boot record is record 1",
                   found.where.c_str(), static_cast<unsigned long>(found.records),
                   found.sectorSize);
    return 0;
  }
  track = std::move(found);
  return 1;
}

int readRecord(const DataTrack &track, uint64_t r, uint8_t *record) {
  if (r >= track.records) {
    TARVOLEX_ERROR("%s: record %lu lies past the end of the track (%lu records)",
                   track.where.c_str(), static_cast<unsigned long>(r),
                   static_cast<unsigned long>(track.records));
    return 0;
  }
  File file = openInputFile(track.file.c_str());
  if (!file) {
    TARVOLEX_ERROR("%s: cannot open %s: %s", track.where.c_str(), track.file.c_str(),
                   std::strerror(errno));
    return 0;
  }
  // For a raw track with firstSector 150, record 1 is read from (150 + 1) * 2352 + 16 = 355,168.
  if (!readAt(file.get(), recordPosition(track, r), record, kRecordSize)) {
    TARVOLEX_ERROR("%s: cannot read record %lu: %s", track.where.c_str(),
                   static_cast<unsigned long>(r),
                   std::ferror(file.get()) ? std::strerror(errno) : "the file ends first");
    return 0;
  }
  return 1;
}

int readBootRecord(const DataTrack &track, BootRecord &boot) {
  std::vector<uint8_t> record(kRecordSize);
  if (!readRecord(track, kBootRecordNumber, record.data())) {
    return 0;
  }
  if (!hasBootSignature(record.data(), record.size())) {
    TARVOLEX_ERROR("not a PC Engine CD: %s: record 1 does not hold the System Card's signature "
                   "(\"PC Engine CD-ROM SYSTEM\" at $20)",
                   track.where.c_str());
    return 0;
  }
  // The fields are parsed only after the signature matches, and `boot` keeps its old value unless
  // checkBootRecord accepts them.
  BootRecord parsed = parseBootRecord(record.data());
  if (!checkBootRecord(parsed, track.records, track.where.c_str())) {
    return 0;
  }
  boot = std::move(parsed);
  return 1;
}

int writeUserData(const DataTrack &track, const std::string &path) {
  File in = openInputFile(track.file.c_str());
  if (!in) {
    TARVOLEX_ERROR("%s: cannot open %s: %s", track.where.c_str(), track.file.c_str(),
                   std::strerror(errno));
    return 0;
  }
  // The temporary file sits in the same folder as `path`, so the final rename stays within one
  // file system. mkstemp replaces the X's in this string, which later names the file to rename or
  // remove.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    TARVOLEX_ERROR("cannot create %s: %s", temporary.c_str(), std::strerror(errno));
    return 0;
  }
  // mkstemp makes the file private; give it the permissions of any new file.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0666 & ~022 = 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  File out(fdopen(fd, "wb"));
  if (!out) {
    TARVOLEX_ERROR("cannot create %s: %s", temporary.c_str(), std::strerror(errno));
    // A failed fdopen does not take over the descriptor, so it is closed by hand here; otherwise
    // closing `out` does it.
    close(fd);
    unlink(temporary.c_str());
    return 0;
  }

  std::vector<uint8_t> sectors(kCopySectors * track.sectorSize);
  bool readFailed = false;
  for (uint64_t r = 0; r < track.records && !readFailed;) {
    // The last block may be smaller: 600 records are copied as 256, 256 and 88.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kCopySectors, track.records - r));
    // This is the start of the whole sector, without the user data offset that recordPosition
    // adds; the offset is applied to each sector in the buffer below.
    const uint64_t position = (track.firstSector + r) * track.sectorSize;
    if (!readAt(in.get(), position, sectors.data(), count * track.sectorSize)) {
      readFailed = true;
      break;
    }
    if (holdsPlainRecords(track)) {
      std::fwrite(sectors.data(), 1, count * kRecordSize, out.get());
    } else {
      for (size_t i = 0; i < count; ++i) {
        std::fwrite(sectors.data() + i * track.sectorSize + kRawUserDataOffset, 1, kRecordSize,
                    out.get());
      }
    }
    r += count;
  }
  // The output is closed before the rename, and after a failed read too. A nonzero result is used
  // as an errno value; a read failure is reported in preference to it.
  const int error = closeOutputFile(out);
  if (readFailed || error != 0) {
    if (readFailed) {
      TARVOLEX_ERROR("%s: cannot read %s: %s", track.where.c_str(), track.file.c_str(),
                     std::ferror(in.get()) ? std::strerror(errno) : "the file ends first");
    } else {
      TARVOLEX_ERROR("cannot write %s: %s", temporary.c_str(), std::strerror(error));
    }
    unlink(temporary.c_str());
    return 0;
  }
  // Until this succeeds an existing file at `path` is untouched; the failures above remove only
  // the temporary file.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    TARVOLEX_ERROR("cannot rename %s to %s: %s", temporary.c_str(), path.c_str(),
                   std::strerror(errno));
    unlink(temporary.c_str());
    return 0;
  }
  return 1;
}

} // namespace tarvolex
