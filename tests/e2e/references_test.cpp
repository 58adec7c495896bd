// References end to end: tarvolex-map writes references.txt, tarvolex-export writes them as
// names, and the source can then be changed. The program of tools/refprogram.h is written twice,
// the second time with bytes inserted at a point (code, text, table); its map and export, with
// the same bytes inserted at the same point of the source, must assemble with PCEAS to exactly
// the second image: the filler after the point is room that the inserted bytes take.
//
// On the real images of ../shared/roms, when they are there: the references written against
// the truth of what their source wrote as a name and as a number.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "refprogram.h"

#ifndef TARVOLEX_PCEAS
#define TARVOLEX_PCEAS ""
#endif

namespace {

namespace fs = std::filesystem;

std::string pceasPath() {
  const char *fromEnvironment = std::getenv("TARVOLEX_PCEAS");
  const std::string path =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_PCEAS;
  return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string bytesOf(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Empty when `got` is `want`; else where they first differ, to read in a failure.
std::string difference(const std::string &got, const std::string &want) {
  if (got == want) {
    return "";
  }
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) {
    ++i;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%zu bytes against %zu, first difference at $%05zx", got.size(),
                want.size(), i);
  return text;
}

class References : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = e2e::freshDir(TARVOLEX_REFERENCES_WORK_DIR,
                          std::string(info->test_suite_name()) + "." + info->name());
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(work_);
    }
  }

  e2e::CapturedRun run(const std::string &binary, const std::string &name,
                       std::vector<std::string> args) {
    return e2e::runCaptured(work_, binary, name, std::move(args));
  }

  // Maps `image` into work_/image.map; the references it wrote.
  std::string map(const std::vector<uint8_t> &image) {
    EXPECT_TRUE(e2e::writeFile(work_ / "image.pce", bytesOf(image), e2e::Parents::mustExist));
    const e2e::CapturedRun m =
        run(TARVOLEX_MAP_BINARY, "tarvolex-map", {"image.pce", "-d", "image.map"});
    EXPECT_EQ(m.result.exitStatus, 0) << m.err;
    return e2e::readFileOrEmpty(work_ / "image.map" / "references.txt");
  }

  e2e::CapturedRun exportProject(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-l", "image.map/labels.cfg", "-d", "project"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"image.map/sections.cfg", "image.pce"});
    return run(TARVOLEX_EXPORT_BINARY, "tarvolex-export", args);
  }

  // Assembles the project; its main.pce, or empty when PCEAS failed.
  std::string assemble(const std::string &pceas) {
    const e2e::CapturedRun p =
        e2e::runCaptured(work_ / "project", pceas, "pceas", {"--raw", "main.asm"});
    EXPECT_EQ(p.result.exitStatus, 0) << p.out << p.err;
    return e2e::readFileOrEmpty(work_ / "project" / "main.pce");
  }

  fs::path work_;
};

// The lines of references.txt without its comments.
std::set<std::string> referenceLines(const std::string &text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ';') {
      lines.insert(line);
    }
  }
  return lines;
}

