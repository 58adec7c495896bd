// Decoding instructions from the memory map.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "processor_fixture.h"

namespace {

using namespace tarvolex;
using test::line;
using test::makeSection;
using test::MemoryStream;

using Decoding = test::Processor;

// Every opcode is decoded once at 0x100, far from a page end, and that record is the reference for
// the same seven bytes placed at the last eight offsets of page 0. At 0x1FF8 the bytes end at
// 0x1FFE, inside the page; at 0x1FFF the opcode is the page's last byte and the six that follow
// lie at 0x2000 to 0x2005.
TEST_F(Decoding, InstructionsAtThePageEndReadLikeAnyOther) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    std::vector<uint8_t> program = {static_cast<uint8_t>(op)};
    program.insert(program.end(), bytes.begin(), bytes.end());
    poke(0x100, program);
    const Instruction mid = decodeInstruction(&map_, 0x100, 0xE100);
    // The instruction's last bytes in the next page, or the next page's first bytes read along.
    for (uint64_t at = 0x1FF8; at <= 0x1FFF; ++at) {
      poke(at, program);
      // The logical address keeps the offset within the page, so 0x1FFA is decoded as 0xFFFA.
      const Instruction end = decodeInstruction(&map_, at, 0xE000 + (at & 0x1FFF));
      EXPECT_EQ(end.opcode, mid.opcode);
      EXPECT_EQ(std::vector<uint8_t>(end.operands, end.operands + 6),
                std::vector<uint8_t>(mid.operands, mid.operands + 6))
          << "at " << std::hex << at;
      // A relative target moves with the instruction's own address, so the text of a branch would
      // differ between the two places. The text is compared just for opcodes that neither branch
      // nor jump.
      if (mid.branch == BranchKind::None) {
        Section s = makeSection(code, "s", 0, static_cast<uint16_t>(0xE000 + (at & 0x1FFF)), 1, 1);
        MemoryStream out;
        resetSectionProcessor(&map_, out.get(), &s, &processor_);
        processOpcode(&processor_);
        // The pokes near the page end do not touch 0x100, so the reference program is still there.
        // Both sections print through the same processor, which is why it is reset with its own
        // stream before each opcode.
        Section m = makeSection(code, "m", 0, 0xE100, 1, 1);
        MemoryStream midOut;
        resetSectionProcessor(&map_, midOut.get(), &m, &processor_);
        processOpcode(&processor_);
        EXPECT_EQ(out.text(), midOut.text()) << "at " << std::hex << at;
      }
    }
  }
}

