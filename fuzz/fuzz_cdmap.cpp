// Fuzz target of tarvolex-map on CD images, followed by tarvolex -c on what it wrote: random
// boot programs, with their cd_read calls, must map and list cleanly.
//
// Input: byte 0, the boot record:
//   bit 0     no load: the code runs in the boot record at $3080 (else two records from record 2
//             at $4000, MPR2-6 = $80-$84)
//   bits 1-3  MPR2 value (so the program may lie in another bank)
// then the program's bytes, at $3080 or $4000, and the same bytes again in records 4-7 (what
// cd_read calls may load).
// Checks: the map succeeds without an error; tarvolex -c then runs on sections.cfg, labels.cfg
// and the image with status 0 and no error (so no label is defined twice, every section lies in
// the image and in the RAM behind its bank).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdmap.h"
#include "maphints.h"
#include "options.h"
#include "support.h"
#include "tarvolex.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvolex::fuzz;

constexpr size_t kRecord = 2048;
constexpr size_t kRecords = 8;
std::string g_Folder;

constexpr char kSignature[] =
    "PC Engine CD-ROM SYSTEM\0Copyright HUDSON SOFT / NEC Home Electronics,Ltd.";

void writeDisc(const uint8_t *data, size_t size) {
  std::vector<uint8_t> disc(kRecords * kRecord, 0);
  const uint8_t control = data[0];
  const bool noLoad = (control & 1) != 0;
  uint8_t *boot = disc.data() + kRecord;
  if (!noLoad) {
    boot[2] = 2;    // record 2
    boot[3] = 2;    // two records
    boot[5] = 0x40; // at $4000
    boot[7] = 0x40; // starting there
  } else {
    boot[6] = 0x80; // at $3080
  }
  boot[8] = static_cast<uint8_t>((control >> 1) & 7);
  for (uint8_t i = 1; i < 5; ++i) {
    boot[8 + i] = i;
  }
  std::memcpy(boot + 0x20, kSignature, sizeof kSignature);
  const size_t program = size - 1;
  const size_t room = noLoad ? kRecord - 0x80 : 2 * kRecord;
  std::memcpy(noLoad ? boot + 0x80 : disc.data() + 2 * kRecord, data + 1,
              std::min(program, room));
  std::memcpy(disc.data() + 4 * kRecord, data + 1, std::min(program, 4 * kRecord));
  std::ofstream out(g_Folder + "/disc.iso", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(disc.data()),
            static_cast<std::streamsize>(disc.size()));
  out.close();
  FUZZ_CHECK(static_cast<bool>(out), "cannot write the disc");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  std::string pattern = (fs::temp_directory_path() / "tarvolex-fuzz-cdmap-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("cannot create a folder in %s", fs::temp_directory_path().c_str());
  }
  g_Folder = pattern;
  // The summaries and progress lines of both commands are not looked at.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    fail("cannot send standard output to /dev/null");
  }
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_Folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 + 4 * kRecord) {
    return 0;
  }
  std::error_code ec;
  fs::remove_all(g_Folder + "/out", ec);
  writeDisc(data, size);

  g_Messages.clear();
  tarvolex::MapHints hints; // none: the disc alone
  const int mapped = tarvolex::mapDisc(g_Folder + "/disc.iso", g_Folder + "/out", {}, hints);
  FUZZ_CHECK(mapped == 0 && g_Messages.errors == 0, "the map gave %d after '%s'", mapped,
             g_Messages.last.c_str());

  const fs::path home = fs::current_path();
  fs::current_path(g_Folder + "/out");
  tarvolex::CommandLineOptions options{};
  options.cdrom = true;
  options.cfgFilename = "sections.cfg";
  options.romFilename = "../disc.iso";
  options.mainFilename = "main.asm";
  options.labelsFilename = "labels.cfg";
  g_Messages.clear();
  const int listed = tarvolex::runSequence(options);
  fs::current_path(home);
  FUZZ_CHECK(listed == 0 && g_Messages.errors == 0, "tarvolex -c gave %d after '%s'", listed,
             g_Messages.last.c_str());
  return 0;
}
