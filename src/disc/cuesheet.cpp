#include "cuesheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <libcue.h>

#include "message.h"

namespace tarvolex {

namespace {

struct CdDeleter {
  void operator()(Cd *cd) const { cd_delete(cd); }
};

// libcue reports its parse errors on standard error, one line each. They are taken into a
// temporary file while it parses, so that the sheet's failure is one message of ours naming
// the first of them.
class StderrCapture {
public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
      restore();
    }
  }
  ~StderrCapture() {
    restore();
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  /// Ends the capture and returns its first line, without the line end. The reader counts
  /// lines across all the sheets a process reads, so a leading "N: " is dropped.
  std::string firstLine() {
    restore();
    std::string line;
    if (file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0) {
      for (int c = std::fgetc(file_); c != EOF && c != '\n' && line.size() < 200;
           c = std::fgetc(file_)) {
        line.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
      }
    }
    const size_t digits = line.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string::npos && line.compare(digits, 2, ": ") == 0) {
      line.erase(0, digits + 2);
    }
    return line;
  }

private:
  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
  }

  std::FILE *file_ = nullptr;
  int saved_ = -1;
};

CueTrackMode modeOf(enum TrackMode mode) {
  switch (mode) {
  case MODE_AUDIO:
    return CueTrackMode::Audio;
  case MODE_MODE1_RAW:
    return CueTrackMode::Mode1Raw;
  case MODE_MODE1:
    return CueTrackMode::Mode1;
  default:
    return CueTrackMode::Other;
  }
}

} // namespace

uint32_t cueSectorSize(CueTrackMode mode) { return mode == CueTrackMode::Mode1 ? 2048 : 2352; }

int parseCueSheet(std::string_view text, const std::string &path, CueSheet &sheet) {
  if (text.find('\0') != std::string_view::npos) {
    TARVOLEX_ERROR("%s: not a CUE sheet: it holds NUL bytes", path.c_str());
    return 0;
  }
  const std::string terminated(text);
  std::unique_ptr<Cd, CdDeleter> cd;
  std::string cause;
  {
    StderrCapture capture;
    cd.reset(cue_parse_string(terminated.c_str()));
    cause = capture.firstLine();
  }
  if (!cd) {
    TARVOLEX_ERROR("%s: not a CUE sheet: %s", path.c_str(),
                   cause.empty() ? "it cannot be read" : cause.c_str());
    return 0;
  }
  const int count = cd_get_ntrack(cd.get());
  if (count <= 0) {
    TARVOLEX_ERROR("%s: not a CUE sheet: it names no track", path.c_str());
    return 0;
  }

  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  CueSheet read;
  for (int i = 1; i <= count; ++i) {
    const Track *track = cd_get_track(cd.get(), i);
    const char *file = track != nullptr ? track_get_filename(track) : nullptr;
    if (file == nullptr || *file == '\0') {
      TARVOLEX_ERROR("%s: track %d names no file", path.c_str(), i);
      return 0;
    }
    CueTrack entry;
    entry.number = i;
    entry.file = file;
    const std::filesystem::path named(file);
    entry.path = named.is_absolute() ? named.string() : (folder / named).string();
    entry.mode = modeOf(track_get_mode(track));
    entry.start = track_get_index(track, 1);
    if (entry.start < 0) {
      entry.start = track_get_start(track);
    }
    entry.length = track_get_length(track);
    if (entry.start < 0) {
      TARVOLEX_ERROR("%s: track %d has no INDEX 01", path.c_str(), i);
      return 0;
    }
    // A track placed before the one ahead of it in the same file would have a negative length.
    if (!read.tracks.empty() && read.tracks.back().file == entry.file &&
        entry.start < read.tracks.back().start) {
      TARVOLEX_ERROR("%s: track %d begins before track %d in %s", path.c_str(), i, i - 1, file);
      return 0;
    }
    if (entry.length < -1) {
      entry.length = 0; // the next track's pregap begins before this track's INDEX 01
    }
    read.tracks.push_back(std::move(entry));
  }
  sheet = std::move(read);
  return 1;
}

int readCueSheet(const std::string &path, CueSheet &sheet) {
  // Opening a pipe would wait for a writer: only regular files are read.
  struct stat info {};
  const char *cause = nullptr;
  File file;
  if (stat(path.c_str(), &info) != 0) {
    cause = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    cause = std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    cause = "not a regular file";
  } else if (file = openInputFile(path.c_str()); !file) {
    cause = std::strerror(errno);
  }
  if (cause != nullptr) {
    TARVOLEX_ERROR("%s: cannot open the CUE sheet: %s", path.c_str(), cause);
    return 0;
  }
  std::string text(kMaxCueSheetSize + 1, '\0');
  const size_t read = std::fread(text.data(), 1, text.size(), file.get());
  if (std::ferror(file.get())) {
    TARVOLEX_ERROR("%s: cannot read the CUE sheet: %s", path.c_str(), std::strerror(errno));
    return 0;
  }
  if (read > kMaxCueSheetSize) {
    TARVOLEX_ERROR("%s: not a CUE sheet: larger than %zu bytes", path.c_str(), kMaxCueSheetSize);
    return 0;
  }
  text.resize(read);
  return parseCueSheet(text, path, sheet);
}

} // namespace tarvolex
