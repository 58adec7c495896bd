// End-to-end tests of tarvolex-map: each case maps an image, compares what it wrote with the
// expected files under tests/map/<case>/ (when the case has them), and then runs tarvolex in
// the map's directory on what it wrote: status 0, no [Error] line, no ".db" line in any code
// section's listing. With TARVOLEX_UPDATE_GOLDEN=1 the expected files are rewritten.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::readFileOrEmpty;

const fs::path g_Work = TARVOLEX_MAP_WORK_DIR;
const fs::path g_Expected = TARVOLEX_MAP_GOLDEN_DIR;

// Compares (or with the update mode rewrites) one expected file of a case.
void expectFile(const std::string &caseName, const std::string &file, const std::string &actual) {
  const fs::path path = g_Expected / caseName / file;
  if (e2e::updatingGolden()) {
    e2e::writeFile(path, actual, e2e::Parents::create);
    return;
  }
  if (!fs::exists(path)) {
    return;
  }
  EXPECT_EQ(readFileOrEmpty(path), actual) << "differs from " << path;
}

// The listing checks: tarvolex ran cleanly, every name it used is defined (by a label line, or
// in labels.cfg as the name of a number), and no code section holds an undefined opcode.
void expectCleanListing(const fs::path &dir, const std::string &image) {
  const e2e::CapturedRun t = e2e::runCaptured(dir, TARVOLEX_BINARY, "tarvolex",
                                              {"-l", "labels.cfg", "sections.cfg", image});
  ASSERT_TRUE(t.result.failure.empty()) << t.result.failure;
  EXPECT_EQ(t.result.exitStatus, 0) << t.err;
  EXPECT_EQ(t.err.find("[Error]"), std::string::npos) << t.err;
  EXPECT_EQ(e2e::undefinedNames(dir), std::vector<std::string>{})
      << "names the listings use that no file defines";
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".asm") {
      continue;
    }
    bool inCode = false;
    const std::string listing = readFileOrEmpty(entry.path());
    for (const std::string_view line : e2e::splitLines(listing)) {
      if (line.starts_with("\t.code")) {
        inCode = true;
      } else if (line.starts_with("\t.data")) {
        inCode = false;
      } else if (inCode && line.starts_with("          .db")) {
        ADD_FAILURE() << entry.path() << " has an undefined opcode in code: " << line;
      }
    }
  }
}

// Sections of a sections.cfg: name -> key -> value.
std::map<std::string, std::map<std::string, std::string>> readSections(const std::string &text) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::map<std::string, std::string> *current = nullptr;
  for (std::string_view line : e2e::splitLines(text)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with('[')) {
      current = &sections[std::string(line.substr(1, line.find(']') - 1))];
      continue;
    }
    const size_t eq = line.find(" = ");
    if (current != nullptr && eq != std::string_view::npos) {
      (*current)[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 3));
    }
  }
  return sections;
}

// Which bytes of the image's ROM the code sections of a sections.cfg cover.
std::vector<bool> codeBytes(const fs::path &sectionsCfg, size_t imageBytes) {
  std::vector<bool> found(imageBytes, false);
  for (const auto &[name, keys] : readSections(readFileOrEmpty(sectionsCfg))) {
    if (keys.at("type") != "code") {
      continue;
    }
    const size_t start = std::stoul(keys.at("bank"), nullptr, 16) * 0x2000 +
                         (std::stoul(keys.at("org"), nullptr, 16) & 0x1FFF);
    const size_t size = std::stoul(keys.at("size"), nullptr, 16);
    EXPECT_LE(start + size, found.size()) << name;
    for (size_t i = start; i < start + size && i < found.size(); ++i) {
      found[i] = true;
    }
  }
  return found;
}

