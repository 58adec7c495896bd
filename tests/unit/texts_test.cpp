// The text finder's rules on small stretches of data: what a reference allows, what evidence a
// text nobody points at needs, control bytes and length bytes; and where code references land,
// with and without the tracer's MPRs. Each case puts its bytes at $0100 of bank 2 of a 32 KiB
// image whose bank 0 holds a short traced program and whose banks 1-3 hold no code.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bytemap.h"
#include "memorymap.h"
#include "rom.h"
#include "test_support.h"
#include "texts.h"
#include "tracer.h"

namespace tarvolex {
namespace {

constexpr int32_t kAt = 0x4100; // bank 2, offset $0100

// The program: LDA $6100 (window 3), LDA $C100,X (window 6), then a loop.
const std::vector<uint8_t> kProgram = {0xAD, 0x00, 0x61, 0xBD, 0x00, 0xC1, 0x80, 0xFE};

class Image {
public:
  explicit Image(const std::string &data, const std::vector<uint8_t> &program = kProgram) {
    std::vector<uint8_t> rom(0x8000, 0xFF);
    std::copy(program.begin(), program.end(), rom.begin());
    for (int v = 0; v < 5; ++v) {
      rom[static_cast<size_t>(0x1FF6 + 2 * v)] = 0x00;
      rom[static_cast<size_t>(0x1FF7 + 2 * v)] = 0xE0;
    }
    std::copy(data.begin(), data.end(), rom.begin() + kAt);
    initializeMemoryMap(&map_);
    loadROM(dir_.write("image.pce", rom).c_str(), &map_);
    bytes_ = std::make_unique<ByteMap>(&map_, cartridgeOwnPages(&map_));
    TraceInput input;
    input.map = &map_;
    input.entries.push_back(EntryPoint{"irq_reset", 0xE000, resetRegisters()});
    traceCode(input, *bytes_);
  }
  ~Image() { destroyMemoryMap(&map_); }
  const ByteMap &bytes() const { return *bytes_; }

private:
  test::ScratchDir dir_;
  MemoryMap map_{};
  std::unique_ptr<ByteMap> bytes_;
};

struct FinderCase {
  const char *name;
  std::string data;                            ///< at kAt
  std::vector<int> references;                 ///< offsets from kAt that something points at
  std::vector<std::pair<int, uint32_t>> texts; ///< offset from kAt and length of each found
};

void PrintTo(const FinderCase &c, std::ostream *out) { *out << c.name; }

class TextFinder : public ::testing::TestWithParam<FinderCase> {};

TEST_P(TextFinder, FindsWhatTheRulesAllow) {
  const FinderCase &c = GetParam();
  const Image image(c.data);
  std::vector<TextReference> refs;
  for (const int r : c.references) {
    refs.push_back(TextReference{kAt + r, "code 00:e000"});
  }
  std::vector<std::pair<int, uint32_t>> found;
  for (const FoundText &t : findTexts(image.bytes(), TextEncoding{}, refs)) {
    found.emplace_back(t.physical - kAt, t.length);
    EXPECT_EQ(t.references.empty(), c.references.empty()) << t.text;
  }
  EXPECT_EQ(found, c.texts);
}

// A text whose length byte stands among the first bytes of its run, after control bytes.
std::string measured() {
  const std::string text = "TIA xfer size:  %5u\n";
  return std::string("\x04 ") + static_cast<char>(text.size() + 1) + text + '\0';
}

const FinderCase g_Finder[] = {
    {"referenced_four_characters", std::string("GAME\0", 5), {0}, {{0, 4}}},
    {"referenced_three_are_too_few", std::string("BYE\0", 4), {0}, {}},
    {"referenced_without_end_code", "GAME OVER\xff", {0}, {}},
    {"referenced_mostly_control_bytes",
     std::string("\x01\x02\x03"
                 "A\x04"
                 "B\x05"
                 "C\x06"
                 "D\x07\0",
                 12),
     {0},
     {}},
    {"referenced_through_its_length_byte",
     std::string("\x0c"
                 "Hello world\0",
                 13),
     {0},
     {{1, 11}}},
    {"referenced_inside_a_run", std::string("xxxxGAME OVER\0", 14), {4}, {{4, 9}}},
    {"unreferenced_eight_characters", std::string("GAMEOVER\0", 9), {}, {{0, 8}}},
    {"unreferenced_seven_are_too_few", std::string("GAMEOVR\0", 8), {}, {}},
    {"unreferenced_one_letter_repeated", std::string("UUUUUUUUUU\0", 11), {}, {}},
    {"unreferenced_mostly_punctuation", std::string("!?.-+*!?.-+*a\0", 14), {}, {}},
    {"unreferenced_leading_controls_left_out",
     std::string("\x01\x02Hello world\0", 14),
     {},
     {{2, 11}}},
    {"unreferenced_control_bytes_inside",
     std::string("Hello\x1b"
                 "C1 world\0",
                 15),
     {},
     {{0, 14}}},
    {"unreferenced_length_byte_after_controls", measured(), {}, {{3, 20}}},
    {"two_texts_one_after_the_other",
     std::string("Hello world\0Goodbye all\0", 24),
     {},
     {{0, 11}, {12, 11}}},
};

INSTANTIATE_TEST_SUITE_P(Rules, TextFinder, ::testing::ValuesIn(g_Finder),
                         [](const ::testing::TestParamInfo<FinderCase> &param) {
                           return std::string(param.param.name);
                         });

// An operand in another window than its instruction's: in the bank the tracer saw there, or,
// without the tracer's states, in every bank without code (the I/O and RAM windows never).
TEST(CodeReferences, LandInTheBankTheWindowHeld) {
  const Image image(std::string("GAME\0", 5));
  const auto targets = [&image](const std::vector<WindowBanks> &windows) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const TextReference &r : codeReferences(image.bytes(), windows)) {
      out.emplace_back(r.target, r.by);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using Refs = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(targets({}), (Refs{{0x2100, "code 00:e000"},
                               {0x2100, "code 00:e003"},
                               {0x4100, "code 00:e000"},
                               {0x4100, "code 00:e003"},
                               {0x6100, "code 00:e000"},
                               {0x6100, "code 00:e003"}}));
  WindowBanks known{0xE000 & 0x1FFF, {}};
  known.mpr.fill(kUnknown);
  known.mpr[3] = 2;
  WindowBanks indexed{0x0003, {}};
  indexed.mpr.fill(kUnknown);
  indexed.mpr[6] = 1;
  EXPECT_EQ(targets({known, indexed}), (Refs{{0x2100, "code 00:e003"}, {0x4100, "code 00:e000"}}));
}

// Addresses loaded as immediates: into two registers one right after the other, or stored
// right after their loads into two adjacent bytes; two values for other registers are none.
TEST(CodeReferences, ImmediatePairs) {
  const std::vector<uint8_t> program = {
      0xA9, 0x00, 0x85, 0x20, 0xA9, 0x61, 0x85, 0x21, // LDA #$00 / STA <$20 / LDA #$61 / STA <$21
      0xA2, 0x10, 0xA0, 0x61,                         // LDX #$10 / LDY #$61
      0xA9, 0x20, 0x8D, 0x03, 0x02, 0xA9, 0x61, 0x85, 0x22, // LDA #$20 / STA $0203 / LDA ...
      0x80, 0xFE};
  const Image image(std::string("GAME\0", 5), program);
  std::set<std::pair<int32_t, std::string>> found;
  for (const TextReference &r : codeReferences(image.bytes(), {})) {
    if ((r.target >> 13) == 2) {
      found.emplace(r.target, r.by);
    }
  }
  EXPECT_EQ(found, (std::set<std::pair<int32_t, std::string>>{{0x4100, "code 00:e000"},
                                                              {0x4110, "code 00:e008"}}));
}

} // namespace
} // namespace tarvolex

