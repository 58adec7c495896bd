// The project's source read back for the pages: the bytes and address of every kind of line,
// what operands use and how, and the anchors of an address a bank shows twice.

#include "htmlsource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarvolex {
namespace {

// The file only borrows the bytes: the vector must outlive the SourceFile and must not be resized
// while it is in use. The text is copied in.
SourceFile bankFile(const std::string &text, const std::vector<uint8_t> &bytes) {
  SourceFile file;
  file.name = "bank_03.asm";
  file.bank = 3;
  file.text = text;
  file.bytes = bytes.data();
  return file;
}

TEST(HtmlSource, LinesStandForTheirBytesAtTheirAddresses) {
  // The opcodes sit where their lines start. The TII is at 34 because the lines before it take 2 +
  // 3 + 6 + 3 + 4 + 16 bytes.
  std::vector<uint8_t> bytes(0x2000, 0);
  bytes[0] = 0xA9;  // LDA #imm: 2 bytes
  bytes[2] = 0x20;  // JSR: 3
  bytes[34] = 0x73; // TII: 7
  // The sizes add up to one whole bank: 43 bytes before the second .org and 8149 after it make
  // 8192. The room before it is worked out from the current address, $c02b - $c029 = 2. Moving a
  // line or changing its size shifts every row expected below.
  const std::string text = "; bank $03\n"
                           "\t.bank $03\n"
                           "\t.org $c000\n"
                           "start:\n"
                           "          LDA     #$01 ; a ; in a comment\n"
                           "          JSR     far\n"
                           "msg: .db \"A;B\\\"C\",$00\n"         // 5 + 1
                           "    .db $01,$02,$03\n"               // 3
                           "    .dw table, $1234\n"              // 4
                           "\t.incbin \"gfx.bin\",$0000,$0010\n" // 16
                           "far = $4000\n"
                           "big .equ 7\n"
                           "          TII     $e04c, $2000, $0008\n" // 7 at $22
                           "\t.if * > $c029 ; a guard: no byte\n"
                           "\t.fail \"grown past $c029\"\n"
                           "\t.endif\n"
                           "\t.ds $c02b-*, $ff\n" // 2 bytes of room
                           "\t.org $6000\n"
                           "    .ds 8149\n";
  // The file is kept in a variable because the parse result holds views into its text, which are
  // still read at the end of this test.
  const SourceFile file = bankFile(text, bytes);
  ParsedSource parsed;
  parseSource(file, &parsed);
  struct Expected {
    LineKind kind;
    uint32_t offset;
    uint32_t size;
    uint16_t logical;
  };
  // A line before the first .org has address 0. An equate or a guard takes no bytes but still
  // carries the offset and address of the place where it stands. The second .org changes the
  // address to $6000, while the offset runs on from 43.
  const std::vector<Expected> expected = {
      {LineKind::Other, 0, 0, 0},
      {LineKind::Other, 0, 0, 0},
      {LineKind::Org, 0, 0, 0xC000},
      {LineKind::Label, 0, 0, 0xC000},
      {LineKind::Instruction, 0, 2, 0xC000},
      {LineKind::Instruction, 2, 3, 0xC002},
      {LineKind::Data, 5, 6, 0xC005},
      {LineKind::Data, 11, 3, 0xC00B},
      {LineKind::Data, 14, 4, 0xC00E},
      {LineKind::Data, 18, 16, 0xC012},
      {LineKind::Equate, 34, 0, 0xC022},
      {LineKind::Equate, 34, 0, 0xC022},
      {LineKind::Instruction, 34, 7, 0xC022},
      {LineKind::Other, 41, 0, 0xC029},
      {LineKind::Other, 41, 0, 0xC029},
      {LineKind::Other, 41, 0, 0xC029},
      {LineKind::Data, 41, 2, 0xC029},
      {LineKind::Org, 43, 0, 0x6000},
      {LineKind::Data, 43, 8149, 0x6000},
  };
  // This has to stop the test on a mismatch, as the loop and the checks after it index both lists.
  ASSERT_EQ(parsed.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed.lines[i].kind, expected[i].kind);
    EXPECT_EQ(parsed.lines[i].offset, expected[i].offset);
    EXPECT_EQ(parsed.lines[i].logical, expected[i].logical);
    EXPECT_EQ(parsed.lines[i].size, expected[i].size);
  }
  EXPECT_TRUE(parsed.lines[6].text);
  EXPECT_FALSE(parsed.lines[7].text);
  // Each .org opens a stretch, given as the offset in the bank and the address it is shown at.
  EXPECT_EQ(parsed.stretches,
            (std::vector<std::pair<uint32_t, uint16_t>>{{0, 0xC000}, {43, 0x6000}}));
  // A label line and the instruction after it share the anchor of their address.
  EXPECT_EQ(parsed.lines[3].anchorLine, 3u);
  EXPECT_EQ(parsed.lines[4].anchorLine, 3u);
  EXPECT_EQ(parsed.lines[5].anchorLine, 5u);
  // The .bank line stands before any address is set, so it has no anchor, which UINT32_MAX marks.
  EXPECT_EQ(parsed.lines[1].anchorLine, UINT32_MAX);
  EXPECT_EQ(parsed.bytes, 0x2000u);

