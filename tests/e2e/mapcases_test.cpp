// tarvolex-map on the programs of mkmapcases, each one pattern of control flow that a real run
// follows: every file the map writes, its standard output and its standard error are compared
// whole with tests/mapcases/<case>/ (TARVOLEX_UPDATE_GOLDEN=1 rewrites them), tarvolex lists
// what it wrote, and the code sections must cover exactly the case's code bytes. Cases today's
// tracer does not find whole are listed in g_ShortToday.
//
// And the cases of ../shared/map-cases through their own run.sh, with PCEAS, when both are here.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "e2e_support.h"

#ifndef TARVOLEX_PCEAS
#define TARVOLEX_PCEAS ""
#endif

namespace {

namespace fs = std::filesystem;
using e2e::readFileOrEmpty;

const fs::path g_Work = TARVOLEX_MAPCASES_WORK_DIR;
const fs::path g_Expected = TARVOLEX_MAPCASES_GOLDEN_DIR;

// A run of code bytes, first and last inclusive, as offsets in the cartridge image or in the
// CD's data track.
struct Range {
  size_t first;
  size_t last;
};

Range rom(size_t bank, size_t from, size_t to) {
  return {bank * 0x2000 + (from & 0x1FFF), bank * 0x2000 + (to & 0x1FFF)};
}
Range track(size_t record, size_t from, size_t to) {
  return {record * 0x800 + from, record * 0x800 + to};
}

struct MapCase {
  const char *name;
  bool cd;
  size_t expected; ///< code bytes in all, as the case's description counts them
  std::vector<Range> code;
  bool shared = true; ///< false: a program of our own that ../shared/map-cases does not have
};

void PrintTo(const MapCase &c, std::ostream *out) { *out << c.name; }

// What each program's code is: what a run reaches, copies into RAM counted where they are
// stored, a CD's code in the records that hold it.
const MapCase g_Cases[] = {
    {"1-return-window", false, 48, {rom(0, 0xE000, 0xE01F), rom(1, 0xA000, 0xA00F)}},
    {"2-stack-loop", false, 47, {rom(0, 0xE000, 0xE02E)}},
    {"3-cd-call-into-ram", true, 17, {track(2, 0x000, 0x010)}},
    {"3b-cart-rejected-callee",
     false,
     37,
     {rom(0, 0xE000, 0xE01E), rom(1, 0xBFFB, 0xBFFF), rom(2, 0xC000, 0xC000)}},
    {"4-overlay-calls-boot", true, 45, {track(2, 0x000, 0x023), track(3, 0x000, 0x008)}},
    {"5-copied-bank", true, 32, {track(2, 0x000, 0x01F)}},
    {"6-cd-vsync-hook", true, 32, {track(2, 0x000, 0x01F)}},
    {"7-mpr-in-zero-page", false, 47, {rom(0, 0xE000, 0xE02B), rom(1, 0x8000, 0x8002)}},
    {"8-jump-row", false, 60, {rom(0, 0xE000, 0xE029), rom(0, 0xFF40, 0xFF51)}},
    {"9-hook-from-table", false, 42, {rom(0, 0xE000, 0xE029)}},
    {"10-ram-trampoline", false, 43, {rom(0, 0xE000, 0xE02A)}},
    {"11-far-callback", false, 55, {rom(0, 0xE000, 0xE033), rom(1, 0xA000, 0xA002)}},
    {"12-cd-loader-in-record", true, 59, {track(1, 0x090, 0x0B9), track(2, 0x000, 0x010)}},
    {"13-skip-byte", false, 42, {rom(0, 0xE000, 0xE029)}},
    {"14-patched-ram-calls",
     false,
     90,
     {rom(0, 0xE000, 0xE020), rom(1, 0x8000, 0x8016), rom(1, 0x0200, 0x0221)}},
    {"15-split-table", false, 48, {rom(0, 0xE000, 0xE02F)}},
    {"16-rts-table", false, 43, {rom(0, 0xE000, 0xE02A)}},
    {"17-early-drop", false, 48, {rom(0, 0xE000, 0xE02F)}},
    {"18-hook-pairs", false, 67, {rom(0, 0xE000, 0xE042)}},
    {"far-offset",
     false,
     96,
     {rom(0, 0xE000, 0xE059), rom(1, 0xA000, 0xA002), rom(1, 0xB234, 0xB236)},
     false},
};

// The cases today's tracer does not find whole, each with the bytes outside the case's code
// that it calls code today. A case found whole fails until it is taken out of here.
const std::map<std::string, size_t> g_ShortToday = {};

// run.sh of ../shared/map-cases exits 0 only when every case there is found whole: true once
// the tracer finds them all.
constexpr bool kSharedCasesAllWhole = true;

// The files of a folder, names only, sorted.
std::set<std::string> filesIn(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      names.insert(fs::relative(entry.path(), dir).string());
    }
  }
  return names;
}