TEST_F(References, TheMapProvesEachKindAndLeavesTheNumberAlone) {
  std::map<std::string, std::pair<int, size_t>> points;
  const std::vector<uint8_t> image = refprogram::program({}, &points);
  const std::set<std::string> lines = referenceLines(map(image));
  // Bank 1 is listed at $4000: nothing runs there, the code reads it through $c000 and $6000.
  for (const char *expected : {
           "00:e00e imm_bank 01:4000", // LDA #bank(text1) before TAM
           "00:e018 abs ff:0000",      // STA $0000: the VDC's address register
           "00:e01b abs ff:0000",      // LDA $0000: its status register
           "00:e01e abs f8:2240",      // STZ $2240
           "00:e021 abs 01:601e",      // TII font (through $6000) ...
           "00:e023 abs f8:2300",      // ... to RAM
           "00:e028 imm_lo 01:c000",   // LDA #<text1 / STA <$20 / LDA #>text1 / STA <$21
           "00:e02a zp f8:2020",       "00:e02c imm_hi 01:c000",
           "00:e033 imm_lo 01:c00c", // LDX #<text2 / LDA #>text2 / JSR print
           "00:e035 imm_hi 01:c00c",
           "00:e03c abs 01:c016",    // LDA ptrs,X
           "00:e041 abs 01:c017",    // LDA ptrs+1,X
           "00:e04b abs 01:c01a",    // LDA widths,Y
           "00:e05d imm_lo 01:601e", // the far pointer: low, high, bank
           "00:e061 imm_hi 01:601e",   "00:e065 imm_bank 01:601e",
           "01:4016 dw 01:c000", // the table of pointers
           "01:4018 dw 01:c00c",
           "00:e08b dw 00:e091", // the jump table
           "00:fffe dw 00:e000", // the reset vector
       }) {
    EXPECT_EQ(lines.count(expected), 1u) << expected << " missing from\n" << map(image);
  }
  // LDX #$03 / LDA #$c0 / JSR arith: a number, though $c003 lies in text1.
  for (const std::string &line : lines) {
    EXPECT_FALSE(line.starts_with("00:e056 ") || line.starts_with("00:e058 ")) << line;
  }
}

// A pointer built in a routine that two callers reach with window 3 holding two banks, then
// read through the pointer after the routine maps a bank there itself: the bank where it is
// read is what the pointer means. Where the reads of one pointer value see two banks, neither
// is proven, even though every path that builds the pointer has bank 1 in the window.
struct PointerUseCase {
  const char *name;
  std::vector<uint8_t> callers; ///< bank 0 from $e000
  std::vector<uint8_t> build;   ///< from $e020
  const char *expected;         ///< "" where no reference may be written
};

void PrintTo(const PointerUseCase &c, std::ostream *out) { *out << c.name; }

class ReferencesPointerUse : public References,
                             public ::testing::WithParamInterface<PointerUseCase> {};