  std::vector<std::string> definitions;
  // A definition is written as its name, then "=" for an equate or ":" for a label, then its value
  // in decimal, with "?" when it has none.
  for (const Definition &d : parsed.definitions) {
    definitions.push_back(std::string(d.name) + (d.equate ? "=" : ":") +
                          (d.value == kNoValue ? "?" : std::to_string(d.value)));
  }
  // msg is 49157, or $c005, five bytes after start. Both ways of writing an equate, "=" and .equ,
  // must be found.
  EXPECT_EQ(definitions,
            (std::vector<std::string>{"start:49152", "msg:49157", "far=16384", "big=7"}));
}

// Strings of .db rows as PCEAS assembles them (each case's bytes as PCEAS wrote them): a
// character each, an escape once, \x with at most two hex digits.
TEST(HtmlSource, StringsTakeTheBytesPceasGivesThem) {
  struct Case {
    const char *row;
    uint32_t bytes;
  };
  // The rows are raw literals, so the backslashes reach the parser as typed. In "\x123" the escape
  // takes 12 and the 3 is a character of its own: 2 bytes, and 1 for the number after the string,
  // make 3.
  const Case cases[] = {
      {R"(    .db "a\\b",1)", 4},          {R"(    .db "x\"y",2)", 4},
      {R"(    .db "q;r",3 ; comment)", 4}, {R"(    .db 'z',4)", 2},
      {R"(    .db "\x1E",1)", 2},          {R"(    .db "\x1",2)", 2},
      {R"(    .db "\x123",3)", 3},         {R"(    .db "\e\n\t\r\0",4)", 6},
      {R"(    .db "\e<\eX1\eY1\x1E")", 9},
  };
  // The bytes are zero in each case while the expected sizes differ, so the size of a .db row has
  // to come from its text.
  const std::vector<uint8_t> bytes(0x2000, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    const SourceFile file = bankFile(std::string(c.row) + "\n", bytes);
    ParsedSource parsed;
    parseSource(file, &parsed);
    ASSERT_EQ(parsed.lines.size(), 1u);
    EXPECT_EQ(parsed.lines[0].size, c.bytes);
    EXPECT_TRUE(parsed.lines[0].text);
  }
}

TEST(HtmlSource, OperandsNameWhatTheyReadAndWrite) {
  struct Case {
    const char *line;
    const char *uses; // name or $value, "<" for zero page, then what the instruction does there
  };
  // Immediate numbers such as #$05, the length of a TII and plain numbers in a .dw are no uses.
  // Names are listed even there, with access none, and this includes the function name low.
  const Case cases[] = {
      {"          LDA     <$13", "$13< read"},
      {"          STA     $2200, X", "$2200 write"},
      {"          INC     player_x", "player_x modify"},
      {"          LDA     [$20], Y", "$20< read"},
      {"          STA     [ptr], Y", "ptr read"}, // the pointer is what is read
      {"          LDA     #$05", ""},
      {"          LDA     #low(table)", "low none table none"},
      {"          TII     $e04c, $2000, $0008", "$e04c read $2000 write"},
      {"          TST     #$80, <$40", "$40< read"},
      {"          BBR0    <$20, loop", "$20< read loop jump"},
      {"          JSR     far", "far jump"},
      {"          STZ     vdc_data, X", "vdc_data write"},
      {"    .dw table, $1234", "table none"},
  };
  // Every byte is a NOP whatever the line says, so the access must come from the mnemonic in the
  // text and not from the opcode.
  std::vector<uint8_t> bytes(0x2000, 0xEA);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const SourceFile file = bankFile(std::string(c.line) + "\n", bytes); // the uses view its text
    ParsedSource parsed;
    parseSource(file, &parsed);
    std::string uses;
    for (const OperandUse &u : parsed.uses) {
      // The words are indexed by the enum's value, so they must stay in the order in which it
      // declares its members.
      static const char *const kAccess[] = {"none", "read", "write", "modify", "jump"};
      uses += uses.empty() ? "" : " ";
      // An empty name means that the operand was written as a number, which is then in value.
      if (u.name.empty()) {
        char value[12];
        std::snprintf(value, sizeof value, "$%x", u.value);
        uses += value;
      } else {
        uses += u.name;
      }
      uses += u.zeroPage ? "< " : " ";
      uses += kAccess[static_cast<int>(u.access)];
      // The column is where the use's token starts: the pages link that token.
      EXPECT_EQ(std::string(c.line).substr(u.column, 1),
                u.name.empty() ? "$" : u.name.substr(0, 1));
    }
    EXPECT_EQ(uses, c.uses);
  }
}

TEST(HtmlSource, AnAddressShownTwiceHasAnAnchorEachTime) {
  const std::vector<uint8_t> bytes(0x2000, 0xEA);
  ParsedSource parsed;
  // The temporary file is gone after this statement, and with it the text that the uses point
  // into. Only plain numbers of the lines are read below.
  parseSource(
      bankFile("\t.org $e000\n          NOP     \n\t.org $e000\n          NOP     \n", bytes),
      &parsed);
  ASSERT_EQ(parsed.lines.size(), 4u);
  EXPECT_EQ(anchorName(parsed.lines[1].logical, parsed.lines[1].repeat), "e000");
  // The second .org shows $e000 again, so its anchor gets the suffix -2 to keep the two link
  // targets apart.
  EXPECT_EQ(anchorName(parsed.lines[3].logical, parsed.lines[3].repeat), "e000-2");
  // The offset counts bytes of the bank and does not go back with the address: the first NOP took
  // byte 0.
  EXPECT_EQ(parsed.lines[3].offset, 1u);
}

} // namespace
} // namespace tarvolex
