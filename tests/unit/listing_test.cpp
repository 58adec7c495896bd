// The listing of code sections: instruction lines, label lines, targets by name.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "processor_fixture.h"

namespace {

using namespace tarvolex;
using test::hex;
using test::line;
using test::listWithProcessCode;
using test::makeSection;
using test::MemoryStream;

using Listing = test::Processor;

// ---------------------------------------------------------------------------------------------
// The boot section: both passes over a small program.

TEST_F(Listing, BootSection) {
  poke(0, {0x78, 0xA9, 0xFF, 0x53, 0x80, 0x8D, 0x00, 0x22, 0x0A, 0x9F, 0x04, 0xFD, 0x73, 0x00, 0x20,
           0x00, 0x22, 0x00, 0x01, 0xF0, 0xF4, 0x20, 0x00, 0xE0, 0x4C, 0x00, 0xC0, 0x0B, 0x60});
  poke(29, {0xEA, 0xEA, 0x60}); // after the RTS: never scanned
  Section boot = makeSection(code, "boot", 0, 0xE000, 0, 3);
  ASSERT_EQ(add("boot", 0xE000, 0), 1); // the run adds every section name first

  MemoryStream out;
  ASSERT_EQ(extract(boot, out.get()), 1);
  EXPECT_EQ(stdout_, "\nboot:\n"
                     "e009 short jump to e009 (00000009)\n"
                     "e013 short jump to e009 (00000009)\n"
                     "e015 long jump to e000 (00000000) \n"
                     "e018 long jump to c000 (ffffffff) \n");
  EXPECT_EQ(boot.size, 29);
  EXPECT_EQ(labels(), (std::vector<Held>{
                          {"boot", 0xE000, 0}, {"le009_03", 0xE009, 9}, {"lc000_03", 0xC000, -1}}));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(processor_.processed, 0u);
  EXPECT_TRUE(errors().empty());

  resetSectionProcessor(&map_, out.get(), &boot, &processor_);
  std::vector<int> returns;
  while (processor_.processed < static_cast<uint64_t>(boot.size)) {
    returns.push_back(processOpcode(&processor_));
  }
  EXPECT_EQ(processor_.processed, 29u);
  EXPECT_EQ(returns, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(out.text(), "boot:\n" + line("SEI ", "") + line("LDA ", "#$ff") + line("TAM ", "#$07") +
                            line("STA ", "$2200") + line("ASL ", "A") + "le009_03:\n" +
                            line("BBS1", "<$04, le009_03") + line("TII ", "$2000, $2200, $0100") +
                            line("BEQ ", "le009_03") + line("JSR ", "boot") +
                            line("JMP ", "lc000_03") + line(".db ", "$0b") + line("RTS ", ""));
}

// ---------------------------------------------------------------------------------------------
// Operand text of single instructions, at logical 0xE000 (physical 0), no label anywhere.

TEST_F(Listing, OperandText) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string expected;
    int returns;
  };
  const Case cases[] = {
      {{0x0B}, line(".db ", "$0b"), 0},
      {{0xFC}, line(".db ", "$fc"), 0},
      {{0x53, 0x80}, line("TAM ", "#$07"), 0},
      {{0x53, 0x01}, line("TAM ", "#$00"), 0},
      {{0x53, 0x06}, line("TAM ", "#$01"), 0}, // lowest set bit
      {{0x53, 0x00}, line("TAM ", "#$08"), 0},
      {{0x43, 0x04}, line("TMA ", "#$02"), 0},
      {{0xA9, 0x80}, line("LDA ", "#$80"), 0}, // other immediates are shown as they are
      {{0xAD, 0x34, 0x12}, line("LDA ", "$1234"), 0},
      {{0xBD, 0x34, 0x12}, line("LDA ", "$1234, X"), 0},
      {{0xB9, 0x34, 0x12}, line("LDA ", "$1234, Y"), 0},
      {{0xB1, 0x12}, line("LDA ", "[$12], Y"), 0},
      {{0xA1, 0x12}, line("LDA ", "[$12, X]"), 0},
      {{0xB2, 0x12}, line("LDA ", "[$12]"), 0},
      {{0x36, 0x12}, line("ROL ", "<$12, X"), 0},
      {{0x96, 0x12}, line("STX ", "<$12, Y"), 0},
      {{0x83, 0x01, 0x34}, line("TST ", "#$01, <$34"), 0},
      {{0xA3, 0x01, 0x34}, line("TST ", "#$01, <$34, X"), 0},
      {{0x93, 0x01, 0x34, 0x12}, line("TST ", "#$01, $1234"), 0},
      {{0xB3, 0x01, 0x34, 0x12}, line("TST ", "#$01, $1234, X"), 0},
      {{0x6C, 0x34, 0x12}, line("JMP ", "[$1234]"), 0},
      {{0x7C, 0x34, 0x12}, line("JMP ", "[$1234, X]"), 0},
      {{0x73, 0x00, 0x20, 0x00, 0x22, 0x00, 0x01}, line("TII ", "$2000, $2200, $0100"), 0},
      {{0xF3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, line("TAI ", "$0201, $0403, $0605"), 0},
      {{0x0A}, line("ASL ", "A"), 0},
      {{0x1A}, line("INC ", "A"), 0},
      {{0xEA}, line("NOP ", ""), 0},
      {{0x00}, line("BRK ", ""), 0},
      {{0x40}, line("RTI ", ""), 1},
      {{0x60}, line("RTS ", ""), 1},
      // Targets without a label are written as their logical address.
      {{0x0F, 0x12, 0x05}, line("BBR0", "<$12, $e008"), 0},
      {{0xFF, 0x12, 0xFD}, line("BBS7", "<$12, $e000"), 0},
      {{0x80, 0xFE}, line("BRA ", "$e000"), 0},
      {{0x44, 0x80}, line("BSR ", "$df82"), 0},
      {{0x20, 0x34, 0x12}, line("JSR ", "$1234"), 0},
      {{0x4C, 0x10, 0xE0}, line("JMP ", "$e010"), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    poke(0, std::vector<uint8_t>(8, 0xEE));
    poke(0, c.bytes);
    Section s = makeSection(code, "s", 0, 0xE000, static_cast<int64_t>(c.bytes.size()), 1);
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &s, &processor_);
    EXPECT_EQ(processOpcode(&processor_), c.returns);
    EXPECT_EQ(processor_.processed, c.bytes.size());
    EXPECT_EQ(out.text(), c.expected);
  }
}

TEST_F(Listing, BitBranchTargetByName) {
  poke(0, {0x0F, 0x12, 0x05});
  Section s = makeSection(code, "bb", 0, 0xE000, 3, 3);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nbb:\ne000 short jump to e008 (00000008)\n");
  EXPECT_EQ(disassemble(s), "bb:\n" + line("BBR0", "<$12, le008_03"));
}

TEST_F(Listing, LabelLinesOnlyAtInstructionStarts) {
  poke(0, {0xA9, 0xFF, 0xEA});
  ASSERT_EQ(add("nophys", 0xE000, -1), 1);
  ASSERT_EQ(add("start", 0xE000, 0), 1);
  ASSERT_EQ(add("inside", 0xE001, 1), 1);
  ASSERT_EQ(add("next", 0xE002, 2), 1);
  Section s = makeSection(code, "s", 0, 0xE000, 3, 1);
  EXPECT_EQ(disassemble(s), "start:\n" + line("LDA ", "#$ff") + "next:\n" + line("NOP ", ""));
}

// A target in the 8 KiB window of the next instruction is looked up by physical address in the
// page of the instruction's first byte, even when the instruction crosses into the next page.
TEST_F(Listing, TargetLookupAcrossAPageBoundary) {
  // JSR at logical 0xDFFE (physical 0x3FFE, bank 1) to 0xE010: the pass sees another window.
  poke(0x3FFE, {0x20, 0x10, 0xE0});
  Section jsr = makeSection(code, "x", 1, 0xDFFE, 3, 1);
  MemoryStream out;
  ASSERT_EQ(extract(jsr, out.get()), 1);
  EXPECT_EQ(stdout_, "\nx:\ndffe long jump to e010 (ffffffff) \n");
  EXPECT_EQ(disassemble(jsr), "x:\n" + line("JSR ", "$e010"));
  ASSERT_EQ(add("here", 0x1234, 0x2010), 1); // (0x3FFE & ~0x1FFF) | 0x0010
  EXPECT_EQ(disassemble(jsr), "x:\n" + line("JSR ", "here"));

  // BRA at logical 0xDFFE (physical 0x5FFE, bank 2) by +0x10: the pass takes the plain sum.
  poke(0x5FFE, {0x80, 0x10});
  Section bra = makeSection(code, "y", 2, 0xDFFE, 2, 2);
  ASSERT_EQ(extract(bra, out.get()), 1);
  EXPECT_EQ(stdout_, "\ny:\ndffe short jump to e010 (00006010)\n");
  EXPECT_EQ(disassemble(bra), "y:\n" + line("BRA ", "$e010"));
}

TEST_F(Listing, OtherWindowTargetTakesTheOldestLogicalLabel) {
  poke(0, {0x4C, 0x00, 0xC0});
  Section s = makeSection(code, "s", 0, 0xE000, 3, 1);
  EXPECT_EQ(disassemble(s), line("JMP ", "$c000"));
  ASSERT_EQ(add("first", 0xC000, 0x40000), 1);
  ASSERT_EQ(add("second", 0xC000, -1), 1);
  ASSERT_EQ(add("samephys", 0x1234, 0x0000), 1); // physical 0 names the JMP itself
  EXPECT_EQ(disassemble(s), "samephys:\n" + line("JMP ", "first"));
}

// ---------------------------------------------------------------------------------------------
// Every opcode with the operand bytes 12 34 56 78 9a bc at logical 0xE000, no label anywhere,
// against the listing kept beside this file: "<opcode> <size> "<instruction line>"".

TEST_F(Listing, AllOpcodesMatchTheListing) {
#ifndef TARVOLEX_UNIT_DATA_DIR
  FAIL() << "TARVOLEX_UNIT_DATA_DIR must name the directory of opcode_listing.txt";
#else
  std::ifstream listing(TARVOLEX_UNIT_DATA_DIR "/opcode_listing.txt");
  ASSERT_TRUE(listing) << TARVOLEX_UNIT_DATA_DIR "/opcode_listing.txt cannot be read";
  std::vector<std::string> expected;
  for (std::string row; std::getline(listing, row);) {
    expected.push_back(row);
  }
  ASSERT_EQ(expected.size(), 256u);

  for (int op = 0; op < 256; ++op) {
    poke(0, {static_cast<uint8_t>(op), 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    Section s = makeSection(code, "s", 0, 0xE000, 1, 1);
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &s, &processor_);
    processOpcode(&processor_);
    std::string text = out.text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    char head[16];
    std::snprintf(head, sizeof(head), "%02x %u ", static_cast<unsigned>(op),
                  static_cast<unsigned>(processor_.processed));
    EXPECT_EQ(head + ("\"" + text + "\""), expected[static_cast<size_t>(op)]);
  }
#endif
}

TEST_F(Listing, LongNamesAreWrittenWhole) {
  // Label lines and targets of every name length around the ones the listing treats apart.
  const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 66, 200, 5000};
  uint64_t at = 0x2000; // bank 1, seen at 0xC000
  for (const size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    name[0] = 'a';
    name[length - 1] = 'z';
    const auto logical = static_cast<uint16_t>(0xC000 + (at & 0x1FFF));
    // BRA to itself, then JSR to it from another window (by its logical address).
    poke(at, {0x80, 0xFE, 0x20, static_cast<uint8_t>(logical & 0xFF),
              static_cast<uint8_t>(logical >> 8)});
    ASSERT_EQ(add(name.c_str(), logical, static_cast<int32_t>(at)), 1);
    Section s = makeSection(code, "unused", 1, logical, 2, 1);
    EXPECT_EQ(disassemble(s), name + ":\n" + line("BRA ", name));
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &s, &processor_);
    ASSERT_EQ(processCode(&processor_, false), 1);
    EXPECT_EQ(out.text(), name + ":\n" + line("BRA ", name));

    poke(0x40000, {0x20, static_cast<uint8_t>(logical & 0xFF), static_cast<uint8_t>(logical >> 8)});
    Section far = makeSection(code, "far", 0x20, 0x4000, 3, 2);
    EXPECT_EQ(disassemble(far), line("JSR ", name));
    at += 0x10;
  }
}