TEST_P(ReferencesPointerUse, TheBankIsTheOneWhereThePointerIsRead) {
  const PointerUseCase &c = GetParam();
  std::vector<uint8_t> image(0x8000, 0xFF);
  std::copy(c.callers.begin(), c.callers.end(), image.begin());
  std::copy(c.build.begin(), c.build.end(), image.begin() + 0x20);
  image[0x0100] = 0x40; // RTI at $e100 for the interrupts
  for (size_t v = 0; v < 5; ++v) {
    image[0x1FF6 + 2 * v] = 0x00;
    image[0x1FF7 + 2 * v] = v == 4 ? 0xE0 : 0xE1; // the reset vector: $e000
  }
  const std::string text = map(image);
  const std::set<std::string> lines = referenceLines(text);
  for (const char *at : {"00:e021 ", "00:e025 "}) {
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [at](const std::string &l) { return l.starts_with(at); });
    if (*c.expected == '\0') {
      EXPECT_EQ(it, lines.end()) << *it;
    } else {
      ASSERT_NE(it, lines.end()) << at << "missing from\n" << text;
      EXPECT_EQ(it->substr(it->find(' ', 9) + 1), c.expected) << *it;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReferencesPointerUse,
    ::testing::Values(
        PointerUseCase{"mapped_before_the_read",
                       {
                           0xA9, 0x01, 0x53, 0x08, // e000 LDA #1, TAM #3
                           0x20, 0x20, 0xE0,       // e004 JSR build
                           0xA9, 0x03, 0x53, 0x08, // e007 LDA #3, TAM #3
                           0x20, 0x20, 0xE0,       // e00b JSR build
                           0x4C, 0x0E, 0xE0,       // e00e JMP *
                       },
                       {
                           0xA9, 0x10, 0x85, 0x20, // e020 build: LDA #$10, STA <$20
                           0xA9, 0x60, 0x85, 0x21, // e024 LDA #$60, STA <$21
                           0xA9, 0x02, 0x53, 0x08, // e028 LDA #2, TAM #3
                           0xB2, 0x20,             // e02c LDA [$20]
                           0x60,                   // e02e RTS
                       },
                       "02:6010"},
        PointerUseCase{"two_banks_where_read",
                       {
                           0xA9, 0x01, 0x53, 0x08, // e000 LDA #1, TAM #3
                           0xA2, 0x01,             // e004 LDX #1
                           0x20, 0x20, 0xE0,       // e006 JSR build
                           0xA2, 0x02,             // e009 LDX #2
                           0x20, 0x20, 0xE0,       // e00b JSR build
                           0x4C, 0x0E, 0xE0,       // e00e JMP *
                       },
                       {
                           0xA9, 0x10, 0x85, 0x20, // e020 build: LDA #$10, STA <$20
                           0xA9, 0x60, 0x85, 0x21, // e024 LDA #$60, STA <$21
                           0x8A, 0x53, 0x08,       // e028 TXA, TAM #3
                           0xB2, 0x20,             // e02b LDA [$20]
                           0x60,                   // e02d RTS
                       },
                       ""}),
    [](const ::testing::TestParamInfo<PointerUseCase> &p) { return std::string(p.param.name); });

// The high byte of a pointer stored to zero page is still in A at the call after it, beside
// X holding what would make it an instruction's address: the stored pointer is what the
// byte is, and the registers at the call are no second pair that takes it away.
TEST_F(References, AStoredPointerKeepsItsHalvesFromTheCallAfterIt) {
  std::vector<uint8_t> image(0x8000, 0xFF);
  const std::vector<uint8_t> program = {
      0xA9, 0x10, 0x85, 0x20, // e000 LDA #$10, STA <$20
      0xA9, 0xE0, 0x85, 0x21, // e004 LDA #$e0, STA <$21
      0xA2, 0x04,             // e008 LDX #$04
      0x20, 0x20, 0xE0,       // e00a JSR $e020
      0x4C, 0x0D, 0xE0,       // e00d JMP *
      0xEA,                   // e010 (the byte pointed at)
  };
  std::copy(program.begin(), program.end(), image.begin());
  image[0x20] = 0xB2; // e020 LDA [$20], RTS
  image[0x21] = 0x20;
  image[0x22] = 0x60;
  image[0x0100] = 0x40;
  for (size_t v = 0; v < 5; ++v) {
    image[0x1FF6 + 2 * v] = 0x00;
    image[0x1FF7 + 2 * v] = v == 4 ? 0xE0 : 0xE1;
  }
  const std::string text = map(image);
  const std::set<std::string> lines = referenceLines(text);
  EXPECT_EQ(lines.count("00:e001 imm_lo 00:e010"), 1u) << text;
  EXPECT_EQ(lines.count("00:e005 imm_hi 00:e010"), 1u) << text;
  EXPECT_EQ(lines.count("00:e009 imm_lo 00:e004"), 0u) << text;
}

// Inserting bytes into the exported source moves everything the references name.
struct InsertCase {
  const char *name;
  const char *point;
  std::vector<uint8_t> bytes;
};

class ReferencesInsert : public References, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(ReferencesInsert, TheEditedSourceAssemblesToTheProgramWrittenWithTheBytes) {
  const std::string pceas = pceasPath();
  if (pceas.empty()) {
    GTEST_SKIP() << "no PCEAS: set TARVOLEX_PCEAS or configure with ../shared present";
  }
  const InsertCase &c = GetParam();
  std::map<std::string, std::pair<int, size_t>> points;
  const std::vector<uint8_t> first = refprogram::program({}, &points);
  const std::vector<uint8_t> second = refprogram::program({c.point, c.bytes});
  ASSERT_NE(first, second);
  map(first);
  // A label on the first byte after the point, so that the test finds the place in the source.
  const auto [bank, offset] = points.at(c.point);
  // The map's own label there is renamed; without one, a label is added.
  char physical[32];
  std::snprintf(physical, sizeof physical, "\nphysical = %x\n",
                static_cast<unsigned>(bank * 0x2000 + offset));
  const fs::path labelsFile = work_ / "image.map" / "labels.cfg";
  std::string labels = e2e::readFileOrEmpty(labelsFile);
  if (const size_t at = labels.find(physical); at != std::string::npos) {
    const size_t open = labels.rfind('[', at);
    labels.replace(open, at - open, "[insert_here]");
  } else {
    char label[128];
    std::snprintf(label, sizeof label, "[insert_here]%slogical = %04x\n", physical,
                  static_cast<unsigned>((bank == 0 ? 0xE000 : 0x4000) + offset));
    labels += label;
  }
  ASSERT_TRUE(e2e::writeFile(labelsFile, labels, e2e::Parents::mustExist));
  const e2e::CapturedRun exported = exportProject();
  ASSERT_EQ(exported.result.exitStatus, 0) << exported.err;
  ASSERT_EQ(difference(assemble(pceas), bytesOf(first)), "")
      << "the export alone must rebuild the image";

  const fs::path bankFile = work_ / "project" / (bank == 0 ? "bank_00.asm" : "bank_01.asm");
  std::vector<std::string> lines;
  {
    std::istringstream in(e2e::readFileOrEmpty(bankFile));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
  }
  size_t at = 0;
  while (at < lines.size() && lines[at] != "insert_here:") {
    ++at;
  }
  ASSERT_LT(at, lines.size()) << "no label line insert_here in " << bankFile;
  std::string row = "    .db ";
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%s$%02x", i == 0 ? "" : ",", c.bytes[i]);
    row += b;
  }
  // Before the label: it names the first byte that moves.
  lines.insert(lines.begin() + static_cast<long>(at), row);
  std::string text;
  for (const std::string &line : lines) {
    text += line + "\n";
  }
  ASSERT_TRUE(e2e::writeFile(bankFile, text, e2e::Parents::mustExist));
  EXPECT_EQ(difference(assemble(pceas), bytesOf(second)), "");
}