// The offsets the code sections of a sections.cfg cover: a CD's sections give their offset in
// the track, a cartridge's their bank and logical address.
std::set<size_t> codeOffsets(const std::string &sectionsCfg) {
  std::set<size_t> code;
  std::map<std::string, std::string> keys;
  const auto flush = [&] {
    if (keys["type"] == "code") {
      const size_t start = keys.count("offset") != 0
                               ? std::stoul(keys["offset"], nullptr, 16)
                               : std::stoul(keys["bank"], nullptr, 16) * 0x2000 +
                                     (std::stoul(keys["org"], nullptr, 16) & 0x1FFF);
      const size_t size = std::stoul(keys["size"], nullptr, 16);
      for (size_t i = start; i < start + size; ++i) {
        code.insert(i);
      }
    }
    keys.clear();
  };
  for (std::string_view line : e2e::splitLines(sectionsCfg)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with('[')) {
      flush();
    }
    const size_t eq = line.find(" = ");
    if (eq != std::string_view::npos) {
      keys[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 3));
    }
  }
  flush();
  return code;
}

// The folder and the tarvolex arguments of the command the map prints last.
bool listingCommand(const std::string &out, std::string &folder, std::vector<std::string> &args) {
  const std::vector<std::string_view> lines = e2e::splitLines(out);
  if (lines.empty()) {
    return false;
  }
  static const std::regex kCommand("cd (\\S+) && tarvolex (.*)\n");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(lines.back().begin(), lines.back().end(), m, kCommand)) {
    return false;
  }
  folder = m[1];
  args.clear();
  const std::string rest = m[2];
  for (size_t at = 0; at < rest.size();) {
    const size_t space = std::min(rest.find(' ', at), rest.size());
    args.push_back(rest.substr(at, space - at));
    at = space + 1;
  }
  return true;
}

// Compares (or with the update mode rewrites) the expected files of a case: every file the map
// wrote, and its two streams; no expected file may be left over.
void expectFiles(const std::string &caseName, const std::map<std::string, std::string> &actual) {
  const fs::path dir = g_Expected / caseName;
  if (e2e::updatingGolden()) {
    fs::remove_all(dir);
    for (const auto &[name, text] : actual) {
      e2e::writeFile(dir / name, text, e2e::Parents::create);
    }
    return;
  }
  ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing: run with TARVOLEX_UPDATE_GOLDEN=1";
  for (const auto &[name, text] : actual) {
    const std::optional<std::string> expected = e2e::readFile(dir / name);
    if (!expected) {
      ADD_FAILURE() << "no expected file " << dir / name;
    } else {
      EXPECT_EQ(*expected, text) << "differs from " << dir / name;
    }
  }
  for (const std::string &name : filesIn(dir)) {
    EXPECT_EQ(actual.count(name), 1u) << dir / name << " was not written";
  }
}

