// The text finder's rules on small stretches of data: what a reference allows, what evidence a
// text nobody points at needs, control bytes and length bytes; and where code references land,
// with and without the tracer's MPRs. Each case puts its bytes at $0100 of bank 2 of a 32 KiB
// image whose bank 0 holds a short traced program and whose banks 1-3 hold no code.

#include <gtest/gtest.h>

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
  explicit Image(const std::string &data) {
    std::vector<uint8_t> rom(0x8000, 0xFF);
    std::copy(kProgram.begin(), kProgram.end(), rom.begin());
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

} // namespace
} // namespace tarvolex
