// mkcd: writes the project's own PC Engine CD images into a folder.
//
// Usage: mkcd <folder>
//
//   boot.iso, noload.iso, banks.iso, overlay.iso   plain data tracks (see cdfixture.h)
//   redump/boot.cue and its three .bin tracks      raw sectors, audio track 1, data track 2
//   wav/boot.cue, .wav audio and an .iso           a sheet of mixed files
//   audiolabel/boot.cue and its tracks             a sheet that calls its data track AUDIO
//
// `tarvolex-map` maps each of them; the tests check that the code it finds is the code here.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cdfixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvolex::cdfixture;

bool writeFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkcd: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool writeSet(const fs::path &folder, const std::vector<SetFile> &files) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const SetFile &file : files) {
    if (!writeFile(folder / file.name, file.bytes)) {
      return false;
    }
  }
  return true;
}

} // namespace

constexpr const char *kUsage =
    "Usage: mkcd <folder>\n"
    "Writes the project's own PC Engine CD images into <folder> (created if missing):\n"
    "  boot.iso, noload.iso, banks.iso, overlay.iso   plain data tracks\n"
    "  redump/boot.cue and its three .bin tracks      raw sectors, audio track 1, data track 2\n"
    "  wav/boot.cue, .wav audio and an .iso           a sheet of mixed files\n"
    "  audiolabel/boot.cue and its tracks             a sheet that calls its data track AUDIO\n";

int main(int argc, char *argv[]) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Any other option is a mistake, not a folder to write into.
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "mkcd: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  bool ok = true;
  for (const Disc &disc : allDiscs()) {
    ok = ok && writeFile(folder / (disc.name + ".iso"), disc.data);
  }
  const Disc disc = mainDisc();
  ok = ok && writeSet(folder / "redump", redumpSet(disc));
  ok = ok && writeSet(folder / "wav", wavSet(disc));
  ok = ok && writeSet(folder / "audiolabel", redumpSet(disc, true));
  return ok ? 0 : 1;
}
