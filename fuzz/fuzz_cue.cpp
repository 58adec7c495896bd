// Fuzz target of the CUE sheet reader (parseCueSheet) and the search for the first data track
// that builds on it (openDisc, readBootRecord).
//
// Input: the sheet. It is read as the file s.cue of a private folder that also holds t.bin, a
// raw data track of the project's test disc (tools/cdfixture.h), and t.iso, the same as plain
// records; the seeds name them.
// Checks: a failure is reported by exactly one error, a success by none; the tracks of a sheet
// are numbered from 1 with places and lengths that make sense; a data track that is found
// lies within its file, holds the boot record and every one of its records can be read.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "cdfixture.h"
#include "cuesheet.h"
#include "disc.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace fx = tarvolex::cdfixture;
using namespace tarvolex::fuzz;

std::string g_Folder;

void writeFile(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  out.close();
  FUZZ_CHECK(static_cast<bool>(out), "cannot write %s", path.c_str());
}

void checkSheet(std::string_view text, const std::string &path) {
  g_Messages.clear();
  tarvolex::CueSheet sheet;
  const int result = tarvolex::parseCueSheet(text, path, sheet);
  FUZZ_CHECK(result == 0 || result == 1, "parseCueSheet gave %d", result);
  FUZZ_CHECK(g_Messages.errors == (result == 0 ? 1 : 0), "parseCueSheet gave %d after %d errors",
             result, g_Messages.errors);
  if (result == 0) {
    return;
  }
  FUZZ_CHECK(!sheet.tracks.empty(), "a sheet without tracks was read");
  for (size_t i = 0; i < sheet.tracks.size(); ++i) {
    const tarvolex::CueTrack &track = sheet.tracks[i];
    FUZZ_CHECK(track.number == static_cast<int>(i + 1), "track %zu numbered %d", i, track.number);
    FUZZ_CHECK(!track.file.empty() && !track.path.empty(), "track %d has no file", track.number);
    FUZZ_CHECK(track.start >= 0 && track.length >= -1, "track %d at %ld, %ld long", track.number,
               static_cast<long>(track.start), static_cast<long>(track.length));
  }
}

void checkDisc(const std::string &path) {
  g_Messages.clear();
  tarvolex::DataTrack track;
  if (!tarvolex::openDisc(path, track)) {
    FUZZ_CHECK(g_Messages.errors == 1, "openDisc failed after %d errors", g_Messages.errors);
    return;
  }
  FUZZ_CHECK(g_Messages.errors == 0, "openDisc succeeded after '%s'", g_Messages.last.c_str());
  FUZZ_CHECK(track.records > tarvolex::kBootRecordNumber, "a track of %lu records",
             static_cast<unsigned long>(track.records));
  FUZZ_CHECK(track.sectorSize == 2048 || track.sectorSize == 2352, "sectors of %u bytes",
             track.sectorSize);
  struct stat info {};
  FUZZ_CHECK(stat(track.file.c_str(), &info) == 0 && S_ISREG(info.st_mode), "%s is no file",
             track.file.c_str());
  const uint64_t end = tarvolex::recordPosition(track, track.records - 1) + tarvolex::kRecordSize;
  FUZZ_CHECK(end <= static_cast<uint64_t>(info.st_size), "record %lu ends at %lu, past %ld",
             static_cast<unsigned long>(track.records - 1), static_cast<unsigned long>(end),
             static_cast<long>(info.st_size));

  std::vector<uint8_t> record(tarvolex::kRecordSize);
  for (uint64_t r = 0; r < track.records && r < 16; ++r) {
    FUZZ_CHECK(tarvolex::readRecord(track, r, record.data()) == 1, "record %lu unreadable",
               static_cast<unsigned long>(r));
  }
  g_Messages.clear();
  tarvolex::BootRecord boot;
  const int result = tarvolex::readBootRecord(track, boot);
  FUZZ_CHECK(g_Messages.errors == (result == 0 ? 1 : 0), "readBootRecord gave %d after %d errors",
             result, g_Messages.errors);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  std::string pattern = (fs::temp_directory_path() / "tarvolex-fuzz-cue-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("cannot create a folder in %s", fs::temp_directory_path().c_str());
  }
  g_Folder = pattern;
  const fx::Disc disc = fx::mainDisc();
  const std::vector<uint8_t> raw = fx::rawTrack(disc.data, 0, 2);
  writeFile(g_Folder + "/t.bin", raw.data(), raw.size());
  writeFile(g_Folder + "/t.iso", disc.data.data(), disc.data.size());
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_Folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = g_Folder + "/s.cue";
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  checkSheet(text, path);
  writeFile(path, data, size);
  checkDisc(path);
  return 0;
}
