// End-to-end tests of what tarvolex-map takes from other tools (-s, --cdl, --force, --svg).
// Golden cases: mkimports writes an image of our own and the files about it; each case maps it
// and compares status, standard output and error, sections.cfg, labels.cfg and the picture with
// tests/import/<case>/ (TARVOLEX_UPDATE_GOLDEN=1 rewrites them); tarvolex then lists what was
// written cleanly. With the real images of ../shared/roms (skipped when absent): their symbol
// files make every symbol on an instruction a label at its physical address, and a code/data
// log made from their ground truth makes the map's code bytes the log's exactly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "../unit/shared_data.h"
#include "../unit/xml_check.h"
#include "cdl.h"
#include "e2e_support.h"
#include "symbols.h"

namespace {

namespace fs = std::filesystem;
using e2e::readFileOrEmpty;

// The lines of a text without their line ends.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out = e2e::splitLines(text);
  for (std::string_view &line : out) {
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
    }
  }
  return out;
}

const fs::path g_Work = TARVOLEX_IMPORT_WORK_DIR;
const fs::path g_Expected = TARVOLEX_IMPORT_GOLDEN_DIR;

void expectFile(const std::string &caseName, const std::string &file, const std::string &actual) {
  const fs::path path = g_Expected / caseName / file;
  if (e2e::updatingGolden()) {
    if (!actual.empty() || fs::exists(path)) {
      e2e::writeFile(path, actual, e2e::Parents::create);
    }
    return;
  }
  EXPECT_EQ(fs::exists(path) ? readFileOrEmpty(path) : std::string(), actual)
      << "differs from " << path;
}

void expectCleanListing(const fs::path &dir, const std::string &image) {
  const e2e::CapturedRun t = e2e::runCaptured(dir, TARVOLEX_BINARY, "tarvolex",
                                              {"-l", "labels.cfg", "sections.cfg", image});
  ASSERT_TRUE(t.result.failure.empty()) << t.result.failure;
  EXPECT_EQ(t.result.exitStatus, 0) << t.err;
  EXPECT_EQ(t.err.find("[Error]"), std::string::npos) << t.err;
  EXPECT_EQ(e2e::undefinedNames(dir), std::vector<std::string>{})
      << "names the listings use that no file defines";
}

// The physical bytes of the code sections of a sections.cfg.
std::set<int64_t> codeBytes(const std::string &sections) {
  std::set<int64_t> code;
  std::map<std::string, std::string> keys;
  const auto flush = [&] {
    if (keys["type"] == "code") {
      const int64_t base = std::stoll(keys["bank"], nullptr, 16) * 0x2000 +
                           (std::stoll(keys["org"], nullptr, 16) & 0x1FFF);
      const int64_t size = std::stoll(keys["size"], nullptr, 16);
      for (int64_t i = 0; i < size; ++i) {
        code.insert(base + i);
      }
    }
    keys.clear();
  };
  for (const std::string_view line : lines(sections)) {
    if (line.starts_with("[")) {
      flush();
    } else if (const size_t eq = line.find(" = "); eq != std::string_view::npos) {
      keys[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 3));
    }
  }
  flush();
  return code;
}

// physical -> name of a labels.cfg (physical -1 left out).
std::map<int64_t, std::string> physicalLabels(const std::string &labels) {
  std::map<int64_t, std::string> out;
  std::string name;
  for (const std::string_view line : lines(labels)) {
    if (line.starts_with("[")) {
      name = std::string(line.substr(1, line.size() - 2));
    } else if (line.starts_with("physical = ") && line != "physical = -1") {
      out[std::stoll(std::string(line.substr(11)), nullptr, 16)] = name;
    }
  }
  return out;
}

struct ImportCase {
  const char *name;
  std::vector<std::string> args; ///< files as mkimports names them; "-d out image.pce" follow
  int status;
};

const ImportCase g_Cases[] = {
    {"none", {}, 0},
    {"symbols_table", {"-s", "table.sym"}, 0},
    {"symbols_sections", {"-s", "sections.sym"}, 0},
    {"symbols_mlb", {"-s", "labels.mlb"}, 0},
    {"symbols_first_file_wins", {"-s", "table.sym", "-s", "sections.sym", "-s", "labels.mlb"}, 0},
    {"symbols_not_a_symbol_file", {"-s", "notsymbols.txt"}, 1},
    {"symbols_missing", {"-s", "nothere.sym"}, 1},
    {"cdl_header", {"--cdl", "log.cdl"}, 0},
    {"cdl_no_header", {"--cdl", "log-raw.cdl"}, 0},
    {"cdl_wrong_crc", {"--cdl", "log-badcrc.cdl"}, 1},
    {"cdl_wrong_crc_forced", {"--cdl", "log-badcrc.cdl", "--force"}, 0},
    {"cdl_short", {"--cdl", "log-short.cdl"}, 1},
    {"cdl_short_forced", {"--cdl", "log-short.cdl", "--force"}, 0},
    {"svg_unwritable", {"--svg", "nodir/picture.svg"}, 1},
    {"everything_and_picture",
     {"-s", "sections.sym", "-s", "table.sym", "--cdl", "log.cdl", "--svg", "picture.svg"},
     0},
};

