// Texts end to end: mktexts' images (ASCII, Shift-JIS, a table's codes) mapped by tarvolex-map,
// whose strings.txt is compared whole with tests/texts/<case>/ and with the generator's truth,
// exported by tarvolex-export, whose text lines are compared whole too, and assembled by PCEAS
// back to the image, and with a text edited in place to the generator's edited image. Then relative
// search, the escapes of every byte value through PCEAS, the refusals, and the texts of the real
// images of ../shared/roms against their sources' strings. With TARVOLEX_UPDATE_GOLDEN=1 the
// expected files are rewritten.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::readFileOrEmpty;

const fs::path g_Work = TARVOLEX_TEXTS_WORK_DIR;
const fs::path g_Expected = TARVOLEX_TEXTS_GOLDEN_DIR;

std::string pceasPath() {
  const char *fromEnvironment = std::getenv("TARVOLEX_PCEAS");
  const std::string path =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_PCEAS;
  return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

void expectFile(const std::string &caseName, const std::string &file, const std::string &actual) {
  const fs::path path = g_Expected / caseName / file;
  if (e2e::updatingGolden()) {
    e2e::writeFile(path, actual, e2e::Parents::create);
    return;
  }
  EXPECT_EQ(readFileOrEmpty(path), actual) << "differs from " << path;
}

e2e::CapturedRun run(const fs::path &dir, const char *binary, const char *name,
                     std::vector<std::string> args) {
  e2e::CapturedRun r = e2e::runCaptured(dir, binary, name, std::move(args));
  EXPECT_TRUE(r.result.failure.empty()) << r.result.failure;
  return r;
}

// PHYSICAL LENGTH of each text of a strings.txt, as the generator's truth writes them.
std::string spansOf(const std::string &strings) {
  std::string out;
  for (std::string_view line : e2e::splitLines(strings)) {
    if (line.starts_with('#')) {
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream in{std::string(line)};
    for (std::string field; std::getline(in, field, '\t');) {
      fields.push_back(field);
    }
    if (fields.size() >= 3) {
      out += fields[1] + " " + fields[2] + "\n";
    }
  }
  return out;
}

// The lines of a project's bank files that write texts: strings, or codes with a comment.
std::string textLines(const fs::path &project) {
  std::set<fs::path> banks;
  for (const auto &entry : fs::directory_iterator(project)) {
    if (entry.path().filename().string().starts_with("bank_")) {
      banks.insert(entry.path());
    }
  }
  std::string out;
  for (const fs::path &bank : banks) {
    const std::string text = readFileOrEmpty(bank);
    for (const std::string_view line : e2e::splitLines(text)) {
      if (line.starts_with("    .db \"") || line.find(" ; ") != std::string_view::npos) {
        out += bank.filename().string() + ": " + std::string(line);
      }
    }
  }
  return out;
}

// Assembles the project in `project` and expects main.pce to be `image`'s bytes.
void expectRebuilt(const fs::path &project, const fs::path &image) {
  const std::string pceas = pceasPath();
  if (pceas.empty()) {
    std::cout << "no PCEAS: " << project << " not assembled\n";
    return;
  }
  const e2e::CapturedRun a = run(project, pceas.c_str(), "pceas", {"--raw", "main.asm"});
  ASSERT_EQ(a.result.exitStatus, 0) << a.out << a.err;
  const std::string built = readFileOrEmpty(project / "main.pce");
  const std::string expected = readFileOrEmpty(image);
  ASSERT_EQ(built.size(), expected.size());
  EXPECT_TRUE(built == expected) << "main.pce differs from " << image;
}

struct Generated {
  const char *encoding; ///< mktexts' argument, and the case's folder
  std::vector<std::string> mapArgs;
  std::vector<std::string> exportArgs;
  /// The line of bank_01.asm that writes "GAME OVER", and the line for "GAME IS OVER" (the
  /// edit that gives mktexts' edited image, the text grown into the room after it); none for
  /// Shift-JIS.
  std::string gameOver;
  std::string gameDone;
};

void PrintTo(const Generated &g, std::ostream *out) { *out << g.encoding; }

class GeneratedTexts : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedTexts, FoundExportedAndRebuilt) {
  const Generated &g = GetParam();
  const fs::path dir = e2e::freshDir(g_Work, g.encoding);
  const e2e::CapturedRun made = run(dir, TARVOLEX_MKTEXTS, "mktexts", {g.encoding, "game"});
  ASSERT_EQ(made.result.exitStatus, 0) << made.err;

  std::vector<std::string> args = g.mapArgs;
  args.insert(args.end(), {"-d", "game.map", "game.pce"});
  const e2e::CapturedRun mapped = run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
  ASSERT_EQ(mapped.result.exitStatus, 0) << mapped.err;
  EXPECT_EQ(mapped.err, "");
  const std::string strings = readFileOrEmpty(dir / "game.map" / "strings.txt");
  expectFile(g.encoding, "strings.txt", strings);
  // Every text the generator placed, and nothing else.
  EXPECT_EQ(spansOf(strings), readFileOrEmpty(dir / "game.texts"));

  args = g.exportArgs;
  args.insert(args.end(),
              {"-l", "game.map/labels.cfg", "-d", "game.src", "game.map/sections.cfg", "game.pce"});
  const e2e::CapturedRun exported = run(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export", args);
  ASSERT_EQ(exported.result.exitStatus, 0) << exported.err;
  EXPECT_NE(exported.out.find("texts written as text"), std::string::npos) << exported.out;
  expectFile(g.encoding, "texts.asm", textLines(dir / "game.src"));
  const auto lines = e2e::splitLines(readFileOrEmpty(dir / "game.texts")).size();
  EXPECT_NE(
      readFileOrEmpty(dir / "game.src" / "README.txt")
          .find("texts as text:         " + std::to_string(lines) + "\ntexts as bytes:        0 "),
      std::string::npos);
  expectRebuilt(dir / "game.src", dir / "game.pce");
  if (g.gameOver.empty()) {
    return;
  }
  // A translator's edit of the text in place, to a longer one: it grows into the room after
  // it, and the project gives the edited image.
  const fs::path bank = dir / "game.src" / "bank_01.asm";
  std::string text = readFileOrEmpty(bank);
  const size_t at = text.find(g.gameOver);
  ASSERT_NE(at, std::string::npos) << "no line " << g.gameOver << " in " << bank;
  text.replace(at, g.gameOver.size(), g.gameDone);
  ASSERT_TRUE(e2e::writeFile(bank, text, e2e::Parents::mustExist));
  expectRebuilt(dir / "game.src", dir / "game.edited.pce");
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, GeneratedTexts,
    ::testing::Values(
        Generated{"ascii", {}, {}, "    .db \"GAME OVER\",0\n", "    .db \"GAME IS OVER\",0\n"},
        Generated{"sjis", {"--sjis"}, {}, "", ""},
        Generated{
            "table",
            {"-t", "game.tbl"},
            {"-t", "game.tbl"},
            "    .db $10,$0a,$16,$0e,$24,$18,$1f,$0e,$1b,$f0,$01,$ff ; GAME OVER",
            "    .db $10,$0a,$16,$0e,$24,$12,$1c,$24,$18,$1f,$0e,$1b,$f0,$01,$ff ; GAME IS OVER"}),
    [](const ::testing::TestParamInfo<Generated> &param) { return param.param.encoding; });

// --find-text on the table image: the word at its offset, the listing and the starter table;
// the starter table read back by the map finds the word's text.
TEST(FindText, ListsHitsAndWritesAStarterTable) {
  const fs::path dir = e2e::freshDir(g_Work, "find_text");
  ASSERT_EQ(run(dir, TARVOLEX_MKTEXTS, "mktexts", {"table", "game"}).result.exitStatus, 0);
  const e2e::CapturedRun found = run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map",
                                     {"--find-text", "GAME OVER", "-d", "out", "game.pce"});
  ASSERT_EQ(found.result.exitStatus, 0) << found.err;
  // What the search printed, before the summary.
  expectFile("find_text", "stdout", found.out.substr(0, found.out.find("game.pce: ")));
  const std::string table = readFileOrEmpty(dir / "out" / "find-text.tbl");
  expectFile("find_text", "find-text.tbl", table);

  // Every letter of the starter table sits where the image's own table puts it.
  const std::string font = readFileOrEmpty(dir / "game.tbl");
  for (const std::string_view line : e2e::splitLines(table)) {
    if (line.size() == 5 && line[2] == '=' && line[3] >= 'A' && line[3] <= 'Z') {
      EXPECT_NE(font.find(line), std::string::npos) << line;
    }
  }
  // Two letters are too few to search with; the word is then found nowhere.
  const e2e::CapturedRun few =
      run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"--find-text", "GO", "-d", "few", "game.pce"});
  ASSERT_EQ(few.result.exitStatus, 0) << few.err;
  EXPECT_EQ(few.out.substr(0, few.out.find('\n')), "find-text \"GO\": 0 hits");
  EXPECT_FALSE(fs::exists(dir / "few" / "find-text.tbl"));
}