INSTANTIATE_TEST_SUITE_P(Points, ReferencesInsert,
                         ::testing::Values(InsertCase{"code", "code", {0xEA, 0xEA, 0xEA}},
                                           InsertCase{"text", "text", {'L', 'L', 'L', 'L'}},
                                           InsertCase{"table", "table", {0x00, 0x00}}),
                         [](const ::testing::TestParamInfo<InsertCase> &p) {
                           return std::string(p.param.name);
                         });

// A user's line that is wrong: one error naming the file and its line, no project.
struct BadLine {
  const char *name;
  const char *line;
  const char *message; ///< what the error says after "references.txt:N: "
};

class ReferencesBadLine : public References, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ReferencesBadLine, IsAnErrorNamingFileAndLineAndNothingIsWritten) {
  const BadLine &c = GetParam();
  map(refprogram::program({}));
  const fs::path file = work_ / "image.map" / "references.txt";
  const std::string text = e2e::readFileOrEmpty(file);
  int lines = 0;
  for (const char ch : text) {
    lines += ch == '\n' ? 1 : 0;
  }
  ASSERT_TRUE(e2e::writeFile(file, text + c.line + "\n", e2e::Parents::mustExist));
  const e2e::CapturedRun exported = exportProject();
  EXPECT_EQ(exported.result.exitStatus, 1);
  const std::string expected =
      "image.map/references.txt:" + std::to_string(lines + 1) + ": " + c.message;
  EXPECT_NE(exported.err.find(expected), std::string::npos) << exported.err;
  EXPECT_FALSE(fs::exists(work_ / "project"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReferencesBadLine,
    ::testing::Values(
        BadLine{"two_words", "00:e02c imm_lo", "expected WHERE KIND TARGET, three words"},
        BadLine{"no_address", "00-e02c imm_lo 01:c000",
                "'00-e02c' is not bank:address in hexadecimal"},
        BadLine{"unknown_kind", "00:e02c imm_mid 01:c000", "'imm_mid' is no kind"},
        BadLine{"bank_outside", "02:4000 dw 01:c000", "bank 02 is not in the image"},
        BadLine{"target_outside", "00:e02c imm_lo 40:c000", "target bank 40 is none of"},
        BadLine{"claimed_twice", "00:e02c imm_lo 01:c000", "this byte has a reference already"},
        BadLine{"bytes_differ", "01:4000 dw 01:c000", "the image holds $48 there"},
        BadLine{"opcode", "00:e027 imm_lo 01:c0a9", "the byte is an instruction's opcode"},
        BadLine{"wrong_operand", "00:e025 abs 00:0010", "the byte is no operand that abs"}),
    [](const ::testing::TestParamInfo<BadLine> &p) { return std::string(p.param.name); });

// The references file is read beside the label file: its error still comes first and alone
// when the label file is bad too, and with a good references file the label file's errors
// come as they do without one.
TEST_F(References, ItsErrorComesAloneBeforeWhatTheLabelFileSays) {
  map(refprogram::program({}));
  const fs::path refs = work_ / "image.map" / "references.txt";
  const std::string good = e2e::readFileOrEmpty(refs);
  fs::remove(work_ / "image.map" / "labels.cfg");
  fs::remove(refs);
  const e2e::CapturedRun alone = exportProject();
  EXPECT_EQ(alone.result.exitStatus, 1);
  EXPECT_NE(alone.err.find("while loading labels"), std::string::npos) << alone.err;

  ASSERT_TRUE(e2e::writeFile(refs, good, e2e::Parents::mustExist));
  const e2e::CapturedRun withGood = exportProject();
  EXPECT_EQ(withGood.result.exitStatus, 1);
  EXPECT_EQ(withGood.err, alone.err);

  ASSERT_TRUE(e2e::writeFile(refs, good + "00:e02c imm_lo\n", e2e::Parents::mustExist));
  const e2e::CapturedRun withBad = exportProject();
  EXPECT_EQ(withBad.result.exitStatus, 1);
  EXPECT_NE(withBad.err.find("expected WHERE KIND TARGET, three words"), std::string::npos)
      << withBad.err;
  EXPECT_EQ(std::count(withBad.err.begin(), withBad.err.end(), '\n'), 1) << withBad.err;
  EXPECT_FALSE(fs::exists(work_ / "project"));
}

// A corrected line is taken: a reference added by hand comes out as a name.
TEST_F(References, ALineAddedByHandIsWrittenAsAName) {
  const std::string pceas = pceasPath();
  if (pceas.empty()) {
    GTEST_SKIP() << "no PCEAS";
  }
  const std::vector<uint8_t> image = refprogram::program({});
  map(image);
  // The number handed to arithmetic, named by the user after all.
  std::ofstream(work_ / "image.map" / "references.txt", std::ios::app)
      << "00:e056 imm_lo 01:c003\n00:e058 imm_hi 01:c003 ; by hand\n";
  ASSERT_EQ(exportProject().result.exitStatus, 0);
  const std::string source = e2e::readFileOrEmpty(work_ / "project" / "bank_00.asm");
  EXPECT_NE(source.find("LDX     #low(data_01_4003-$4000+$c000)"), std::string::npos) << source;
  EXPECT_EQ(difference(assemble(pceas), bytesOf(image)), "");
}

// The hardware by the register the instruction reaches (a read and a write register share
// $0000), RAM as zp_XX/ram_XXXX unless the label file names it, each in its group of
// equates.asm; the project still assembles to the image.
TEST_F(References, NamesTheHardwareAndTheRamTheUsersWay) {
  const std::string pceas = pceasPath();
  if (pceas.empty()) {
    GTEST_SKIP() << "no PCEAS";
  }
  const std::vector<uint8_t> image = refprogram::program({});
  map(image);
  std::ofstream(work_ / "image.map" / "labels.cfg", std::ios::app)
      << "[score]\nphysical = 1f0240\nlogical = 2240\n";
  ASSERT_EQ(exportProject().result.exitStatus, 0);
  const std::string source = e2e::readFileOrEmpty(work_ / "project" / "bank_00.asm");
  const std::string equates = e2e::readFileOrEmpty(work_ / "project" / "equates.asm");
  for (const char *line : {"          STA     VDC_AR_0000\n", "          LDA     VDC_SR_0000\n",
                           "          STZ     score\n", "          STA     <zp_20\n",
                           "          LDA     [zp_20], Y\n", "          STA     ram_2200\n",
                           "          TII     data_01_401e-$4000+$6000, ram_2300, $0010\n"}) {
    EXPECT_NE(source.find(line), std::string::npos) << line << " not in\n" << source;
  }
  for (const char *line :
       {"; Video display controller (HuC6270): $0000-$0003, seen again every 4 bytes up to $03ff\n"
        "VDC_AR_0000 = $0000\nVDC_SR_0000 = $0000\n",
        "\nscore = $2240\n", "; Zero-page variables the code reads or writes\nzp_20 = $2020\n"}) {
    EXPECT_NE(equates.find(line), std::string::npos) << line << " not in\n" << equates;
  }
  EXPECT_EQ(equates.find("ram_2240"), std::string::npos) << equates;
  EXPECT_EQ(difference(assemble(pceas), bytesOf(image)), "");
}

// The real images: of the references their source wrote as names (kinds abs, imm_lo/imm_hi,
// dw, db_lo/db_hi, in what the map found as code, or as data for the data kinds), how many the
// map wrote with the right target; of the map's references into the image that stand where the
// source wrote a name or a number, how many point where the source's name did. Each image
// keeps at least the figures measured when these were written. Each is also exported with
// its references and assembled back.
struct SharedImage {
  const char *stem;
  double found; ///< % at least
  double right; ///< % at least
};

struct Truth {
  std::map<uint32_t, std::pair<std::string, uint32_t>> refs; ///< position -> kind, target
  std::set<uint32_t> numbers;
};

Truth readTruth(const fs::path &stem) {
  Truth t;
  std::istringstream refs(e2e::readFileOrEmpty(stem.string() + ".refs.txt"));
  for (std::string line; std::getline(refs, line);) {
    std::istringstream words(line);
    std::string at, kind, target;
    if (words >> at >> kind >> target) {
      t.refs[static_cast<uint32_t>(std::stoul(at, nullptr, 16))] = {
          kind, static_cast<uint32_t>(std::stoul(target, nullptr, 16))};
    }
  }
  std::istringstream numbers(e2e::readFileOrEmpty(stem.string() + ".numbers.txt"));
  for (std::string line; std::getline(numbers, line);) {
    std::istringstream words(line);
    std::string at;
    if (words >> at) {
      t.numbers.insert(static_cast<uint32_t>(std::stoul(at, nullptr, 16)));
    }
  }
  return t;
}

class ReferencesShared : public References, public ::testing::WithParamInterface<SharedImage> {};

TEST_P(ReferencesShared, NamesWhatItsSourceNamedAndAssemblesBack) {
  const fs::path roms = fs::path(TARVOLEX_SHARED_DIR) / "roms";
  const fs::path stem = roms / GetParam().stem;
  if (!fs::exists(stem.string() + ".pce")) {
    GTEST_SKIP() << "no " << stem.string() << ".pce";
  }
  const std::string image = e2e::readFileOrEmpty(stem.string() + ".pce");
  const std::string text = map(std::vector<uint8_t>(image.begin(), image.end()));
  // With every reference a name, the project still assembles to the image.
  if (const std::string pceas = pceasPath(); !pceas.empty()) {
    const e2e::CapturedRun exported = exportProject();
    ASSERT_EQ(exported.result.exitStatus, 0) << exported.err;
    EXPECT_EQ(difference(assemble(pceas), image), "");
  }
  if (!fs::exists(stem.string() + ".refs.txt")) {
    return; // no source's names to compare with
  }
  const Truth truth = readTruth(stem);
  // Which bytes the map made code.
  std::vector<bool> code(image.size(), false);
  {
    std::istringstream in(e2e::readFileOrEmpty(work_ / "image.map" / "sections.cfg"));
    std::map<std::string, std::string> keys;
    const auto section = [&] {
      if (keys["type"] == "code") {
        const size_t start = std::stoul(keys["bank"], nullptr, 16) * 0x2000 +
                             (std::stoul(keys["org"], nullptr, 16) & 0x1FFF);
        for (size_t i = 0; i < std::stoul(keys["size"], nullptr, 16); ++i) {
          if (start + i < code.size()) {
            code[start + i] = true;
          }
        }
      }
      keys.clear();
    };
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("[")) {
        section();
      } else if (const size_t eq = line.find(" = "); eq != std::string::npos) {
        keys[line.substr(0, eq)] = line.substr(eq + 3);
      }
    }
    section();
  }
  // The map's references into the image: position of the byte -> target.
  std::map<uint32_t, uint32_t> mine;
  std::set<uint32_t> mineData; // of those, data words and bytes
  for (const std::string &line : referenceLines(text)) {
    unsigned bank = 0, address = 0, tbank = 0, taddress = 0;
    char kind[16];
    if (std::sscanf(line.c_str(), "%x:%x %15s %x:%x", &bank, &address, kind, &tbank, &taddress) ==
            5 &&
        tbank < 0xF8 && std::string(kind).find("bank") == std::string::npos &&
        std::string(kind) != "zp") {
      mine[bank * 0x2000 + (address & 0x1FFF)] = tbank * 0x2000 + (taddress & 0x1FFF);
      if (kind[0] == 'd') {
        mineData.insert(bank * 0x2000 + (address & 0x1FFF));
      }
    }
  }
  const auto isData = [](const std::string &kind) { return kind[0] == 'd'; };
  int total = 0, found = 0;
  for (const auto &[at, ref] : truth.refs) {
    const auto &[kind, target] = ref;
    if (kind != "abs" && kind != "imm_lo" && kind != "imm_hi" && kind != "dw" && kind != "db_lo" &&
        kind != "db_hi") {
      continue;
    }
    if (at >= code.size() || code[at] == isData(kind)) {
      continue;
    }
    ++total;
    // The truth names an instruction by its first byte; the map names the operand's.
    bool hit = false;
    for (uint32_t o = isData(kind) ? 0 : 1; o <= (isData(kind) ? 0u : 3u); ++o) {
      const auto it = mine.find(at + o);
      hit = hit || (it != mine.end() && it->second == target);
    }
    found += hit ? 1 : 0;
  }
  int named = 0, right = 0;
  for (const auto &[at, target] : mine) {
    const bool data = mineData.count(at) != 0;
    for (uint32_t o = data ? 0 : 1; o <= (data ? 0u : 3u) && o <= at; ++o) {
      if (const auto it = truth.refs.find(at - o); it != truth.refs.end()) {
        const std::string &kind = it->second.first;
        if (kind == "imm_bank" || kind == "other") {
          break; // bank and page expressions: not counted
        }
        ++named;
        right += it->second.second == target ? 1 : 0;
        break;
      }
      if (truth.numbers.count(at - o) != 0) {
        ++named;
        break;
      }
    }
  }
  const double foundPercent = total == 0 ? 100.0 : 100.0 * found / total;
  const double rightPercent = named == 0 ? 100.0 : 100.0 * right / named;
  std::printf("%s: references found %d of %d (%.1f %%), names right %d of %d (%.1f %%)\n",
              GetParam().stem, found, total, foundPercent, right, named, rightPercent);
  RecordProperty("found_percent", std::to_string(foundPercent));
  RecordProperty("right_percent", std::to_string(rightPercent));
  EXPECT_GE(foundPercent, GetParam().found);
  EXPECT_GE(rightPercent, GetParam().right);
}

INSTANTIATE_TEST_SUITE_P(Images, ReferencesShared,
                         // The hellos' font pointer: its bank is passed in Y to a routine that
                         // maps it on one arm of a branch on the pointer, so where the pointer
                         // is read the window is not known. huc-scroll: bank 3's pointers into
                         // data banks are handed over in registers, their banks kept in RAM.
                         ::testing::Values(SharedImage{"asm-rom-bare-hello", 90, 100},
                                           SharedImage{"asm-rom-core-hello", 91, 100},
                                           SharedImage{"asm-rom-bare-tiatest", 98, 100},
                                           SharedImage{"hucc-tutorial1", 100, 100},
                                           SharedImage{"hucc-tutorial4", 100, 100},
                                           SharedImage{"huc-scroll", 40, 100}, SharedImage{"cc65-hello", 0, 0}),
                         [](const ::testing::TestParamInfo<SharedImage> &p) {
                           std::string name = p.param.stem;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

} // namespace