// The last mapped byte is 0xFFFFF. At 0xFFFF8 the whole instruction is mapped; at 0xFFFFF just its
// opcode is.
TEST_F(Decoding, BytesPastTheLastMappedPageReadAsFF) {
  // TII (7 bytes) at each of the last bytes of page 0x7F: what lies in unmapped page 0x80 reads
  // as 0xFF.
  for (uint64_t at = 0xFFFF8; at <= 0xFFFFF; ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> program = {0x73, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Cuts the program to the bytes that fit below 0x100000, so that nothing is poked into the
    // unmapped page. At 0xFFFF8 there is room for eight, and a zero is appended behind the
    // instruction.
    program.resize(0x100000 - at);
    poke(at, program);
    const Instruction ins = decodeInstruction(&map_, at, static_cast<uint16_t>(at));
    for (uint64_t i = 0; i < 6; ++i) {
      // Operand i lies at at + 1 + i. For 0xFFFFD, operands 0 and 1 are 1 and 2, and operand 2
      // would lie at 0x100000, so it and the rest are 0xFF.
      EXPECT_EQ(ins.operands[i], at + 1 + i < 0x100000 ? i + 1 : 0xFF) << i;
    }
  }
  // LDA $xxxx at the last byte.
  poke(0xFFFFF, {0xAD});
  const Instruction ins = decodeInstruction(&map_, 0xFFFFF, 0xFFFF);
  EXPECT_EQ(ins.row->size, 3);
  // The two operand bytes come from the unmapped page and read as 0xFF. The third does not belong
  // to the three-byte instruction, so it is zero in the record and not what memory reads as.
  EXPECT_EQ(ins.operands[0], 0xFF);
  EXPECT_EQ(ins.operands[1], 0xFF);
  EXPECT_EQ(ins.operands[2], 0x00); // past the instruction
  // Bank 0x7F starts at 0xFE000, and 0xFFFF has offset 0x1FFF in its page, which gives the same
  // physical byte 0xFFFFF.
  Section s = makeSection(code, "last", 0x7F, 0xFFFF, 1, 1);
  EXPECT_EQ(disassemble(s), line("LDA ", "$ffff"));
}

TEST_F(Decoding, AnInstructionAcrossPagesReadsTheNextPageWhereverItLies) {
  // Page 0 shows block page 5, page 1 block page 9: the bytes after page 0's last byte are those
  // of block page 9, not block page 6.
  mapPage(&map_, 0, MEMORY_ROM, 5 * kPageSize);
  mapPage(&map_, 1, MEMORY_ROM, 9 * kPageSize);
  std::vector<uint8_t> &rom = map_.memory[MEMORY_ROM].data;
  // The 0xEE bytes are a decoy: a read that simply ran on through the block from page 5 would
  // return them. The rising values from 0x21 show which byte of block page 9 each operand came
  // from.
  for (uint32_t i = 0; i < 8; ++i) {
    rom[6 * kPageSize + i] = 0xEE;
    rom[9 * kPageSize + i] = static_cast<uint8_t>(0x21 + i);
  }
  // At 0x1FF9 the seven bytes just fit in the page; each later start moves one more operand into
  // page 1.
  for (uint64_t at = 0x1FF9; at <= 0x1FFF; ++at) {
    SCOPED_TRACE(at);
    rom[5 * kPageSize + (at & 0x1FFF)] = 0x73; // TII
    for (uint64_t i = at + 1; i < 0x2000; ++i) {
      rom[5 * kPageSize + (i & 0x1FFF)] = 0x11;
    }
    const Instruction ins = decodeInstruction(&map_, at, static_cast<uint16_t>(0xE000 | at));
    for (uint64_t i = 0; i < 6; ++i) {
      const uint64_t a = at + 1 + i;
      // For 0x1FFD, operands 0 and 1 are 0x11 and operands 2 to 5 are 0x21 to 0x24.
      EXPECT_EQ(ins.operands[i], a < 0x2000 ? 0x11 : 0x21 + (a - 0x2000)) << i;
    }
  }
}

// What the passes read from the record: flow, target, displacement, next address, return.
TEST_F(Decoding, BranchesJumpsAndReturns) {
  constexpr BranchKind kNone = BranchKind::None, kRelative = BranchKind::Relative,
                       kAbsolute = BranchKind::Absolute;
  struct Case {
    const char *label;
    std::vector<uint8_t> bytes;
    uint16_t logical;
    BranchKind branch;
    // The branch's last byte taken as signed: 0xFD is -3 and 0xF4 is -12.
    int8_t displacement;
    // For a relative branch this is the next address plus the displacement, kept to 16 bits:
    // 0xFFF2 + 0x20 gives 0x0012. It stays 0 for the indirect jumps, whose destination is held in
    // memory and not in the instruction.
    uint16_t target;
    uint16_t nextLogical;
    bool isReturn;
  };
  const Case cases[] = {
      {"BBS1 to itself", {0x9F, 0x04, 0xFD}, 0xE009, kRelative, -3, 0xE009, 0xE00C, false},
      {"BBR0 forward", {0x0F, 0x12, 0x05}, 0xE000, kRelative, 5, 0xE008, 0xE003, false},
      {"BEQ back", {0xF0, 0xF4}, 0xE013, kRelative, -12, 0xE009, 0xE015, false},
      {"BSR", {0x44, 0x10}, 0xE000, kRelative, 16, 0xE012, 0xE002, false},
      {"BRA wraps", {0x80, 0x20}, 0xFFF0, kRelative, 0x20, 0x0012, 0xFFF2, false},
      {"JSR", {0x20, 0x00, 0xE0}, 0xE015, kAbsolute, 0, 0xE000, 0xE018, false},
      {"JMP", {0x4C, 0x00, 0xC0}, 0xE018, kAbsolute, 0, 0xC000, 0xE01B, false},
      {"JMP indirect", {0x6C, 0x34, 0x12}, 0xE000, kNone, 0, 0, 0xE003, false},
      {"JMP indexed indirect", {0x7C, 0x34, 0x12}, 0xE000, kNone, 0, 0, 0xE003, false},
      {"RTS", {0x60}, 0xE01C, kNone, 0, 0, 0xE01D, true},
      {"RTI", {0x40}, 0xFFFF, kNone, 0, 0, 0x0000, true},
      {"BRK", {0x00}, 0xE000, kNone, 0, 0, 0xE001, false},
      {"undefined", {0x0B}, 0xE000, kNone, 0, 0, 0xE001, false},
      {"TII", {0x73, 0x00, 0x20, 0x00, 0x22, 0x00, 0x01}, 0xE00C, kNone, 0, 0, 0xE013, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(8, 0xEE); // what follows is never part of the record
    poke(0x40, bytes);
    const Instruction ins = decodeInstruction(&map_, 0x40, c.logical);
    EXPECT_EQ(ins.opcode, c.bytes[0]);
    // Compares addresses: the record points into the opcode table itself.
    EXPECT_EQ(ins.row, &pce_opcode[c.bytes[0]]);
    EXPECT_EQ(ins.row->size, c.bytes.size());
    std::vector<uint8_t> operands(c.bytes.begin() + 1, c.bytes.end());
    // Memory holds 0xEE after the instruction, so the expected zeros prove that operand bytes
    // beyond its size are cleared and not read along.
    operands.resize(6, 0);
    EXPECT_EQ(std::vector<uint8_t>(ins.operands, ins.operands + 6), operands);
    EXPECT_EQ(ins.branch, c.branch);
    EXPECT_EQ(ins.displacement, c.displacement);
    EXPECT_EQ(ins.target, c.target);
    EXPECT_EQ(ins.nextLogical, c.nextLogical);
    EXPECT_EQ(ins.isReturn, c.isReturn);
  }
}

// The label pass labels what the decoding names as target, for every opcode, and nothing for
// an instruction that neither branches nor jumps.
TEST_F(Decoding, TheLabelPassLabelsTheDecodedTarget) {
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    // The same bytes give a different target for each form: an absolute jump goes to 0x3412, a
    // two-byte branch to 0xE102 + 0x12 = 0xE114, and a three-byte bit branch to 0xE103 + 0x34 =
    // 0xE137. None is the section's start, whose physical address is already taken by the
    // section's own label.
    poke(0x100, {static_cast<uint8_t>(op), 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    const Instruction ins = decodeInstruction(&map_, 0x100, 0xE100);
    // A fresh processor for each opcode keeps the labels of earlier opcodes out of the counts
    // below.
    deleteSectionProcessor(&processor_);
    ASSERT_EQ(initializeSectionProcessor(&processor_), 1);
    Section s = makeSection(code, "s", 0, 0xE100, 1, 1);
    MemoryStream out;
    ASSERT_EQ(extract(s, out.get()), 1);
    const std::vector<Held> held = labels();
    if (ins.branch == BranchKind::None) {
      EXPECT_EQ(held.size(), 1u); // the section's name
      continue;
    }
    ASSERT_EQ(held.size(), 2u);
    char name[16];
    std::snprintf(name, sizeof(name), "l%04x_01", static_cast<unsigned>(ins.target));
    EXPECT_EQ(held[1].name, name);
    EXPECT_EQ(held[1].logical, ins.target);
  }
}

} // namespace
