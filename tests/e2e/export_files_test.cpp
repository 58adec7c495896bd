// tarvolex-export's project files compared whole with the expected ones in tests/export-golden:
// one small image with a header, made here, whose definitions hold each case the export writes
// differently from a listing (overlapping sections, a last instruction running past its
// section, TAM with two bits, a target in another window, names that are no symbols, names
// twice, a label assembled elsewhere than its logical address says, inc_data and bin_data,
// filler written as room, places pinned by the vectors and by numbers, with their guards).
//
// The pages of --html for the same input are compared whole with tests/export-golden/pages.
//
// With TARVOLEX_UPDATE_GOLDEN=1 the expected files are rewritten from the run. When PCEAS is
// there (see export_roundtrip_test.cpp) the project is assembled too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

#ifndef TARVOLEX_EXPORT_BINARY
#error "TARVOLEX_EXPORT_BINARY must name the tarvolex-export executable under test"
#endif
#ifndef TARVOLEX_PCEAS
#define TARVOLEX_PCEAS ""
#endif
#ifndef TARVOLEX_EXPORT_GOLDEN_DIR
#error "TARVOLEX_EXPORT_GOLDEN_DIR must name tests/export-golden"
#endif

namespace {

namespace fs = std::filesystem;

// The ROM data: bank 0 seen at $E000. Code at the places the definitions below name, the rest
// bytes of a fixed sequence.
std::string makeImage() {
  std::string rom(0x2000, '\0');
  uint32_t state = 12345;
  for (char &c : rom) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const auto put = [&rom](size_t at, std::initializer_list<int> bytes) {
    for (const int b : bytes) {
      rom[at++] = static_cast<char>(b);
    }
  };
  // main, $E000: its code, and a last LDA abs at $E01F that runs past the section's end into
  // bytes no section has.
  put(0x0000, {0x78,                   // SEI
               0xA9, 0x01, 0x53, 0x01, // LDA #$01, TAM #$00
               0xA9, 0x02, 0x53, 0x06, // LDA #$02, TAM with two bits: written as .db
               0x20, 0x40, 0xE0,       // JSR $E040 (sub)
               0x20, 0x00, 0x40,       // JSR $4000: another window, an equate
               0x4C, 0x20, 0xE0,       // JMP $E020, an operand byte: an equate
               0x80, 0xEE,             // BRA $E002
               0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
               0xAD, 0x34, 0x12});     // LDA $1234 at $E01F, past the end ($E020)
  // sub, $E040, up to its RTS: a loop, and BBR0 to its start. `tail` starts inside it.
  put(0x0040, {0xA2, 0x10,             // LDX #$10
               0xCA,                   // DEX
               0xD0, 0xFD,             // BNE $E042
               0x0F, 0x20, 0xF8,       // BBR0 <$20, $E040
               0x60});                 // RTS
  // Filler between the table and gfx: room.
  std::fill(rom.begin() + 0x160, rom.begin() + 0x1A0, '\0');
  return std::string(512, '\0') + rom;
}

const char *const kSections = R"([main]
type = code
bank = 0
org = e000
size = 20
filename = main.asm

[sub]
type = code
bank = 0
org = e040
filename = sub.asm

[tail]
type = code
bank = 0
org = e044
size = 8
filename = tail.asm

[table]
type = inc_data
bank = 0
org = e100
size = 12
filename = table.asm

[gfx]
type = bin_data
bank = 0
org = e200
size = 40
filename = gfx.bin
)";

const char *const kLabels = R"([1st]
physical = 10
logical = e010
[a]
physical = 12
logical = e012
[x-y]
physical = 14
logical = e014
[x.y]
physical = 16
logical = e016
[far]
physical = -1
logical = 4000
[moved]
physical = 40
logical = 6040
)";

const std::set<std::string> kProjectFiles = {"main.asm", "bank_00.asm", "equates.asm",
                                             "README.txt", "gfx.bin", "checksums.txt"};

// Writes the image and its definitions into a fresh `work` and runs the export there with
// `args` before them; its standard output goes to work/stdout.
void runExport(const fs::path &work, std::vector<std::string> args) {
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_TRUE(e2e::writeFile(work / "game.pce", makeImage(), e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work / "sections.cfg", kSections, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work / "labels.cfg", kLabels, e2e::Parents::mustExist));
  e2e::RunOptions options;
  options.binary = TARVOLEX_EXPORT_BINARY;
  options.argv0 = "tarvolex-export";
  args.insert(args.end(), {"-l", "labels.cfg", "sections.cfg", "game.pce"});
  options.args = args;
  options.cwd = work;
  options.stdoutPath = work / "stdout";
  options.stderrPath = work / "stderr";
  const e2e::RunResult result = e2e::runProgram(options);
  ASSERT_TRUE(result.failure.empty()) << result.failure;
  ASSERT_EQ(result.exitStatus, 0) << e2e::readFileOrEmpty(work / "stderr");
  EXPECT_EQ(e2e::readFileOrEmpty(work / "stderr"), "");
}