// A text of every byte value $01-$FF, as strings.txt names it by hand: PCEAS reads back each
// escape the export writes, in ASCII and in Shift-JIS (where the export adds a comment).
TEST(ExportedTexts, EveryByteValueThroughPceas) {
  for (const char *encoding : {"ascii", "sjis"}) {
    SCOPED_TRACE(encoding);
    const fs::path dir = e2e::freshDir(g_Work, std::string("every_byte_") + encoding);
    std::string image(0x2000, '\xff');
    for (int b = 1; b < 256; ++b) {
      image[static_cast<size_t>(0x100 + b - 1)] = static_cast<char>(b);
    }
    image[0x1FF] = '\0';
    ASSERT_TRUE(e2e::writeFile(dir / "game.pce", image, e2e::Parents::mustExist));
    ASSERT_TRUE(e2e::writeFile(dir / "defs" / "sections.cfg",
                               "[all]\ntype = inc_data\nbank = 0\norg = e000\nsize = 2000\n"
                               "filename = all.asm\n",
                               e2e::Parents::create));
    ASSERT_TRUE(e2e::writeFile(dir / "defs" / "strings.txt",
                               std::string("# by hand; encoding: ") + encoding +
                                   "\n00:e100\t000100\t255\t00\tall\t-\n",
                               e2e::Parents::mustExist));
    const e2e::CapturedRun exported = run(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export",
                                          {"-d", "game.src", "defs/sections.cfg", "game.pce"});
    ASSERT_EQ(exported.result.exitStatus, 0) << exported.err;
    const std::string lines = textLines(dir / "game.src");
    EXPECT_NE(lines.find("    .db \"\\x01\\x02"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\\\\"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\\\""), std::string::npos) << lines;
    expectRebuilt(dir / "game.src", dir / "game.pce");
  }
}

