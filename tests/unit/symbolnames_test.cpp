// The export's symbol names: a label's name made a valid PCEAS symbol, and the table that gives
// every definition a name of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbolnames.h"

namespace {

using namespace tarvolex;

struct NameCase {
  std::string name;
  std::string symbol;
};

TEST(SymbolName, IsValidForTheAssembler) {
  const std::vector<NameCase> cases = {
      {"start", "start"},
      {"l1234_05", "l1234_05"},      // generated names stay as they are
      {"_local", "_local"},
      {"1st", "_1st"},               // no digit first
      {"9", "_9"},
      {"foo-bar", "foo_bar"},        // letters, digits and '_' only
      {"foo.bar", "foo_bar"},
      {"sp ace", "sp_ace"},
      {"\xc3\xa9t\xc3\xa9", "__t__"}, // bytes of other characters, one '_' each
      {"a", "a_"},                   // registers, in any case
      {"X", "X_"},
      {"y", "y_"},
      {"High", "High_"},             // the assembler's functions
      {"bank", "bank_"},
      {"sizeof", "sizeof_"},
      {"MAGICKIT", "MAGICKIT_"},     // its predefined symbols, exactly
      {"magickit", "magickit"},
      {"_bss_end", "_bss_end_"},
      {"___x", "x___x"},             // the assembler strips such prefixes
      {"", "unnamed"},
      {std::string(200, 'q'), std::string(kSymbolCut, 'q')},
  };
  for (const NameCase &c : cases) {
    EXPECT_EQ(makeSymbolName(c.name), c.symbol) << "for \"" << c.name << "\"";
  }
}

TEST(SymbolTable, GivesEachDefinitionANameOfItsOwn) {
  SymbolTable table;
  bool shared = true;
  const uint32_t first = table.define("loop", 0xE000, false, &shared);
  EXPECT_FALSE(shared);
  EXPECT_EQ(table.name(first), "loop");
  // The same name again: the next free "_N".
  const uint32_t second = table.define("loop", 0xE010, false, &shared);
  EXPECT_FALSE(shared);
  EXPECT_EQ(table.name(second), "loop_2");
  // An equate of the value the name has shares it.
  EXPECT_EQ(table.define("loop", 0xE000, true, &shared), first);
  EXPECT_TRUE(shared);
  // Of another value it does not; "loop_3" is taken by a name of its own first.
  const uint32_t literal = table.define("loop_3", 0x1234, false, &shared);
  EXPECT_EQ(table.name(literal), "loop_3");
  const uint32_t third = table.define("loop", 0xC000, true, &shared);
  EXPECT_FALSE(shared);
  EXPECT_EQ(table.name(third), "loop_4");
  EXPECT_EQ(table.value(third), 0xC000);
  EXPECT_EQ(table.lookup("loop_4"), third);
  EXPECT_EQ(table.lookup("loop_5"), kNoSymbol);
}

TEST(SymbolTable, GrowsPastItsRoom) {
  SymbolTable table;
  table.reserve(4);
  bool shared = false;
  for (unsigned i = 0; i < 5000; ++i) {
    std::string name = "n";
    name += std::to_string(i % 1000);
    const uint32_t symbol = table.define(name, static_cast<uint16_t>(i), false, &shared);
    const unsigned copy = i / 1000;
    EXPECT_EQ(table.name(symbol), copy == 0 ? name : name + "_" + std::to_string(copy + 1));
  }
  EXPECT_NE(table.lookup("n999_5"), kNoSymbol);
  EXPECT_EQ(table.lookup("n999_6"), kNoSymbol);
}

} // namespace