TEST_F(Listing, AListingAcrossPagesReadsTheNextPageWhereverItLies) {
  // As above, page 0 shows block page 5 and page 1 block page 9. A section that starts in the
  // last 7 bytes of page 0 goes on with block page 9, whatever block page 6 holds.
  mapPage(&map_, 0, MEMORY_ROM, 5 * kPageSize);
  mapPage(&map_, 1, MEMORY_ROM, 9 * kPageSize);
  std::vector<uint8_t> &rom = map_.memory[MEMORY_ROM].data;
  for (uint32_t i = 0; i < 8; ++i) {
    rom[6 * kPageSize + i] = 0x40; // RTI
  }
  rom[9 * kPageSize] = 0xA9; // LDA #$42, RTS
  rom[9 * kPageSize + 1] = 0x42;
  rom[9 * kPageSize + 2] = 0x60;
  for (uint64_t at = 0x1FF8; at <= 0x1FFF; ++at) {
    SCOPED_TRACE(at);
    std::string nops;
    for (uint64_t i = at; i < 0x2000; ++i) {
      rom[5 * kPageSize + i] = 0xEA; // NOP
      nops += line("NOP ", "");
    }
    for (const bool untilReturn : {false, true}) {
      SCOPED_TRACE(untilReturn);
      Section s = makeSection(code, "edge", 0, static_cast<uint16_t>(0xE000 | at),
                              static_cast<int64_t>(0x2000 - at + 2), 1);
      int result = 0;
      EXPECT_EQ(listWithProcessCode(map_, processor_, s, untilReturn, &result),
                nops + line("LDA ", "#$42") + (untilReturn ? line("RTS ", "") : ""));
      EXPECT_EQ(result, 1);
    }
  }
}