// What the commands refuse: each names the file and the line, and nothing is written.
TEST(TextFiles, RefusalsNameFileAndLine) {
  const fs::path dir = e2e::freshDir(g_Work, "refusals");
  ASSERT_EQ(run(dir, TARVOLEX_MKTEXTS, "mktexts", {"ascii", "game"}).result.exitStatus, 0);
  ASSERT_TRUE(e2e::writeFile(dir / "bad.tbl", "; font\n41=A\n42\n", e2e::Parents::mustExist));
  const e2e::CapturedRun badTable =
      run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"-t", "bad.tbl", "-d", "out", "game.pce"});
  EXPECT_EQ(badTable.result.exitStatus, 1);
  EXPECT_EQ(badTable.err,
            "tarvolex-map: bad.tbl:3: not a table line (CODE=TEXT, /CODE or *CODE): \"42\"\n");
  EXPECT_FALSE(fs::exists(dir / "out"));

  const e2e::CapturedRun both = run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map",
                                    {"--sjis", "-t", "bad.tbl", "-d", "out", "game.pce"});
  EXPECT_EQ(both.result.exitStatus, 1);
  EXPECT_TRUE(both.err.starts_with("tarvolex-map: ")) << both.err;
  EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;

  ASSERT_EQ(
      run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"-d", "map", "game.pce"}).result.exitStatus,
      0);
  // A CD image (known by its name) has no texts mapped.
  ASSERT_TRUE(e2e::writeFile(dir / "disc.iso", "", e2e::Parents::mustExist));
  const e2e::CapturedRun disc =
      run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"--find-text", "GAME", "disc.iso"});
  EXPECT_EQ(disc.result.exitStatus, 1);
  EXPECT_EQ(disc.err, "tarvolex-map: disc.iso is a CD image: --sjis, -t and --find-text are taken "
                      "for cartridge images only\n");

  ASSERT_TRUE(e2e::writeFile(dir / "map" / "strings.txt",
                             "# encoding: ascii\n00:e067\t000067\t8\t00\tPUSH RUN\t-\n"
                             "00:e070\t0000zz\t8\t00\tx\t-\n",
                             e2e::Parents::mustExist));
  const e2e::CapturedRun badStrings = run(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export",
                                          {"-d", "game.src", "map/sections.cfg", "game.pce"});
  EXPECT_EQ(badStrings.result.exitStatus, 1);
  EXPECT_EQ(e2e::maskLocations(badStrings.err, e2e::LocationForm::fileColonLine),
            "[Error] FILE:LINE main : map/strings.txt:3: the physical address \"0000zz\" is not "
            "hexadecimal below 200000\n");
  EXPECT_FALSE(fs::exists(dir / "game.src"));
}