// The truth that mklayout wrote beside a generated image: every byte of reachable code (and of
// the code behind -e 05:6000 when the case gives it) is found, no other byte is, and every
// routine entry has its label (physical -1 for the call into the unknown window).
void expectLayoutTruth(const fs::path &dir, bool withEntry) {
  const std::string truth = readFileOrEmpty(dir / "image.truth");
  ASSERT_FALSE(truth.empty());
  const std::vector<bool> found = codeBytes(dir / "image.map" / "sections.cfg", truth.size());
  int wrong = 0;
  for (size_t i = 0; i < truth.size() && wrong < 10; ++i) {
    const char t = truth[i];
    const bool expected = t == 'C' || t == 'c' || (withEntry && (t == 'E' || t == 'e'));
    if (found[i] != expected) {
      ++wrong;
      ADD_FAILURE() << "byte " << std::hex << i << " (" << t << ") "
                    << (found[i] ? "called code" : "not found");
    }
  }
  std::set<std::pair<long, long>> labels;
  for (const auto &[name, keys] : readSections(readFileOrEmpty(dir / "image.map" / "labels.cfg"))) {
    labels.emplace(std::stol(keys.at("physical"), nullptr, 16),
                   std::stol(keys.at("logical"), nullptr, 16));
  }
  const std::string routines = readFileOrEmpty(dir / "image.routines");
  for (const std::string_view line : e2e::splitLines(routines)) {
    const std::string text(line);
    const long physical = std::stol(text, nullptr, 16);
    const long logical = std::stol(text.substr(text.find(' ')), nullptr, 16);
    const char t = physical >= 0 ? truth.at(static_cast<size_t>(physical)) : 'C';
    if (t == 'E' && !withEntry) {
      continue;
    }
    EXPECT_EQ(labels.count({physical, logical}), 1u) << "no label for " << text;
  }
}

struct MapCase {
  const char *name;
  std::function<void(const fs::path &)> makeImage; ///< writes image.pce into the directory
  std::vector<std::string> args;                   ///< image.pce is appended
  bool layout = false;                             ///< made by mklayout: check its truth
  bool withEntry = false;                          ///< the args name the entry 05:6000
  bool golden = true;                              ///< has expected files under tests/map/<name>/
};

void copyDemo(const fs::path &dir) { fs::copy_file(TARVOLEX_DEMO_ROM, dir / "image.pce"); }

std::function<void(const fs::path &)> generated(std::vector<std::string> options) {
  return [options](const fs::path &dir) {
    std::vector<std::string> args = options;
    args.push_back("image");
    const e2e::CapturedRun g = e2e::runCaptured(dir, TARVOLEX_MKLAYOUT, "mklayout", args);
    ASSERT_EQ(g.result.exitStatus, 0) << g.err;
  };
}

// One bank, written byte by byte: the reset maps bank 0 into MPR2 too and jumps into it at
// $4010 (listed at $e010, where the bank was found first); the code there calls $2200 (a window
// whose bank is not known) and jumps back to $e020, whose loop jumps to $e010 (a section listed
// before it) and branches to a BRK (data).
void secondWindow(const fs::path &dir) {
  std::string rom(0x2000, '\xff');
  const auto put = [&rom](size_t at, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      rom[at++] = static_cast<char>(b);
    }
  };
  put(0x00, {0x43, 0x80, 0x53, 0x04, 0x4C, 0x10, 0x40}); // TMA #$80, TAM #$04, JMP $4010
  put(0x10, {0x20, 0x00, 0x22, 0x4C, 0x20, 0xE0});       // JSR $2200, JMP $e020
  put(0x20, {0xCA, 0xD0, 0xFD});                         // DEX, BNE $e020
  put(0x23, {0xF0, 0x03, 0x4C, 0x10, 0xE0, 0x00, 0x00}); // BEQ $e028, JMP $e010, BRK BRK
  put(0x30, {0x40});                                     // RTI
  for (size_t v = 0; v < 5; ++v) {
    put(0x1FF6 + 2 * v, {static_cast<uint8_t>(v == 4 ? 0x00 : 0x30), 0xE0});
  }
  e2e::writeFile(dir / "image.pce", rom, e2e::Parents::mustExist);
}

