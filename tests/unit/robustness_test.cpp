// Inputs found by fuzzing (fuzz/) that once went wrong, kept as tests of their own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jumplabels.h"
#include "labels.h"
#include "memorymap.h"
#include "section.h"

namespace {

using namespace tarvolex;

// A code section with a fixed size whose first instructions lie in the last 7 bytes of a mapped
// page, so that the rest of the section lies in the next physical page. That page may show
// other memory than the bytes that follow in the block (a mirror, another block, nothing): the
// jump-label pass must read them through the map, and must never read past the block.
struct PageEndCase {
  const char *label;
  bool rom16k;   ///< a 16 KiB ROM block mirrored over pages 0x00-0x7f, as loadROM maps it
  uint8_t bank;
  uint16_t org;
  int64_t size;
  std::vector<std::pair<uint32_t, uint8_t>> bytes; ///< (physical address, byte) to store
  int32_t targetPhysical; ///< the branch target the pass must label
  const char *targetName;
};

void PrintTo(const PageEndCase &c, std::ostream *os) { *os << c.label; }

std::string caseName(const testing::TestParamInfo<PageEndCase> &info) { return info.param.label; }

class CodeAcrossPageEnd : public testing::TestWithParam<PageEndCase> {};

TEST_P(CodeAcrossPageEnd, LabelsTheBranchInTheNextPage) {
  const PageEndCase &c = GetParam();
  MemoryMap map;
  ASSERT_EQ(initializeMemoryMap(&map), 1);
  if (c.rom16k) {
    ASSERT_EQ(createMemory(&map.memory[MEMORY_ROM], 0x4000), 1);
    for (int p = 0; p < 0x80; ++p) {
      mapPage(&map, p, MEMORY_ROM, static_cast<uint32_t>(p % 2) * kPageSize);
    }
  }
  for (const auto &[physical, value] : c.bytes) {
    map.page[physical >> 13].base[physical & (kPageSize - 1)] = value;
  }

  Section section;
  section.type = code;
  section.name = "edge";
  section.bank = c.bank;
  section.org = c.org;
  section.size = c.size;
  section.filename = "edge.asm";
  SectionProcessor processor;
  ASSERT_EQ(initializeSectionProcessor(&processor), 1);
  FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  resetSectionProcessor(&map, out, &section, &processor);

  EXPECT_EQ(extractLabels(&processor), 1);
  const char *name = nullptr;
  EXPECT_EQ(findLabelByPhysicalAddress(processor.labels.get(), c.targetPhysical, &name), 1);
  EXPECT_STREQ(name, c.targetName);
  EXPECT_EQ(section.size, c.size);

  std::fclose(out);
  deleteSectionProcessor(&processor);
  destroyMemoryMap(&map);
}

INSTANTIATE_TEST_SUITE_P(
    JumpLabelPass, CodeAcrossPageEnd,
    testing::Values(
        // Four BRK at the end of main RAM's last page, then unmapped bytes ($ff): BBS7 <$ff, $4002.
        PageEndCase{"MainRAMThenUnmapped", false, 0xFB, 0x3FFC, 8, {}, 0x1F8002, "l4002_00"},
        // Main RAM is one 8 KiB block seen four times: after page f8 comes its own start again.
        PageEndCase{"MainRAMThenItsMirror",
                    false,
                    0xF8,
                    0x3FFD,
                    6,
                    {{0x1F2000, 0x80}, {0x1F2001, 0x02}}, // BRA at $4000 (offset 0 of the block)
                    0x1F2004,
                    "l4004_00"},
        // The second page of a 16 KiB ROM, followed by the mirror of its first page.
        PageEndCase{"ROMBlockThenItsMirror",
                    true,
                    0x01,
                    0x3FFE,
                    4,
                    {{0x4000, 0x80}, {0x4001, 0x10}}, // BRA at $4000, in page 2 = block page 0
                    0x4012,
                    "l4012_00"}),
    caseName);

} // namespace