// A line of strings.txt over code, or over a text already taken, stays bytes: the image still
// comes out, and README.txt counts them.
TEST(ExportedTexts, WhatIsNoStretchOfDataStaysBytes) {
  const fs::path dir = e2e::freshDir(g_Work, "not_data");
  ASSERT_EQ(run(dir, TARVOLEX_MKTEXTS, "mktexts", {"ascii", "game"}).result.exitStatus, 0);
  ASSERT_EQ(
      run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"-d", "map", "game.pce"}).result.exitStatus,
      0);
  std::string strings = readFileOrEmpty(dir / "map" / "strings.txt");
  strings += "00:e000\t000000\t4\t00\tcode\t-\n";    // the reset's first bytes
  strings += "01:c02e\t00202e\t7\t00\tME OVER\t-\n"; // inside GAME OVER
  ASSERT_TRUE(e2e::writeFile(dir / "map" / "strings.txt", strings, e2e::Parents::mustExist));
  const e2e::CapturedRun exported = run(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export",
                                        {"-d", "src", "map/sections.cfg", "game.pce"});
  ASSERT_EQ(exported.result.exitStatus, 0) << exported.err;
  const std::string readme = readFileOrEmpty(dir / "src" / "README.txt");
  EXPECT_NE(readme.find("texts as text:         8\ntexts as bytes:        2 "), std::string::npos)
      << readme;
  EXPECT_NE(textLines(dir / "src").find("    .db \"GAME OVER\",0\n"), std::string::npos);
  expectRebuilt(dir / "src", dir / "game.pce");
}

// ---------------------------------------------------------------------------------------
// The real images: the texts their sources wrote as strings (<stem>.strings.txt), found by the
// map (with the image's symbol file) and written as text by the export, which still rebuilds.

struct RealImage {
  const char *stem;
  size_t found; ///< texts of the sources found at their address, length and text, at least
};

void PrintTo(const RealImage &image, std::ostream *out) { *out << image.stem; }

class RealImageTexts : public ::testing::TestWithParam<RealImage> {};