// Banks 1 and 2 both at $c000, each with an instruction at $c010: the reset calls bank 1's
// routine and then jumps to $c010 with bank 2 mapped; the jump's label goes to bank 2's bytes.
void twoBanksOneWindow(const fs::path &dir) {
  std::string rom(0x8000, '\xff');
  const auto put = [&rom](size_t at, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      rom[at++] = static_cast<char>(b);
    }
  };
  put(0x0000, {0xA9, 0x01, 0x53, 0x40, 0x20, 0x00, 0xC0}); // LDA #1, TAM #$40, JSR $c000
  put(0x0007, {0xA9, 0x02, 0x53, 0x40, 0x4C, 0x10, 0xC0}); // LDA #2, TAM #$40, JMP $c010
  put(0x0020, {0x40});                                     // RTI
  rom.replace(0x2000, 0x10, std::string(0x10, '\xea'));    // bank 1: NOP x 16, RTS
  put(0x2010, {0x60});
  put(0x4010, {0xA9, 0x03, 0x60}); // bank 2: LDA #3, RTS
  for (size_t v = 0; v < 5; ++v) {
    put(0x1FF6 + 2 * v, {static_cast<uint8_t>(v == 4 ? 0x00 : 0x20), 0xE0});
  }
  e2e::writeFile(dir / "image.pce", rom, e2e::Parents::mustExist);
}

void PrintTo(const MapCase &c, std::ostream *out) { *out << c.name; }

class MapGolden : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapGolden, MapsAndListsCleanly) {
  const MapCase &c = GetParam();
  const fs::path dir = e2e::freshDir(g_Work, c.name);
  c.makeImage(dir);
  std::vector<std::string> args = c.args;
  args.push_back("image.pce");
  const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
  ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  const fs::path out = dir / "image.map";
  if (c.golden) {
    expectFile(c.name, "sections.cfg", readFileOrEmpty(out / "sections.cfg"));
    expectFile(c.name, "labels.cfg", readFileOrEmpty(out / "labels.cfg"));
    expectFile(c.name, "report.txt", readFileOrEmpty(out / "report.txt"));
    expectFile(c.name, "strings.txt", readFileOrEmpty(out / "strings.txt"));
    expectFile(c.name, "stdout", m.out);
    expectFile(c.name, "stderr", m.err);
  }
  EXPECT_TRUE(m.out.ends_with("cd image.map && tarvolex -l labels.cfg sections.cfg ../image.pce\n"))
      << m.out;
  if (c.layout) {
    expectLayoutTruth(dir, c.withEntry);
  }
  expectCleanListing(out, "../image.pce");
}

// The generated layouts: reset mapping, direct, far and trampoline calls, a jump table, a
// hook in RAM, data and text between routines, a call into a window of unknown bank, a path
// into data, inline arguments; with a header, an extra entry, and 2 MiB of which 1 MiB is seen.
const MapCase g_Cases[] = {
    {"demo", copyDemo, {}},
    {"layout", generated({}), {}, true},
    {"layout_header", generated({"--header"}), {}, true},
    {"layout_entry", generated({}), {"-e", "05:6000"}, true, true},
    {"layout_big", generated({"--big"}), {}, true, false, false},
    {"second_window", secondWindow, {}},
    {"two_banks_one_window", twoBanksOneWindow, {}},
    // The hint report.txt offers for the call into the window of unknown bank, with the bank
    // filled in: the call is followed into bank 5 (no path end left there, no sub_xx_6000).
    {"layout_window_hint",
     [](const fs::path &dir) {
       generated({})(dir);
       e2e::writeFile(dir / "image.map" / "hints.cfg",
                      "[-]\nphysical = 46\nlogical = e046\nwindow = 6000\nbank = 5\nsize = 3\n",
                      e2e::Parents::create);
     },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MapGolden, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<MapCase> &param) {
                           return std::string(param.param.name);
                         });

// Refusals: one line naming the file and the cause (for a wrong command line, the usage
// after it), status 1, and nothing written.
struct MapError {
  const char *name;
  std::function<void(const fs::path &)> setup; ///< makes what the run needs in its directory
  std::vector<std::string> args;
  const char *line; ///< of standard error (warnings of the trace may come before it)
};

void PrintTo(const MapError &c, std::ostream *out) { *out << c.name; }

void layoutImage(const fs::path &dir) { generated({})(dir); }
void nothing(const fs::path &) {}

class MapRefuses : public ::testing::TestWithParam<MapError> {};

TEST_P(MapRefuses, WithOneLineAndStatusOne) {
  const MapError &c = GetParam();
  const fs::path dir = e2e::freshDir(g_Work, std::string("error_") + c.name);
  c.setup(dir);
  const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", c.args);
  ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
  EXPECT_EQ(m.result.exitStatus, 1);
  EXPECT_EQ(m.out, "");
  // Appended piece by piece: GCC 12 warns about the inlined operator+ of a literal and a string.
  std::string lines = "\n";
  lines += m.err;
  std::string line = "\n";
  line += c.line;
  line += '\n';
  EXPECT_NE(lines.find(line), std::string::npos) << m.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
}