class MapCases : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapCases, FindsTheCode) {
  const MapCase &c = GetParam();
  const fs::path dir = e2e::freshDir(g_Work, c.name);
  const e2e::CapturedRun g =
      e2e::runCaptured(dir, TARVOLEX_MKMAPCASES, "mkmapcases", {".", c.name});
  ASSERT_EQ(g.result.exitStatus, 0) << g.err;
  const std::string image = std::string(c.name) + (c.cd ? ".iso" : ".pce");
  const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {image});
  ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;

  std::string folder;
  std::vector<std::string> args;
  ASSERT_TRUE(listingCommand(m.out, folder, args)) << m.out;
  std::map<std::string, std::string> written{{"stdout", m.out}, {"stderr", m.err}};
  for (const std::string &name : filesIn(dir / folder)) {
    written[name] = readFileOrEmpty(dir / folder / name);
  }
  expectFiles(c.name, written);

  const e2e::CapturedRun t = e2e::runCaptured(dir / folder, TARVOLEX_BINARY, "tarvolex", args);
  ASSERT_TRUE(t.result.failure.empty()) << t.result.failure;
  EXPECT_EQ(t.result.exitStatus, 0) << t.err;
  EXPECT_EQ(t.err.find("[Error]"), std::string::npos) << t.err;
  EXPECT_EQ(e2e::undefinedNames(dir / folder), std::vector<std::string>{})
      << "names the listings use that no file defines";

  std::set<size_t> expected;
  for (const Range &r : c.code) {
    for (size_t i = r.first; i <= r.last; ++i) {
      expected.insert(i);
    }
  }
  ASSERT_EQ(expected.size(), c.expected) << "the ranges of the table do not add up";
  const std::set<size_t> found = codeOffsets(readFileOrEmpty(dir / folder / "sections.cfg"));
  size_t of = 0;
  std::vector<size_t> missed;
  std::vector<size_t> extra;
  for (const size_t i : expected) {
    if (found.count(i) != 0) {
      ++of;
    } else {
      missed.push_back(i);
    }
  }
  for (const size_t i : found) {
    if (expected.count(i) == 0) {
      extra.push_back(i);
    }
  }
  std::printf("%s: expected %zu, found %zu of them, %zu more\n", c.name, c.expected, of,
              extra.size());
  RecordProperty("expected", std::to_string(c.expected));
  RecordProperty("found", std::to_string(of));

  const auto firstOf = [](const std::vector<size_t> &offsets) {
    std::string text;
    for (size_t i = 0; i < offsets.size() && i < 8; ++i) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " $%zx", offsets[i]);
      text += hex;
    }
    return text;
  };
  const auto shortToday = g_ShortToday.find(c.name);
  if (shortToday != g_ShortToday.end()) {
    EXPECT_LT(of, c.expected) << c.name << " is found whole now: take it out of g_ShortToday";
    EXPECT_LE(extra.size(), shortToday->second)
        << "more bytes called code outside the case's code than today:" << firstOf(extra);
  } else {
    EXPECT_TRUE(missed.empty()) << missed.size() << " code bytes missed:" << firstOf(missed);
    EXPECT_TRUE(extra.empty()) << extra.size()
                               << " bytes called code that are not:" << firstOf(extra);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, MapCases, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<MapCase> &param) {
                           std::string name = param.param.name;
                           for (char &ch : name) {
                             ch = ch == '-' ? '_' : ch;
                           }
                           return "case" + name;
                         });

bool onPath(const std::string &command) {
  const char *path = std::getenv("PATH");
  for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
    const size_t colon = std::min(rest.find(':'), rest.size());
    if (colon != 0 && access((fs::path(rest.substr(0, colon)) / command).c_str(), X_OK) == 0) {
      return true;
    }
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return false;
}

std::string pceas() {
  const char *fromEnvironment = std::getenv("TARVOLEX_PCEAS");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_PCEAS;
}

// The cartridge cases through the export: what the map wrote, exported and assembled by PCEAS,
// gives the image back byte for byte (filler taken for code, a skip byte, code in RAM's place).
std::vector<MapCase> cartridgeCases() {
  std::vector<MapCase> cases;
  for (const MapCase &c : g_Cases) {
    if (!c.cd) {
      cases.push_back(c);
    }
  }
  return cases;
}

class MapCasesExport : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapCasesExport, RebuildsTheImage) {
#ifndef TARVOLEX_EXPORT_BINARY
  GTEST_SKIP() << "tarvolex-export is not built";
#else
  if (pceas().empty() || !fs::exists(pceas())) {
    GTEST_SKIP() << "no PCEAS: set TARVOLEX_PCEAS or configure with ../shared present";
  }
  const MapCase &c = GetParam();
  const fs::path dir = e2e::freshDir(g_Work, std::string("export_") + c.name);
  const std::string image = std::string(c.name) + ".pce";
  const std::string map = std::string(c.name) + ".map";
  ASSERT_EQ(
      e2e::runCaptured(dir, TARVOLEX_MKMAPCASES, "mkmapcases", {".", c.name}).result.exitStatus, 0);
  ASSERT_EQ(e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {image}).result.exitStatus,
            0);
  const e2e::CapturedRun x =
      e2e::runCaptured(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export",
                       {"-l", map + "/labels.cfg", "-d", "src", map + "/sections.cfg", image});
  ASSERT_EQ(x.result.exitStatus, 0) << x.err;
  const e2e::CapturedRun a = e2e::runCaptured(dir / "src", pceas(), "pceas", {"--raw", "main.asm"});
  ASSERT_EQ(a.result.exitStatus, 0) << a.out << a.err;
  const std::optional<std::string> rebuilt = e2e::readFile(dir / "src" / "main.pce");
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_TRUE(*rebuilt == readFileOrEmpty(dir / image)) << "src/main.pce differs from " << image;
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, MapCasesExport, ::testing::ValuesIn(cartridgeCases()),
                         [](const ::testing::TestParamInfo<MapCase> &param) {
                           std::string name = param.param.name;
                           for (char &ch : name) {
                             ch = ch == '-' ? '_' : ch;
                           }
                           return "case" + name;
                         });

