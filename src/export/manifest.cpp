#include "manifest.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <sys/stat.h>

#include "message.h"
#include "parallel.h"

namespace tarvolex {

namespace {

// Eight tables, so that eight bytes are taken a step: the project's text is checksummed as it
// is written, and that is to cost next to nothing beside writing it.
constexpr std::array<std::array<uint32_t, 256>, 8> makeCrcTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t s = 1; s < 8; ++s) {
      t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
  }
  return t;
}
constexpr auto kCrc = makeCrcTables();

struct Sum {
  uint32_t crc;
  uint64_t size;
};

// The manifest of `dir`, by name; empty when there is none. A line that is no "crc size name"
// is left out, so that its file counts as changed.
std::map<std::string, Sum> readManifest(const std::string &dir) {
  std::map<std::string, Sum> sums;
  File file = openInputFile((dir + "/" + kManifestName).c_str());
  if (!file) {
    return sums;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    unsigned crc = 0;
    unsigned long long size = 0;
    int name = 0;
    if (line[0] == ';' || std::sscanf(line, "%8x %llu %n", &crc, &size, &name) != 2 || name == 0) {
      continue;
    }
    std::string text(line + name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    if (!text.empty()) {
      sums[text] = Sum{crc, size};
    }
  }
  return sums;
}

// Whether the regular file at `path` has this size and checksum; false when it cannot be read.
bool matches(const std::string &path, const Sum &sum) {
  File file = openInputFile(path.c_str());
  if (!file) {
    return false;
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(sum.size) + 1);
  const size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (read != sum.size) {
    return false;
  }
  bytes.resize(read);
  return crc32(bytes) == sum.crc;
}

} // namespace

uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t low =
        crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
          kCrc[4][low >> 24] ^ kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
  }
  for (; n > 0; --n, ++p) {
    crc = kCrc[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

std::string manifestText(const std::vector<FileSum> &files) {
  std::string out =
      "; tarvolex-export wrote these files: CRC-32, size in bytes, name. Exporting again\n"
      "; into this folder replaces them only while they are as listed here (--force\n"
      "; replaces them anyway).\n";
  char line[64];
  for (const FileSum &file : files) {
    std::snprintf(line, sizeof line, "%08" PRIx32 " %" PRIu64 " ", file.crc, file.size);
    out += line;
    out += file.name;
    out += '\n';
  }
  return out;
}

std::vector<std::string> changedFiles(const std::string &dir,
                                      const std::vector<std::string> &names) {
  struct stat folder {};
  if (stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return {};
  }
  const std::map<std::string, Sum> sums = readManifest(dir);
  std::vector<char> changed(names.size(), 0);
  runInParallel(static_cast<unsigned>(names.size()), [&](unsigned i) {
    const std::string path = dir + "/" + names[i];
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return;
    }
    const auto sum = sums.find(names[i]);
    changed[i] = sum == sums.end() || static_cast<uint64_t>(info.st_size) != sum->second.size ||
                 !matches(path, sum->second);
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (changed[i] != 0) {
      out.push_back(names[i]);
    }
  }
  return out;
}

} // namespace tarvolex