const MapError g_Errors[] = {
    {"missing", nothing, {"game.pce"}, "tarvolex-map: game.pce: No such file or directory"},
    {"directory",
     [](const fs::path &d) { fs::create_directory(d / "game.pce"); },
     {"game.pce"},
     "tarvolex-map: game.pce: is a directory, not an image"},
    {"fifo",
     [](const fs::path &d) { ASSERT_EQ(mkfifo((d / "game.pce").c_str(), 0644), 0); },
     {"game.pce"},
     "tarvolex-map: game.pce: is not a regular file, not an image"},
    {"empty",
     [](const fs::path &d) { e2e::writeFile(d / "game.pce", "", e2e::Parents::mustExist); },
     {"game.pce"},
     "tarvolex-map: game.pce: empty file"},
    {"header_only",
     [](const fs::path &d) {
       e2e::writeFile(d / "game.pce", std::string(512, '\0'), e2e::Parents::mustExist);
     },
     {"game.pce"},
     "tarvolex-map: game.pce: holds only a 512-byte header, no ROM data"},
    {"entry_outside",
     layoutImage,
     {"-e", "09:8000", "image.pce"},
     "tarvolex-map: entry 09:8000 lies outside the image: it has banks 00 to 07"},
    {"entry_syntax",
     layoutImage,
     {"-e", "zz", "image.pce"},
     "tarvolex-map: --entry: 'zz' is not BANK:ADDR in hexadecimal"},
    {"no_image", nothing, {}, "tarvolex-map: image is required"},
    {"dir_is_file",
     [](const fs::path &d) {
       layoutImage(d);
       e2e::writeFile(d / "out", "x", e2e::Parents::mustExist);
     },
     {"-d", "out", "image.pce"},
     "tarvolex-map: out: exists and is not a directory"},
};

INSTANTIATE_TEST_SUITE_P(Errors, MapRefuses, ::testing::ValuesIn(g_Errors),
                         [](const ::testing::TestParamInfo<MapError> &param) {
                           return std::string(param.param.name);
                         });

// The real images of ../shared/roms scored against the per-byte truth of their assembler's
// listing: precision (no byte called code that the truth, <stem>.map, says is data or filler)
// and recall of the code a real run can reach (<stem>.reachable.map; library code linked in and
// never referenced is not counted), both printed per image. Precision must be 100 %, but where
// `precision` says what it is today; recall at least the image's floor, today's figure rounded
// down. The target is 100 % precision everywhere and 95 % recall of every HuCard.
struct RealImage {
  const char *stem;
  double minRecall;         ///< per cent of the reachable code bytes
  double precision = 100.0; ///< per cent; below 100 only for the images still wrong today
};

void PrintTo(const RealImage &image, std::ostream *out) { *out << image.stem; }

class MapRealImage : public ::testing::TestWithParam<RealImage> {};