// Compares `dir`'s files and `stdout` with the expected ones (or rewrites them).
void compareWithGolden(const fs::path &dir, const fs::path &stdoutFile, const fs::path &golden) {
  std::set<std::string> written;
  for (const auto &entry : fs::directory_iterator(dir)) {
    written.insert(entry.path().filename().string());
  }
  const char *update = std::getenv("TARVOLEX_UPDATE_GOLDEN");
  const bool rewrite = update != nullptr && std::string(update) == "1";
  std::set<std::string> expectedFiles;
  if (fs::is_directory(golden)) {
    for (const auto &entry : fs::directory_iterator(golden)) {
      expectedFiles.insert(entry.path().filename().string());
    }
  }
  expectedFiles.erase("stdout");
  if (!rewrite) {
    EXPECT_EQ(written, expectedFiles);
  }
  written.insert("stdout");
  for (const std::string &name : written) {
    const std::string text = e2e::readFileOrEmpty(name == "stdout" ? stdoutFile : dir / name);
    if (rewrite) {
      ASSERT_TRUE(e2e::writeFile(golden / name, text, e2e::Parents::create));
      std::cout << "[ UPDATED  ] " << (golden / name).string() << "\n";
      continue;
    }
    const auto expected = e2e::readFile(golden / name);
    ASSERT_TRUE(expected.has_value()) << "no expected file " << (golden / name);
    EXPECT_EQ(text, *expected) << name << " differs (run in " << dir.parent_path() << ")";
  }
}

TEST(ExportFiles, SmallImagePages) {
  const fs::path work = fs::path(TARVOLEX_EXPORT_WORK_DIR) / "files_pages";
  runExport(work, {"--html", "pages"});
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  compareWithGolden(work / "pages", work / "stdout",
                    fs::path(TARVOLEX_EXPORT_GOLDEN_DIR) / "pages");
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(work);
  }
}

TEST(ExportFiles, SmallImageWithHeader) {
  const fs::path work = fs::path(TARVOLEX_EXPORT_WORK_DIR) / "files_small";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_TRUE(e2e::writeFile(work / "game.pce", makeImage(), e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work / "sections.cfg", kSections, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work / "labels.cfg", kLabels, e2e::Parents::mustExist));
  e2e::RunOptions options;
  options.binary = TARVOLEX_EXPORT_BINARY;
  options.argv0 = "tarvolex-export";
  options.args = {"-l", "labels.cfg", "sections.cfg", "game.pce"};
  options.cwd = work;
  options.stdoutPath = work / "stdout";
  options.stderrPath = work / "stderr";
  const e2e::RunResult result = e2e::runProgram(options);
  ASSERT_TRUE(result.failure.empty()) << result.failure;
  ASSERT_EQ(result.exitStatus, 0) << e2e::readFileOrEmpty(work / "stderr");

  std::set<std::string> written;
  for (const auto &entry : fs::directory_iterator(work / "game.src")) {
    written.insert(entry.path().filename().string());
  }
  EXPECT_EQ(written, kProjectFiles);
  const fs::path golden = fs::path(TARVOLEX_EXPORT_GOLDEN_DIR) / "small";
  const char *update = std::getenv("TARVOLEX_UPDATE_GOLDEN");
  std::set<std::string> compared = kProjectFiles;
  compared.insert("stdout");
  for (const std::string &name : compared) {
    const fs::path actual = name == "stdout" ? work / "stdout" : work / "game.src" / name;
    const std::string text = e2e::readFileOrEmpty(actual);
    if (update != nullptr && std::string(update) == "1") {
      ASSERT_TRUE(e2e::writeFile(golden / name, text, e2e::Parents::create));
      std::cout << "[ UPDATED  ] " << (golden / name).string() << "\n";
      continue;
    }
    const auto expected = e2e::readFile(golden / name);
    ASSERT_TRUE(expected.has_value()) << "no expected file " << (golden / name);
    EXPECT_EQ(text, *expected) << name << " differs (run in " << work << ")";
  }
  // And the project rebuilds the image, when PCEAS is there.
  const char *fromEnvironment = std::getenv("TARVOLEX_PCEAS");
  const std::string pceas =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_PCEAS;
  if (!pceas.empty() && access(pceas.c_str(), X_OK) == 0) {
    options.binary = pceas;
    options.argv0 = "pceas";
    options.args = {"--raw", "main.asm"};
    options.cwd = work / "game.src";
    const e2e::RunResult assembled = e2e::runProgram(options);
    ASSERT_EQ(assembled.exitStatus, 0) << e2e::readFileOrEmpty(work / "stdout");
    EXPECT_EQ(e2e::readFileOrEmpty(work / "game.src" / "main.pce"), makeImage().substr(512));
    fs::remove(work / "game.src" / "main.pce");
  }
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(work);
  }
}

} // namespace