TEST_P(RealImageTexts, FoundAsTheSourcesWroteThem) {
  const fs::path roms = fs::path(TARVOLEX_SHARED_DIR) / "roms";
  const RealImage &c = GetParam();
  const fs::path image = fs::absolute(roms / (std::string(c.stem) + ".pce"));
  const fs::path truthFile = roms / (std::string(c.stem) + ".strings.txt");
  if (!fs::exists(image) || !fs::exists(truthFile)) {
    GTEST_SKIP() << "no " << truthFile << " here";
  }
  const std::string bytes = readFileOrEmpty(roms / (std::string(c.stem) + ".map"));
  const fs::path dir = e2e::freshDir(g_Work, std::string("real_") + c.stem);
  std::vector<std::string> args;
  const fs::path symbols = roms / (std::string(c.stem) + ".sym");
  if (fs::exists(symbols)) {
    args = {"-s", fs::absolute(symbols).string()};
  }
  args.insert(args.end(), {"-d", "map", image.string()});
  const e2e::CapturedRun mapped = run(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
  ASSERT_EQ(mapped.result.exitStatus, 0) << mapped.err;

  // The sources' texts: PHYS LENGTH TEXT TERM KIND; ours: BANK:ADDR PHYSICAL LENGTH END TEXT.
  std::map<long, std::pair<long, std::string>> truth;
  const std::string truthText = readFileOrEmpty(truthFile);
  for (const std::string_view line : e2e::splitLines(truthText)) {
    std::vector<std::string> f;
    std::stringstream in{std::string(line.substr(0, line.find('\n')))};
    for (std::string field; std::getline(in, field, '\t');) {
      f.push_back(field);
    }
    if (f.size() >= 3 && !line.starts_with('#')) {
      truth[std::stol(f[0], nullptr, 16)] = {std::stol(f[1]), f[2]};
    }
  }
  size_t exact = 0;
  size_t found = 0;
  const std::string strings = readFileOrEmpty(dir / "map" / "strings.txt");
  for (const std::string_view line : e2e::splitLines(strings)) {
    std::vector<std::string> f;
    std::stringstream in{std::string(line.substr(0, line.find('\n')))};
    for (std::string field; std::getline(in, field, '\t');) {
      f.push_back(field);
    }
    if (f.size() < 5 || line.starts_with('#')) {
      continue;
    }
    ++found;
    const long physical = std::stol(f[1], nullptr, 16);
    const long length = std::stol(f[2]);
    const auto it = truth.find(physical);
    exact += it != truth.end() && it->second.first == length && it->second.second == f[4];
    // Never a byte the sources wrote as an instruction.
    for (long i = physical; i < physical + length && static_cast<size_t>(i) < bytes.size(); ++i) {
      EXPECT_NE(bytes[static_cast<size_t>(i)], 'C') << "text at " << f[1] << " over code";
      EXPECT_NE(bytes[static_cast<size_t>(i)], 'c') << "text at " << f[1] << " over code";
    }
  }
  std::cout << c.stem << ": " << exact << " of the sources' " << truth.size()
            << " texts found exactly; " << found << " texts in strings.txt\n";
  EXPECT_GE(exact, c.found);

  const e2e::CapturedRun exported =
      run(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export",
          {"-l", "map/labels.cfg", "-d", "src", "map/sections.cfg", image.string()});
  ASSERT_EQ(exported.result.exitStatus, 0) << exported.err;
  size_t written = 0;
  const std::string lines = textLines(dir / "src");
  for (const std::string_view line : e2e::splitLines(lines)) {
    written += line.find(",0\n") != std::string_view::npos ? 1 : 0;
  }
  std::cout << c.stem << ": " << written << " texts written as strings\n";
  EXPECT_EQ(written, found);
  expectRebuilt(dir / "src", image);
}

INSTANTIATE_TEST_SUITE_P(
    SharedRoms, RealImageTexts,
    ::testing::Values(RealImage{"asm-rom-bare-hello", 1}, RealImage{"asm-rom-core-hello", 1},
                      RealImage{"asm-rom-bare-tiatest", 5}, RealImage{"hucc-tutorial1", 1},
                      RealImage{"hucc-tutorial4", 0}, RealImage{"huc-scroll", 1}),
    [](const ::testing::TestParamInfo<RealImage> &param) {
      std::string name = param.param.stem;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

} // namespace