TEST_P(MapRealImage, FindsReachableCodeAndNoData) {
  const fs::path roms = fs::path(TARVOLEX_SHARED_DIR) / "roms";
  const RealImage &c = GetParam();
  const fs::path image = roms / (std::string(c.stem) + ".pce");
  if (!fs::exists(image)) {
    GTEST_SKIP() << "no " << image << " here";
  }
  const std::string truth = readFileOrEmpty(roms / (std::string(c.stem) + ".map"));
  const std::string reachable = readFileOrEmpty(roms / (std::string(c.stem) + ".reachable.map"));
  ASSERT_FALSE(truth.empty());
  ASSERT_EQ(reachable.size(), truth.size());
  const fs::path dir = e2e::freshDir(g_Work, std::string("real_") + c.stem);
  const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map",
                                              {"-d", "out", fs::absolute(image).string()});
  ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  const bool exact = c.precision >= 100.0;
  if (exact) {
    EXPECT_EQ(m.err, "");
  }

  const std::vector<bool> found = codeBytes(dir / "out" / "sections.cfg", truth.size());
  size_t foundCode = 0;
  size_t notCode = 0;
  size_t reach = 0;
  size_t reachFound = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    const bool isCode = truth[i] == 'C' || truth[i] == 'c';
    foundCode += found[i] ? 1 : 0;
    reach += reachable[i] == 'R' ? 1 : 0;
    reachFound += found[i] && reachable[i] == 'R' ? 1 : 0;
    if (found[i] && !isCode) {
      if (exact && notCode < 10) {
        ADD_FAILURE() << "byte " << std::hex << i << " called code is " << truth[i];
      }
      ++notCode;
    }
  }
  const auto percent = [](size_t part, size_t whole) {
    return whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  };
  const double precision = percent(foundCode - notCode, foundCode);
  const double recall = percent(reachFound, reach);
  RecordProperty("precision", std::to_string(precision));
  RecordProperty("recall", std::to_string(recall));
  std::printf("%s: precision %.1f %% (%zu of %zu bytes called code are data or filler), recall "
              "%.1f %% (%zu of %zu reachable code bytes)\n",
              c.stem, precision, notCode, foundCode, recall, reachFound, reach);
  EXPECT_GE(precision, c.precision)
      << notCode << " of " << foundCode << " bytes called code are data or filler";
  if (!exact) {
    EXPECT_LT(precision, 100.0) << c.stem
                                << " is found without a wrong byte now: drop its "
                                   "precision figure from the table";
  }
  EXPECT_GE(recall, c.minRecall) << reachFound << " of " << reach << " reachable code bytes found";

  if (!exact) {
    return; // its labels and listings hold the filler taken for code
  }
  // Every routine label stands on the first byte of an instruction.
  for (const auto &[name, keys] : readSections(readFileOrEmpty(dir / "out" / "labels.cfg"))) {
    const long physical = std::stol(keys.at("physical"), nullptr, 16);
    if (physical >= 0) {
      ASSERT_LT(static_cast<size_t>(physical), truth.size()) << name;
      EXPECT_EQ(truth[static_cast<size_t>(physical)], 'C') << name;
    }
  }
  expectCleanListing(dir / "out", fs::absolute(image).string());
}

// Floors at today's recall of reachable code, rounded down (today: 100, 100, 99.8, 99.6, 99.8,
// 99.9, 93.3 %). What is left: tiatest's TIA copied into RAM over a TAI fill, cc65's joystick
// driver called through vectors its store loop copies into RAM.
const RealImage g_RealImages[] = {
    {"asm-rom-bare-hello", 100.0},
    {"asm-rom-core-hello", 100.0},
    {"asm-rom-bare-tiatest", 99.0},
    {"hucc-tutorial1", 99.0},
    {"hucc-tutorial4", 99.0},
    {"huc-scroll", 99.0},
    // Its runtime's interrupt and constructor stubs run in RAM, copied there by a TII; the
    // truth counts their bytes in the image as data.
    {"cc65-hello", 93.0, 97.0},
};

INSTANTIATE_TEST_SUITE_P(Shared, MapRealImage, ::testing::ValuesIn(g_RealImages),
                         [](const ::testing::TestParamInfo<RealImage> &param) {
                           std::string name = param.param.stem;
                           for (char &ch : name) {
                             ch = ch == '-' ? '_' : ch;
                           }
                           return name;
                         });

// Every image of ../shared/roms, mapped and listed: each name the listings use is defined. A
// jump into a section listed before the label was made, or into a window that no listing
// shows, gets a name that no label line defines unless labels.cfg names every target.
TEST(MapSharedImages, EveryNameUsedIsDefined) {
  const fs::path roms = fs::path(TARVOLEX_SHARED_DIR) / "roms";
  if (!fs::is_directory(roms)) {
    GTEST_SKIP() << "no " << roms << " here";
  }
  std::vector<fs::path> images;
  for (const auto &entry : fs::directory_iterator(roms)) {
    if (entry.path().extension() == ".pce") {
      images.push_back(entry.path());
    }
  }
  std::sort(images.begin(), images.end());
  ASSERT_FALSE(images.empty());
  for (const fs::path &image : images) {
    SCOPED_TRACE(image.filename().string());
    const fs::path dir = e2e::freshDir(g_Work, "names_" + image.stem().string());
    const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map",
                                                {"-d", "out", fs::absolute(image).string()});
    ASSERT_EQ(m.result.exitStatus, 0) << m.err;
    expectCleanListing(dir / "out", fs::absolute(image).string());
  }
}

} // namespace
