// Table files: what each kind of line means once decoded, and every refusal naming file and line.

#include "tablefile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "textencoding.h"

namespace tarvolex {
namespace {

// The text a table gives a byte string, as strings.txt shows it, with "|" before an end code.
std::string decoded(const TextTable &table, const std::vector<uint8_t> &bytes) {
  const TextEncoding encoding{TextEncodingKind::Table, &table};
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const TextUnit u = decodeUnit(encoding, bytes.data() + i, bytes.size() - i);
    if (u.kind == TextUnit::Kind::End) {
      out += "|";
    } else {
      out += showText(encoding, bytes.data() + i, u.length);
    }
    i += u.length;
  }
  return out;
}

TEST(TableFile, DecodesEveryKindOfEntry) {
  TextTable table;
  const std::string content = "\xEF\xBB\xBF; a game's font\r\n"
                              "# another comment\n"
                              "\n"
                              "41=A\n"
                              "42=B\r\n"
                              "20= \n"
                              "3D==\n"
                              "5C=\\\n"
                              "80=the \n"
                              "8141=\xE2\x99\xA5\n"
                              "814142=long\n"
                              "*FE\n"
                              "/FF=<end>\n"
                              "/00\n";
  ASSERT_EQ(parseTable(content, "font.tbl", table), "");
  EXPECT_TRUE(table.hasEndCode());
  const struct {
    std::vector<uint8_t> bytes;
    const char *text;
  } cases[] = {
      {{0x41, 0x20, 0x42}, "A B"},
      {{0x3D, 0x5C}, "=\\\\"}, // the equals sign; a backslash shown escaped
      {{0x80, 0x41}, "the A"}, // an entry for several characters
      {{0x81, 0x41, 0x41},
       "\xE2\x99\xA5"
       "A"},                         // two bytes, the longest code that fits
      {{0x81, 0x41, 0x42}, "long"},  // three bytes win over two
      {{0x81, 0x42}, "\\x81B"},      // no code $81 alone: shown as its byte
      {{0x41, 0xFE, 0x42}, "A\\nB"}, // the line break
      {{0x41, 0xFF, 0x00}, "A||"},   // both end codes, with text or without
      {{0x07, 0x41}, "\\x07A"},      // a byte the table leaves out: a control byte
  };
  for (const auto &c : cases) {
    EXPECT_EQ(decoded(table, c.bytes), c.text);
  }
}

TEST(TableFile, WithoutEndCodesZeroEnds) {
  TextTable table;
  ASSERT_EQ(parseTable("41=A\n", "t.tbl", table), "");
  EXPECT_FALSE(table.hasEndCode());
  EXPECT_EQ(decoded(table, {0x41, 0x00}), "A|");
}

TEST(TableFile, RefusesBadLinesNamingFileAndLine) {
  const struct {
    const char *content;
    const char *error;
  } cases[] = {
      {"41=A\nAB\n", "t.tbl:2: not a table line (CODE=TEXT, /CODE or *CODE): \"AB\""},
      {"=A\n", "t.tbl:1: no code before the text: \"=A\""},
      {"4G=A\n", "t.tbl:1: the code \"4G\" is not hexadecimal"},
      {"414=A\n", "t.tbl:1: the code \"414\" has an odd number of digits"},
      {"4142434445=A\n", "t.tbl:1: the code \"4142434445\" is longer than 4 bytes"},
      {"41=\n", "t.tbl:1: the code 41 has no text"},
      {"41=\xFF\n", "t.tbl:1: the text of 41 is not UTF-8"},
      {"41=\xE2\x99\n", "t.tbl:1: the text of 41 is not UTF-8"},
      {"; x\n41=A\n42=B\n41=C\n", "t.tbl:4: the code 41 is given twice (first at line 2)"},
      {"/41\n41=A\n", "t.tbl:2: the code 41 is given twice (first at line 1)"},
      {"", "t.tbl: holds no codes (empty, or only comments)"},
      {"; only\n\n", "t.tbl: holds no codes (empty, or only comments)"},
  };
  for (const auto &c : cases) {
    TextTable table;
    EXPECT_EQ(parseTable(c.content, "t.tbl", table), c.error) << c.content;
  }
}

TEST(TableFile, ReadsAFileOrSaysWhyNot) {
  test::ScratchDir dir;
  TextTable table;
  const std::string path = dir.write("font.tbl", "0A=A\n/FF\n");
  EXPECT_EQ(readTableFile(path, table), "");
  EXPECT_EQ(decoded(table, {0x0A, 0xFF}), "A|");
  const std::string missing = (dir.path() / "none.tbl").string();
  EXPECT_EQ(readTableFile(missing, table), missing + ": No such file or directory");
}

} // namespace
} // namespace tarvolex