TEST_F(Listing, ProcessCodeWritesWhatProcessOpcodeWrites) {
  // Random bytes over four banks, labels of the label pass plus some of all name lengths, far
  // ones and ones without a physical address: far more text than one output buffer holds.
  std::mt19937 random(7u);
  std::vector<uint8_t> bytes(0x8000);
  for (uint8_t &b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  poke(0x10000, bytes);
  for (int i = 0; i < 400; ++i) {
    const std::string name = "x" + std::string(random() % 90, 'y') + std::to_string(i);
    const uint32_t offset = static_cast<uint32_t>(random() % 0x8000);
    const int32_t physical = i % 10 == 0 ? -1 : static_cast<int32_t>(0x10000 + offset);
    ASSERT_NE(add(name.c_str(), static_cast<uint16_t>(0x8000 + (offset & 0x1FFF)), physical), 0);
  }
  Section s = makeSection(code, "big", 8, 0x8000, 0x8000, 5);
  MemoryStream pass;
  ASSERT_EQ(extract(s, pass.get()), 1);

  const std::string expected = disassemble(s);
  const uint64_t processed = processor_.processed;
  ASSERT_GT(expected.size(), 3u * 65536u);
  int result = 0;
  EXPECT_EQ(listWithProcessCode(map_, processor_, s, false, &result), expected);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(processor_.processed, processed);
}

TEST_F(Listing, ProcessCodeUntilReturn) {
  poke(0x4000, {0xEA, 0xA9, 0x01, 0x60, 0xEA});
  Section s = makeSection(code, "r", 2, 0x6000, 1, 1);
  int result = 0;
  EXPECT_EQ(listWithProcessCode(map_, processor_, s, true, &result),
            line("NOP ", "") + line("LDA ", "#$01") + line("RTS ", ""));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(processor_.processed, 4u);

  // No return before unmapped page 0x80: what came before is written, and the result is 0.
  poke(0xFFFFD, {0xEA, 0xEA, 0xEA});
  Section end = makeSection(code, "e", 0x7F, 0xFFFD, 1, 1);
  EXPECT_EQ(listWithProcessCode(map_, processor_, end, true, &result),
            line("NOP ", "") + line("NOP ", "") + line("NOP ", ""));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(processor_.processed, 3u);
}

} // namespace
