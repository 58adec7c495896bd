// The output of data sections.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor_fixture.h"

namespace {

using namespace tarvolex;
using test::makeSection;

using DataOutput = test::Processor;

// ---------------------------------------------------------------------------------------------
// Data sections.

TEST_F(DataOutput, IncDataRows) {
  std::vector<uint8_t> bytes;
  // 17 values fill two rows of eight and leave one byte for a third.
  for (uint8_t b = 0; b < 17; ++b) {
    bytes.push_back(b);
  }
  poke(0x20000, bytes);
  const std::string row1 = "    .db $00,$01,$02,$03,$04,$05,$06,$07\n";
  const std::string row2 = "    .db $08,$09,$0a,$0b,$0c,$0d,$0e,$0f\n";
  // Each row holds up to eight bytes and a short last row has no trailing comma. The label line is
  // written even when the size is zero or negative.
  const std::pair<int64_t, std::string> cases[] = {
      {8, "tbl:\n" + row1},
      {9, "tbl:\n" + row1 + "    .db $08\n"},
      {10, "tbl:\n" + row1 + "    .db $08,$09\n"},
      {17, "tbl:\n" + row1 + row2 + "    .db $10\n"},
      {1, "tbl:\n    .db $00\n"},
      {0, "tbl:\n"},
      {-3, "tbl:\n"},
  };
  for (const auto &[size, expected] : cases) {
    SCOPED_TRACE(size);
    // Bank 0x10 starts at physical 0x10 * 0x2000 = 0x20000, and 0x4000 has no offset within its 8
    // KiB window, so the section begins at the first byte poked.
    Section s = makeSection(inc_data, "tbl", 0x10, 0x4000, size, 0);
    EXPECT_EQ(data(s), expected);
  }
}

TEST_F(DataOutput, BinDataRawBytes) {
  poke(0x20000, {0x00, 0x0A, 0xFF, 0x1A, 0x80});
  const std::pair<int64_t, std::string> cases[] = {
      {5, std::string("\x00\x0a\xff\x1a\x80", 5)},
      {0, ""},
      {-1, ""},
  };
  for (const auto &[size, expected] : cases) {
    SCOPED_TRACE(size);
    Section s = makeSection(bin_data, "bin", 0x10, 0x4000, size, 0);
    EXPECT_EQ(data(s), expected);
  }
}

TEST_F(DataOutput, UnmappedDataBytesAreFF) {
  poke(0xFFFFE, {0xAB, 0xCD}); // last bytes before unmapped page 0x80
  // 0x7F * 0x2000 + 0x1FFE = 0xFFFFE, so two bytes are mapped and two are not.
  Section inc = makeSection(inc_data, "u", 0x7F, 0x1FFE, 4, 0);
  EXPECT_EQ(data(inc), "u:\n    .db $ab,$cd,$ff,$ff\n");
  Section bin = makeSection(bin_data, "u", 0x90, 0x0000, 3, 0);
  EXPECT_EQ(data(bin), "\xff\xff\xff");
}

} // namespace