class ImportGolden : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportGolden, MatchesExpectedFiles) {
  const ImportCase &c = GetParam();
  const fs::path dir = e2e::freshDir(g_Work, c.name);
  const e2e::CapturedRun gen = e2e::runCaptured(dir, TARVOLEX_MKIMPORTS_BINARY, "mkimports", {"."});
  ASSERT_EQ(gen.result.exitStatus, 0) << gen.err;
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-d", "out", "image.pce"});
  const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
  ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
  EXPECT_EQ(m.result.exitStatus, c.status) << m.err;
  expectFile(c.name, "stdout", m.out);
  expectFile(c.name, "stderr", m.err);
  expectFile(c.name, "sections.cfg", readFileOrEmpty(dir / "out" / "sections.cfg"));
  expectFile(c.name, "labels.cfg", readFileOrEmpty(dir / "out" / "labels.cfg"));
  const std::string picture = readFileOrEmpty(dir / "picture.svg");
  expectFile(c.name, "picture.svg", picture);
  if (c.status != 0) {
    EXPECT_FALSE(fs::exists(dir / "out")) << "a failed run left files";
    return;
  }
  if (!picture.empty()) {
    const tarvolex::test::XmlDocument doc = tarvolex::test::checkXml(picture);
    EXPECT_EQ(doc.fault, "");
    ASSERT_FALSE(doc.elements.empty());
    EXPECT_EQ(doc.elements.front().name, "svg");
    // The README shows this picture: doc/make-map-picture.sh makes it again when it changes.
    EXPECT_EQ(readFileOrEmpty(fs::path(TARVOLEX_DOC_DIR) / "map-example.svg"), picture)
        << "doc/map-example.svg is not the picture of today's map";
  }
  expectCleanListing(dir / "out", "../image.pce");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportGolden, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<ImportCase> &param) {
                           return std::string(param.param.name);
                         });

// The real images: what their own symbol files and a log of their ground truth make of them.
struct RealImage {
  const char *stem;
  double recallWithSymbols; ///< of the listing's code bytes, at least this share is found
};

const RealImage g_Images[] = {
    {"asm-rom-bare-hello", 0.99},
    // The table form says no type: its labels on routines nothing calls (set_bp_to_mpr34,
    // xfer_palettes, ...) are entry points because their bytes hold up as code, its data labels
    // (my_font, cpc464_colors) are not.
    {"asm-rom-core-hello", 0.99},
    {"hucc-tutorial1", 0.99},
};