// run.sh assembles each case of ../shared/map-cases with PCEAS and maps it with our map; it
// prints each case's code bytes against its expected.txt and exits 0 only when every case is
// found whole. Its expected figures are the ones of our table, and what it assembled is what
// mkmapcases writes.
TEST(MapCasesScript, SharedCasesAgainstTheirExpectedFigures) {
  const fs::path script = fs::path(TARVOLEX_SHARED_DIR) / "map-cases" / "run.sh";
  if (!fs::exists(script)) {
    GTEST_SKIP() << "no " << script << " here";
  }
  if (pceas().empty() || !fs::exists(pceas())) {
    GTEST_SKIP() << "no PCEAS: set TARVOLEX_PCEAS or configure with ../shared present";
  }
  if (!onPath("python3")) {
    GTEST_SKIP() << "no python3, which run.sh builds its discs with";
  }
  const fs::path dir = e2e::freshDir(g_Work, "shared-run");
  e2e::RunOptions options;
  options.binary = script.string();
  options.argv0 = "run.sh";
  options.args = {(dir / "out").string()};
  options.cwd = dir;
  options.stdoutPath = dir / "stdout";
  options.stderrPath = dir / "stderr";
  options.timeout = std::chrono::seconds{100};
  options.setEnv.push_back("PCEAS=" + pceas());
  options.setEnv.push_back(std::string("TARVOLEX_MAP=") + TARVOLEX_MAP_BINARY);
  const e2e::RunResult run = e2e::runProgram(options);
  const std::string out = readFileOrEmpty(dir / "stdout");
  const std::string err = readFileOrEmpty(dir / "stderr");
  std::printf("%s%s", out.c_str(), err.c_str());
  ASSERT_TRUE(run.failure.empty()) << run.failure;

  std::map<std::string, size_t> ours;
  for (const MapCase &c : g_Cases) {
    if (c.shared) {
      ours[c.name] = c.expected;
    }
  }
  static const std::regex kCase("== (\\S+)\n");
  static const std::regex kBytes("code bytes: ([0-9]+) \\(expected ([0-9?]+)\\)\n");
  static const std::regex kWhole("cases found whole: ([0-9]+) of ([0-9]+)\n");
  std::string stem;
  size_t cases = 0;
  int whole = -1;
  int total = -1;
  for (const std::string_view line : e2e::splitLines(out)) {
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_match(line.begin(), line.end(), m, kCase)) {
      stem = m[1];
      ++cases;
      EXPECT_EQ(ours.count(stem), 1u) << "mkmapcases has no case " << stem;
    } else if (std::regex_match(line.begin(), line.end(), m, kBytes) && ours.count(stem) != 0) {
      EXPECT_EQ(m[2].str(), std::to_string(ours[stem])) << stem;
    } else if (std::regex_match(line.begin(), line.end(), m, kWhole)) {
      whole = std::stoi(m[1]);
      total = std::stoi(m[2]);
    }
  }
  EXPECT_EQ(cases, ours.size());

  // Our programs are the shared cases as PCEAS assembles them: the same cartridge images, the
  // same code bytes on the discs (whose filler differs).
  ASSERT_EQ(e2e::runCaptured(dir, TARVOLEX_MKMAPCASES, "mkmapcases", {"ours"}).result.exitStatus,
            0);
  for (const MapCase &c : g_Cases) {
    if (!c.shared) {
      continue;
    }
    const std::string image = std::string(c.name) + (c.cd ? ".iso" : ".pce");
    const std::string mine = readFileOrEmpty(dir / "ours" / image);
    const std::string theirs = readFileOrEmpty(dir / "out" / image);
    if (!c.cd) {
      EXPECT_TRUE(mine == theirs) << image << " differs from the shared case assembled";
      continue;
    }
    for (const Range &r : c.code) {
      ASSERT_LT(r.last, std::min(mine.size(), theirs.size())) << image;
      EXPECT_EQ(mine.substr(r.first, r.last + 1 - r.first),
                theirs.substr(r.first, r.last + 1 - r.first))
          << image << ": the code at " << std::hex << r.first
          << " differs from the shared case assembled";
    }
  }
  ASSERT_GE(whole, 0) << "no line counting the cases found whole";
  EXPECT_EQ(static_cast<size_t>(total), cases);
  if (kSharedCasesAllWhole) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(whole, total);
  } else {
    EXPECT_EQ(run.exitStatus, 1) << err;
    EXPECT_LT(whole, total) << "every case is found whole now: set kSharedCasesAllWhole";
  }
}

} // namespace
