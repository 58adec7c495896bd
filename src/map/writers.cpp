/*
 * Builds the text of the two definitions files and puts map files on disk without overwriting what
 * a person edited. Both text builders end in withChecksum, whose last line unchangedSinceWritten
 * later recomputes to recognise a file the map wrote. writeMapFiles first has
 * definitionsFilesReplaceable check the files already in the directory, and goes on to
 * replaceMapFiles only if that agrees. Each file then goes through replaceFile, which fills a
 * temporary file and renames it into place. replaceFile hands back a failure as text, which
 * replaceMapFiles passes to say with the path.
 */
#include "writers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>

#include "message.h"

namespace tarvolex {

namespace {

// Written by withChecksum and looked for by both checks below, so a different prefix would make
// files already on disk count as hand-made.
constexpr std::string_view kChecksumLine = "; checksum ";

// FNV-1a: enough to tell a file the map wrote from one a person changed since.
uint32_t checksumOf(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    // Without the cast a byte from 80 up would be sign-extended where char is signed and change
    // the upper 24 bits of the hash too, giving other checksums there.
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  return hash;
}

std::optional<std::string> readWhole(const std::filesystem::path &path) {
  std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    return std::nullopt;
  }
  std::string text;
  if (!readRest(file.get(), text)) {
    return std::nullopt;
  }
  return text;
}

// A number in lower-case hexadecimal, at least `width` digits: what "%0*x" writes, without
// the cost of formatting, for the thousands of lines of the two files.
void appendHex(std::string &text, uint64_t value, int width) {
  char digits[16];
  int n = 0;
  // Digits come out lowest first and are added back in reverse: 1f with width 4 stores f and 1,
  // then gives two zeros and 1f. Running at least once gives zero its digit.
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < width; ++i) {
    text += '0';
  }
  while (n > 0) {
    text += digits[--n];
  }
}

} // namespace

// A text that is not empty must end with a newline, or this line would join its last one and the
// later check would not find where it starts.
std::string withChecksum(std::string text) {
  char line[128];
  std::snprintf(line, sizeof line,
                "%.*s%08x: tarvolex-map replaces this file only while it is unchanged\n",
                static_cast<int>(kChecksumLine.size()), kChecksumLine.data(), checksumOf(text));
  return text + line;
}

bool unchangedSinceWritten(std::string_view text) {
  if (!text.ends_with('\n')) {
    return false;
  }
  // The search starts before the final newline to find the one that precedes the last line. For a
  // lone newline the unsigned subtraction wraps, the search finds that newline itself, and the
  // empty last line is refused below.
  const size_t start = text.rfind('\n', text.size() - 2);
  const size_t lineStart = start == std::string_view::npos ? 0 : start + 1;
  const std::string_view last = text.substr(lineStart);
  if (!last.starts_with(kChecksumLine) || last.size() < kChecksumLine.size() + 8) {
    return false;
  }
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x", checksumOf(text.substr(0, lineStart)));
  return last.substr(kChecksumLine.size(), 8) == expected;
}

bool definitionsFilesReplaceable(const std::filesystem::path &dir,
                                 const std::function<void(const std::string &)> &say) {
  namespace fs = std::filesystem;
  for (const char *name : {"sections.cfg", "labels.cfg"}) {
    const fs::path path = dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      continue; // missing, or refused by the writer with its own reason
    }
    const std::optional<std::string> text = readWhole(path);
    if (!text) {
      say(path.string() + ": cannot be read to see whether it was changed, not replaced");
      return false;
    }
    if (unchangedSinceWritten(*text)) {
      continue;
    }
    // A file without the line at all is a hand-made one, or an older version's.
    std::string marker(1, '\n');
    marker += kChecksumLine;
    const bool signed_ =
        text->starts_with(kChecksumLine) || text->find(marker) != std::string::npos;
    const std::string hints = (dir / "hints.cfg").string();
    std::string line = path.string(); // built in steps: g++ 12 warns wrongly about "..." + string
    line += signed_ ? ": changed since tarvolex-map wrote it, not replaced: "
                    : ": has no checksum line (made by hand, or by an older tarvolex-map), not "
                      "replaced: ";
    if (std::string_view(name) == "labels.cfg") {
      line += "carry its names into ";
      line += hints;
      line += " (a label definitions file is a hints file as it stands), then remove it";
    } else {
      line += "give what you changed as hints in ";
      line += hints;
      line += " (holds = code or data, with a size), then remove it";
    }
    say(line);
    return false;
  }
  return true;
}