namespace tarvolex {
namespace {

// strings.txt as the export reads it back: what the map writes gives its spans again, and each
// bad line is refused naming file and line.
TEST(StringsFile, ReadsWhatTheMapWritesAndRefusesBadLines) {
  FoundText a;
  a.physical = 0x2001;
  a.length = 9;
  a.endLength = 1;
  a.end = "00";
  a.text = "GAME OVER";
  a.references = {"code 00:e016", "table 01:c017"};
  FoundText b;
  b.physical = 0x6005;
  b.length = 3;
  b.endLength = 2;
  b.end = "fffe";
  b.text = "\\x1BAB";
  std::vector<TextSpan> spans;
  TextEncodingKind kind = TextEncodingKind::Ascii;
  ASSERT_EQ(parseStringsFile(stringsText({a, b}, "game.pce", "sjis", {0xC001, 0x4005}), "s.txt",
                             spans, kind),
            "");
  EXPECT_EQ(kind, TextEncodingKind::ShiftJis);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].physical, 0x2001);
  EXPECT_EQ(spans[0].length, 9u);
  EXPECT_EQ(spans[0].endLength, 1u);
  EXPECT_EQ(spans[1].physical, 0x6005);
  EXPECT_EQ(spans[1].endLength, 2u);

  const struct {
    const char *line;
    const char *error;
  } bad[] = {
      {"01:c001\t002001\t9", "s.txt:2: not a line of texts (BANK:ADDR, PHYSICAL, LENGTH, END, "
                             "TEXT, tab-separated)"},
      {"01:c001\t2001x\t9\t00\tx",
       "s.txt:2: the physical address \"2001x\" is not hexadecimal below 200000"},
      {"01:c001\t200000\t9\t00\tx",
       "s.txt:2: the physical address \"200000\" is not hexadecimal below 200000"},
      {"01:c001\t002001\t0\t00\tx", "s.txt:2: the length \"0\" is not 1 to 8192"},
      {"01:c001\t002001\t8193\t00\tx", "s.txt:2: the length \"8193\" is not 1 to 8192"},
      {"01:c001\t002001\t9\t0\tx", "s.txt:2: the end code \"0\" is not - or hexadecimal bytes"},
      {"01:c001\t002001\t9\tzz\tx", "s.txt:2: the end code \"zz\" is not - or hexadecimal bytes"},
  };
  for (const auto &c : bad) {
    EXPECT_EQ(
        parseStringsFile(std::string("# encoding: ascii\n") + c.line + "\n", "s.txt", spans, kind),
        c.error);
  }
  // No end code: the text's bytes alone.
  ASSERT_EQ(parseStringsFile("01:c001\t002001\t9\t-\tx\t-\r\n", "s.txt", spans, kind), "");
  EXPECT_EQ(kind, TextEncodingKind::Ascii);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].endLength, 0u);
}

} // namespace
} // namespace tarvolex