class RealImages : public ::testing::TestWithParam<RealImage> {
protected:
  void SetUp() override {
    roms_ = tarvolex::test::sharedRomsDir();
    if (roms_.empty()) {
      GTEST_SKIP() << "no ../shared/roms here";
    }
    const std::string stem = GetParam().stem;
    // A folder per test: ctest runs the tests of one image side by side.
    dir_ =
        e2e::freshDir(g_Work, std::string("real-") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::copy_file(roms_ / (stem + ".pce"), dir_ / "image.pce");
    truth_ = readFileOrEmpty(roms_ / (stem + ".map"));
    ASSERT_FALSE(truth_.empty());
  }

  std::set<int64_t> truthCode() const {
    std::set<int64_t> code;
    for (size_t i = 0; i < truth_.size(); ++i) {
      if (truth_[i] == 'C' || truth_[i] == 'c') {
        code.insert(static_cast<int64_t>(i));
      }
    }
    return code;
  }

  fs::path roms_;
  fs::path dir_;
  std::string truth_;
};

TEST_P(RealImages, SymbolsOnInstructionsBecomeLabelsAtTheirPhysicalAddress) {
  const std::string stem = GetParam().stem;
  const fs::path sym = roms_ / (stem + ".sym");
  const e2e::CapturedRun m = e2e::runCaptured(dir_, TARVOLEX_MAP_BINARY, "tarvolex-map",
                                              {"-s", sym.string(), "-d", "out", "image.pce"});
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  tarvolex::SymbolFile file;
  ASSERT_EQ(tarvolex::readSymbolFile(sym.c_str(), &file), 1);
  const std::map<int64_t, std::string> labels =
      physicalLabels(readFileOrEmpty(dir_ / "out" / "labels.cfg"));
  // The first name the file gives an address is the one written there, unless it is a
  // compiler's alias with a suffix (`_farpeekw.1`) and a plain name follows.
  std::map<int64_t, std::string> first;
  size_t onCode = 0;
  const auto alias = [](const std::string &name) { return name.find('.') != std::string::npos; };
  for (const tarvolex::ImportedSymbol &s : file.symbols) {
    if (s.physical >= 0 && static_cast<size_t>(s.physical) < truth_.size() &&
        truth_[static_cast<size_t>(s.physical)] == 'C') {
      const auto [at, added] = first.emplace(s.physical, s.name);
      onCode += added ? 1 : 0;
      if (!added && alias(at->second) && !alias(s.name)) {
        at->second = s.name;
      }
    }
  }
  ASSERT_GT(onCode, 0u);
  for (const auto &[physical, name] : first) {
    const auto found = labels.find(physical);
    ASSERT_NE(found, labels.end()) << name << " at " << std::hex << physical;
    EXPECT_EQ(found->second, name);
  }
  const std::set<int64_t> code = codeBytes(readFileOrEmpty(dir_ / "out" / "sections.cfg"));
  const std::set<int64_t> truth = truthCode();
  size_t right = 0;
  for (const int64_t b : code) {
    right += truth.count(b);
  }
  const double recall = static_cast<double>(right) / static_cast<double>(truth.size());
  std::printf("%s with its symbols: precision %.2f %%, recall %.2f %% (%zu of %zu code bytes)\n",
              stem.c_str(), 100.0 * static_cast<double>(right) / static_cast<double>(code.size()),
              100.0 * recall, right, truth.size());
  EXPECT_EQ(right, code.size()) << "bytes called code that the listing does not call code";
  EXPECT_GE(recall, GetParam().recallWithSymbols);
  expectCleanListing(dir_ / "out", "../image.pce");
}

TEST_P(RealImages, LogOfTheGroundTruthGivesExactlyItsCode) {
  // The log an emulator would write after running every byte of code: code for C and c, data
  // for D, subroutine entries and jump targets from the routines the listing names.
  std::vector<uint8_t> flags(truth_.size(), 0);
  for (size_t i = 0; i < truth_.size(); ++i) {
    flags[i] = truth_[i] == 'C' || truth_[i] == 'c' ? tarvolex::kLoggedCode
               : truth_[i] == 'D'                   ? tarvolex::kLoggedData
                                                    : 0;
  }
  const std::string routines =
      readFileOrEmpty(roms_ / (std::string(GetParam().stem) + ".routines.txt"));
  for (const std::string_view line : lines(routines)) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const size_t space = line.find(' ');
    const size_t physical = std::stoul(std::string(line.substr(space + 1, 6)), nullptr, 16);
    if (physical < flags.size() && (flags[physical] & tarvolex::kLoggedCode) != 0) {
      flags[physical] |= line.find("jsr") != std::string_view::npos ? tarvolex::kLoggedSubroutine
                                                                    : tarvolex::kLoggedJumpTarget;
    }
  }
  const std::string rom = readFileOrEmpty(dir_ / "image.pce");
  const std::vector<uint8_t> log = tarvolex::encodeCodeDataLog(
      flags, std::span(reinterpret_cast<const uint8_t *>(rom.data()), rom.size()));
  e2e::writeFile(dir_ / "image.cdl",
                 std::string_view(reinterpret_cast<const char *>(log.data()), log.size()),
                 e2e::Parents::create);
  const e2e::CapturedRun m = e2e::runCaptured(dir_, TARVOLEX_MAP_BINARY, "tarvolex-map",
                                              {"--cdl", "image.cdl", "-d", "out", "image.pce"});
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  EXPECT_NE(m.out.find("the tracer added 0 code bytes"), std::string::npos) << m.out;
  const std::set<int64_t> code = codeBytes(readFileOrEmpty(dir_ / "out" / "sections.cfg"));
  EXPECT_TRUE(code == truthCode())
      << code.size() << " code bytes, the log has " << truthCode().size();
  expectCleanListing(dir_ / "out", "../image.pce");
}

INSTANTIATE_TEST_SUITE_P(Shared, RealImages, ::testing::ValuesIn(g_Images),
                         [](const ::testing::TestParamInfo<RealImage> &param) {
                           std::string name = param.param.stem;
                           for (char &ch : name) {
                             ch = ch == '-' ? '_' : ch;
                           }
                           return name;
                         });

} // namespace
