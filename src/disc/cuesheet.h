#pragma once
// CUE sheets: which file holds each track of a disc, in what form, and where in that file the
// track begins.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex {

/// How a sheet says a track's sectors are stored.
enum class CueTrackMode : uint8_t {
  Audio,    ///< AUDIO: 2352-byte sectors of sound
  Mode1Raw, ///< MODE1/2352: whole sectors, sync and header included
  Mode1,    ///< MODE1/2048: user data only
  Other,    ///< any other mode the sheet may name (MODE2/..., CDG, ...)
};

/// Bytes of one stored sector in a mode (2352 for Other: the raw modes the sheets use).
uint32_t cueSectorSize(CueTrackMode mode);

struct CueTrack {
  int number = 0;   ///< TRACK nn
  std::string file; ///< the FILE name as the sheet writes it
  std::string path; ///< the same, found from the sheet's folder
  CueTrackMode mode = CueTrackMode::Audio;
  int64_t start = 0;   ///< INDEX 01, in sectors (1/75 s) from the start of its file
  int64_t length = -1; ///< sectors up to the next track in the same file; -1: to its end
};

struct CueSheet {
  std::vector<CueTrack> tracks; ///< in the sheet's order
};

/// Largest sheet read; a sheet of 99 tracks is a few KiB.
constexpr size_t kMaxCueSheetSize = 1 << 20;

/// Reads the sheet in `text`; `path` is where it came from: file names are found from its
/// folder, and messages name it. Returns 1, or 0 after reporting (one line naming the sheet and
/// the cause).
int parseCueSheet(std::string_view text, const std::string &path, CueSheet &sheet);

/// Reads the sheet at `path`. Returns 1, or 0 after reporting.
int readCueSheet(const std::string &path, CueSheet &sheet);

} // namespace tarvolex