std::string sectionsText(const MapLayout &layout, const std::string &image) {
  std::string text = "; sections of " + image + " found by tarvolex-map\n";
  for (const Section &s : layout.sections) {
    text += '[';
    text += s.name;
    text += "]\ntype = ";
    text += s.type == code ? "code" : "inc_data";
    text += "\nbank = ";
    appendHex(text, static_cast<unsigned>(s.bank), 1);
    text += "\norg = ";
    appendHex(text, static_cast<unsigned>(s.org), 4);
    text += "\nsize = ";
    appendHex(text, static_cast<unsigned long long>(s.size), 1);
    text += '\n';
    if (s.type == code) {
      text += "id = ";
      appendHex(text, static_cast<unsigned>(s.id), 1);
      text += '\n';
    }
    text += "filename = ";
    text += *s.filename;
    text += '\n';
  }
  return withChecksum(std::move(text));
}

std::string labelsText(const MapLayout &layout) {
  std::string text = "; routine entries and jump targets found by tarvolex-map\n";
  char line[64];
  for (const LabelEntry &l : layout.labels) {
    for (const RamCode &r : layout.ramCode) {
      // The range excludes its end. With own 2100, runsAt 3000 and a label at 2110 (all
      // hexadecimal), the comment says $3010, copied from 01:0110: the bank is the address shifted
      // right by 13 bits, the rest its low 13 bits.
      if (l.physical >= r.own && l.physical < r.own + static_cast<int32_t>(r.size)) {
        // Code that runs in RAM: where, and which of the image's bytes were copied there.
        std::snprintf(line, sizeof line, "; runs in RAM at $%04x, copied from %02x:%04x\n",
                      static_cast<unsigned>(r.runsAt + (l.physical - r.own)),
                      static_cast<unsigned>(l.physical >> 13),
                      static_cast<unsigned>(l.physical & 0x1FFF));
        text += line;
        break;
      }
    }
    text += '[';
    text += l.name;
    text += "]\n";
    // The hexadecimal form of -1 would be ffffffff, so any negative address is written as -1
    // instead.
    if (l.physical < 0) {
      text += "physical = -1";
    } else {
      text += "physical = ";
      appendHex(text, static_cast<unsigned>(l.physical), 1);
    }
    text += "\nlogical = ";
    appendHex(text, static_cast<unsigned>(l.logical), 4);
    text += '\n';
  }
  return withChecksum(std::move(text));
}

std::string replaceFile(const std::filesystem::path &path, const std::string &text) {
  std::string hidden(1, '.'); // built in steps: g++ 12 warns wrongly about "." + string
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  // rename works only within one file system, hence the target's own directory.
  std::string temporary = (path.parent_path() / hidden).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    return std::strerror(errno);
  }
  // The error comes in as a value because unlink and close may overwrite errno.
  const auto fail = [&temporary](int error) {
    unlink(temporary.c_str());
    return std::string(std::strerror(error));
  };
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      close(fd);
      return fail(error);
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; a definitions file is an ordinary one.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once; a mask of 022 makes the
  // mode 0644.
  umask(mask);
  // fsync comes before the rename, so that after a crash the final name does not lead to data that
  // never reached the disk.
  if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    return fail(error);
  }
  // close can report a late write error, and the old file is still in place then.
  if (close(fd) != 0) {
    return fail(errno);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  return std::string();
}

bool writeDefinitionsFiles(const std::filesystem::path &dir, const std::string &sections,
                           const std::string &labels,
                           const std::function<void(const std::string &)> &say) {
  return writeMapFiles(dir, {{"sections.cfg", sections}, {"labels.cfg", labels}}, say);
}

bool writeMapFiles(const std::filesystem::path &dir,
                   const std::vector<std::pair<std::string, std::string>> &files,
                   const std::function<void(const std::string &)> &say) {
  return definitionsFilesReplaceable(dir, say) && replaceMapFiles(dir, files, say);
}

bool replaceMapFiles(const std::filesystem::path &dir,
                     const std::vector<std::pair<std::string, std::string>> &files,
                     const std::function<void(const std::string &)> &say) {
  namespace fs = std::filesystem;
  for (const auto &[name, text] : files) {
    const fs::path path = dir / name;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling one counts as existing; the rename
    // replaces the link, not its target.
    const bool existed = fs::exists(fs::symlink_status(path, ec));
    if (fs::is_directory(path, ec)) {
      say(path.string() + ": is a directory");
      return false;
    }
    const std::string error = replaceFile(path, text);
    if (!error.empty()) {
      say(path.string() + ": cannot write: " + error);
      return false;
    }
    if (existed) {
      say(path.string() + ": replaced");
    }
  }
  return true;
}

} // namespace tarvolex
