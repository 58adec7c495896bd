// The jump-label pass: the labels it makes, its progress lines, the sizes it measures.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor_fixture.h"

namespace {

using namespace tarvolex;
using test::hex;
using test::line;
using test::makeSection;
using test::MemoryStream;

using LabelPass = test::Processor;

// ---------------------------------------------------------------------------------------------
// The jump-label pass.

TEST_F(LabelPass, PassIgnoresDataSections) {
  // These bytes are a JSR to 0xE000. Scanned as code they would give a progress line and a label,
  // so the empty output shows that the section was not scanned.
  poke(0, {0x20, 0x00, 0xE0});
  for (SectionType type : {inc_data, bin_data}) {
    Section s = makeSection(type, "d", 0, 0xE000, 0, 1);
    MemoryStream out;
    EXPECT_EQ(extract(s, out.get()), 1);
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(processor_.labels->count, 0u);
  }
}

TEST_F(LabelPass, FarJumpsHaveNoPhysicalAddressAndAreNeverDuplicates) {
  // Two jumps to the same address 0xC000, outside the 0xE000-0xFFFF page that the section
  // occupies.
  poke(0, {0x4C, 0x00, 0xC0, 0x4C, 0x00, 0xC0});
  Section s = makeSection(code, "far", 0, 0xE000, 6, 5);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nfar:\n"
                     "e000 long jump to c000 (ffffffff) \n"
                     "e003 long jump to c000 (ffffffff) \n");
  // A label without a physical address holds -1, which is printed as ffffffff. Since -1 is not
  // compared as an address, the second jump adds its label again.
  EXPECT_EQ(labels(), (std::vector<Held>{
                          {"far", 0xE000, 0}, {"lc000_05", 0xC000, -1}, {"lc000_05", 0xC000, -1}}));
}

TEST_F(LabelPass, BranchTargetWrapsAroundTheLogicalSpace) {
  // The branch ends at 0xFFF2, and adding 0x20 wraps the logical target to 0x0012. The physical
  // target does not wrap: 0x1FF0 + 2 + 0x20 is 0x2012, in the next page.
  poke(0x1FF0, {0x80, 0x20});
  Section s = makeSection(code, "w", 0, 0xFFF0, 2, 1);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nw:\nfff0 short jump to 0012 (00002012)\n");
  EXPECT_EQ(labels(), (std::vector<Held>{{"w", 0xFFF0, 0x1FF0}, {"l0012_01", 0x0012, 0x2012}}));
}

TEST_F(LabelPass, FixedSizeEndsAfterTheInstructionThatReachesIt) {
  // Three JSRs of three bytes each. With a size of 4, the first ends at offset 3, so the second is
  // still scanned and ends at 6; the third is not reached. The section's size stays 4 and is not
  // rounded up to 6.
  poke(0x100, {0x20, 0x00, 0xE0, 0x20, 0x10, 0xE0, 0x20, 0x20, 0xE0});
  Section s = makeSection(code, "f", 0, 0xE100, 4, 7);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nf:\n"
                     "e100 long jump to e000 (00000000) \n"
                     "e103 long jump to e010 (00000010) \n");
  EXPECT_EQ(s.size, 4);
  EXPECT_EQ(labels(),
            (std::vector<Held>{
                {"f", 0xE100, 0x100}, {"le000_07", 0xE000, 0x000}, {"le010_07", 0xE010, 0x010}}));
}

TEST_F(LabelPass, AutomaticSizeEndsAtTheFirstReturn) {
  // Each expected size counts the return itself, so NOP and RTS give 2. The jump placed after it
  // would add a line and a label if the scan went on.
  const std::pair<std::vector<uint8_t>, int64_t> cases[] = {
      {{0xEA, 0x60, 0x4C, 0x00, 0xC0, 0x60}, 2},
      {{0xEA, 0x40, 0x4C, 0x00, 0xC0, 0x60}, 2},
      {{0x00, 0x0B, 0x60, 0x4C, 0x00, 0xC0}, 3}, // BRK and undefined bytes go on
      {{0x60, 0x4C, 0x00, 0xC0}, 1},
  };
  for (const auto &[bytes, size] : cases) {
    SCOPED_TRACE(hex(bytes));
    // Each case needs an empty repository, because the count below allows just the section's own
    // label.
    deleteSectionProcessor(&processor_);
    ASSERT_EQ(initializeSectionProcessor(&processor_), 1);
    poke(0x400, bytes);
    // A size of 0 asks the pass to measure the section.
    Section s = makeSection(code, "a", 0, 0xE400, 0, 1);
    MemoryStream out;
    ASSERT_EQ(extract(s, out.get()), 1);
    EXPECT_EQ(stdout_, "\na:\n"); // nothing after the return is scanned
    EXPECT_EQ(s.size, size);
    EXPECT_EQ(processor_.labels->count, 1u);
  }
}

TEST_F(LabelPass, AutomaticSizeWithoutReturnStopsAtTheEndOfMappedMemory) {
  std::vector<uint8_t> nops(0x100, 0xEA);
  poke(0xFFF00, nops); // up to the end of page 0x7F; page 0x80 is unmapped
  mapPage(&map_, 0xFF, MEMORY_MAIN_RAM, 0);
  poke(0x1F0000, std::vector<uint8_t>(0x2000, 0xEA)); // page 0xFF ends the physical space
  struct Case {
    uint8_t bank;
    uint16_t org;
  };
  // The scans start at 0xFFF00, 0x100 bytes before unmapped page 0x80; at 0x1FFF00, 0x100 bytes
  // before the end of the physical space; and at 0x120000, which is unmapped from the first byte.
  for (const Case &c : {Case{0x7F, 0xFF00}, Case{0xFF, 0x1F00}, Case{0x90, 0x4000}}) {
    SCOPED_TRACE(c.bank);
    recorder_.clear();
    Section s = makeSection(code, "endless", c.bank, c.org, 0, 1);
    MemoryStream out;
    EXPECT_EQ(extract(s, out.get()), 0);
    EXPECT_EQ(stdout_, "\nendless:\n");
    // A failed measurement leaves the size at 0.
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "No RTS or RTI found in section endless before the end of mapped memory"});
  }
}

TEST_F(LabelPass, FixedSizeScanOverUnmappedMemoryReadsFF) {
  // 0xFF is BBS7 <$ff with displacement -1: each labels the address 2 bytes after its own.
  Section s = makeSection(code, "u", 0x90, 0x4000, 6, 4);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nu:\n"
                     "4000 short jump to 4002 (00120002)\n"
                     "4003 short jump to 4005 (00120005)\n");
  // Bank 0x90 starts at 0x120000, and the targets get physical addresses although nothing is
  // mapped there. A fixed size needs no return, so the scan succeeds.
  EXPECT_EQ(labels(), (std::vector<Held>{{"u", 0x4000, 0x120000},
                                         {"l4002_04", 0x4002, 0x120002},
                                         {"l4005_04", 0x4005, 0x120005}}));
  // Both targets are the last byte of their own three-byte branch. No output line starts there, so
  // the labels appear as operands but get no line of their own.
  EXPECT_EQ(disassemble(s),
            "u:\n" + line("BBS7", "<$ff, l4002_04") + line("BBS7", "<$ff, l4005_04"));
}

} // namespace
