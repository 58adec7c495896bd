#include "writers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvolex {

std::string sectionsText(const MapLayout &layout, const std::string &image) {
  std::string text = "; sections of " + image + " found by tarvolex-map\n";
  char line[64];
  for (const Section &s : layout.sections) {
    text += '[';
    text += s.name;
    text += "]\ntype = ";
    text += s.type == code ? "code" : "inc_data";
    std::snprintf(line, sizeof line, "\nbank = %x\norg = %04x\nsize = %llx\n",
                  static_cast<unsigned>(s.bank), static_cast<unsigned>(s.org),
                  static_cast<unsigned long long>(s.size));
    text += line;
    if (s.type == code) {
      std::snprintf(line, sizeof line, "id = %x\n", static_cast<unsigned>(s.id));
      text += line;
    }
    text += "filename = ";
    text += *s.filename;
    text += '\n';
  }
  return text;
}

std::string labelsText(const MapLayout &layout) {
  std::string text = "; routine entries and jump targets found by tarvolex-map\n";
  char line[64];
  for (const LabelEntry &l : layout.labels) {
    for (const RamCode &r : layout.ramCode) {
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
    if (l.physical < 0) {
      std::snprintf(line, sizeof line, "physical = -1\nlogical = %04x\n",
                    static_cast<unsigned>(l.logical));
    } else {
      std::snprintf(line, sizeof line, "physical = %x\nlogical = %04x\n",
                    static_cast<unsigned>(l.physical), static_cast<unsigned>(l.logical));
    }
    text += line;
  }
  return text;
}

std::string replaceFile(const std::filesystem::path &path, const std::string &text) {
  std::string hidden(1, '.'); // built in steps: g++ 12 warns wrongly about "." + string
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  std::string temporary = (path.parent_path() / hidden).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    return std::strerror(errno);
  }
  const auto fail = [&temporary](int error) {
    unlink(temporary.c_str());
    return std::string(std::strerror(error));
  };
  size_t done = 0;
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
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    return fail(error);
  }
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
  namespace fs = std::filesystem;
  for (const auto &[name, text] : files) {
    const fs::path path = dir / name;
    std::error_code ec;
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
