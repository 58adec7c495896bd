// The hints file reader: what each key gives, that a label definitions file reads unchanged,
// and the one error (file and line) that each kind of bad line gives.

#include "hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarvolex {
namespace {

// A hint as one line of what it says, for comparing whole files at once.
std::string row(const Hint &h) {
  // One buffer serves each formatted field in turn. snprintf bounds every write to it, so an
  // overlong value would be cut short and fail the comparison instead of running past the end.
  char text[256];
  // The line prints in decimal and the addresses in hex. A hint for any bank has physical -1,
  // which the cast to unsigned turns into ffffffff; an empty name prints as "-", like the heading
  // that gives none.
  std::snprintf(text, sizeof text, "%d %s %x:%04x", h.line, h.name.empty() ? "-" : h.name.c_str(),
                static_cast<unsigned>(h.physical), static_cast<unsigned>(h.logical));
  // The text is copied out here because the buffer is written again below for the size, the table
  // and the window.
  std::string r = text;
  if (!h.comment.empty()) {
    r += " comment=" + h.comment;
  }
  // From the comment on, a field is added only when it differs from its unset value. An expected
  // row therefore lists just what its section said, and a field the reader set by mistake shows up
  // as extra text.
  if (h.holds != HintHolds::Nothing) {
    r += std::string(" holds=") + holdsName(h.holds);
  }
  if (h.size != 0) {
    std::snprintf(text, sizeof text, " size=%x", static_cast<unsigned>(h.size));
    r += text;
  }
  if (h.neverReturns) {
    r += " never-returns";
  }
  // This count prints in decimal, unlike the size above, which is hex: inline = 10 in a file would
  // read inline=16 here.
  if (h.inlineBytes != 0) {
    r += " inline=" + std::to_string(h.inlineBytes);
  }
  if (h.keepsMprs) {
    r += " keeps-mprs";
  }
  // The word count decides whether there is a table, since the address alone could not tell a
  // table at 0000 from none.
  if (h.tableWords != 0) {
    std::snprintf(text, sizeof text, " table=%04x*%u", static_cast<unsigned>(h.table),
                  static_cast<unsigned>(h.tableWords));
    r += text;
  }
  // MPR 0 is a real window, so unset has to be a negative number and the test is >= 0, not != 0.
  if (h.window >= 0) {
    std::snprintf(text, sizeof text, " mpr%d=%02x", h.window, static_cast<unsigned>(h.bank));
    r += text;
  }
  if (!h.program.empty()) {
    r += " program=" + h.program;
  }
  // Offset 0 is a valid place too, hence the same test for a negative unset value. The number
  // prints in decimal, so iso_offset = 1800 would show as iso=6144.
  if (h.isoOffset >= 0) {
    r += " iso=" + std::to_string(h.isoOffset);
  }
  return r;
}

// Reads a text that must be accepted and gives one row per hint, in the order of the file's hints.
std::vector<std::string> read(const std::string &text) {
  // The recorder is not passed to the reader, so it has to exist before the call to catch what the
  // reader reports.
  test::MessageRecorder recorder;
  HintsFile file;
  // EXPECT is used because ASSERT needs a function that returns void. After a refusal the test
  // goes on, and the failure prints the recorded messages to show which line was at fault.
  EXPECT_EQ(readHintsText(text, "hints.cfg", &file), 1) << testing::PrintToString(recorder.texts());
  std::vector<std::string> rows;
  for (const Hint &h : file.hints) {
    rows.push_back(row(h));
  }
  return rows;
}

TEST(HintsFile, EveryKindOfHint) {
  // The sections mix the spellings the reader takes: CRLF and LF line ends, numbers with and
  // without 0x, digits in either case, and a quoted value that holds a ';' and escaped quotes. Two
  // sections are headed [-], which may repeat, while a real name may not.
  const std::string text = "; what I know\r\n"
                           "[reset]\r\n"
                           "physical = 0\r\n"
                           "logical = 0xE000 ; the vector says so\r\n"
                           "comment = \"sets up the VDC; then \\\"waits\\\"\"\r\n"
                           "\n"
                           "[print_at]\n"
                           "physical = 2040\n"
                           "logical = c040\n"
                           "holds = routine\n"
                           "inline = 3\n"
                           "keeps_mprs = yes\n"
                           "[fatal]\n"
                           "physical = -1\n"
                           "logical = e0f0\n"
                           "returns = no\n"
                           "[dispatch]\n"
                           "physical = ffffffff\n"
                           "logical = e100\n"
                           "table = e110\n"
                           "table_words = 8\n"
                           "[font]\n"
                           "physical = 6000\n"
                           "logical = 8000\n"
                           "holds = pointers\n"
                           "size = 0x40\n"
                           "[-]\n"
                           "physical = 100\n"
                           "logical = e100\n"
                           "window = c000\n"
                           "bank = 5\n"
                           "size = 80\n"
                           "[-]\n"
                           "physical = 100\n"
                           "logical = e100\n"
                           "window = 3\n"
                           "bank = 5\n"
                           "holds = code\n"
                           "size = 10\n"
                           "[title]\n"
                           "physical = 84000\n"
                           "logical = c000\n"
                           "program = overlay2\n"
                           "[-]\n"
                           "physical = -1\n"
                           "logical = 4000\n"
                           "iso_offset = 1800\n"
                           "comment = \"\"\n"
                           "holds = data\n"
                           "size = 1\n";
  // The last section gives data without its physical address: the whole file is refused.
  test::MessageRecorder recorder;
  HintsFile file;
  EXPECT_EQ(readHintsText(text, "hints.cfg", &file), 0);
  EXPECT_EQ(recorder.texts(),
            std::vector<std::string>{"hints.cfg:44: [-]: code, data and a window's range need "
                                     "their physical address"});

  const std::string good = text.substr(0, text.find("[-]\nphysical = -1"));
  // Each row starts with the line of its heading. The window may be given as an address or as a
  // number: c000 is 6 times 2000, so it becomes mpr6, while 3 is taken as mpr3. A physical address
  // of ffffffff reads the same as -1.
  EXPECT_EQ(read(good), (std::vector<std::string>{
                            "2 reset 0:e000 comment=sets up the VDC; then \"waits\"",
                            "7 print_at 2040:c040 holds=routine inline=3 keeps-mprs",
                            "13 fatal ffffffff:e0f0 never-returns",
                            "17 dispatch ffffffff:e100 table=e110*8",
                            "22 font 6000:8000 holds=pointers size=40",
                            "27 - 100:e100 size=80 mpr6=05",
                            "33 - 100:e100 holds=code size=10 mpr3=05",
                            "40 title 84000:c000 program=overlay2",
                        }));
}

// A label definitions file as tarvolex-map or a user writes it is a hints file as it stands.
TEST(HintsFile, LabelFileReadsUnchanged) {
  // Such a file has only the physical and logical keys. The last section gives them in the other
  // order, which must make no difference.
  EXPECT_EQ(read("; routine entries found by tarvolex-map\n[irq_reset]\nphysical = 0\nlogical = "
                 "e000\n[sub_xx_6000]\nphysical = -1\nlogical = 6000\n[score]\nlogical = "
                 "2010\nphysical = f8010\n"),
            (std::vector<std::string>{"2 irq_reset 0:e000", "5 sub_xx_6000 ffffffff:6000",
                                      "8 score f8010:2010"}));
}

TEST(HintsFile, GeneratedNameForms) {
  // The accepted forms are sub or loc with a two-digit bank or xx, code or data with a real bank,
  // and l, four hex digits, '_' and decimal digits. In le002_100 the e belongs to the address
  // e002. The prefix ovl with a number goes before code and data.
  for (const char *name :
       {"sub_00_e06d", "sub_xx_6000", "loc_01_a002", "loc_xx_2205", "l8002_01", "le002_100",
        "code_03_8000", "data_1f_4000", "ovl1_code_84_c000", "ovl12_data_84_c008"}) {
    EXPECT_TRUE(isGeneratedName(name)) << name;
  }
  // Each of these misses a form by one detail: an address of three digits, a g in the bank, a
  // count that is empty or holds a letter, xx for code, capital hex digits, ovl without a number
  // or before sub. lives_01 starts with l, but "ives" is no hex address.
  for (const char *name :
       {"sub_00_e06", "sub_0g_e06d", "l8002_", "l8002_1x", "code_xx_8000", "sub_00_E06D", "score",
        "print_inline", "lives_01", "ovl_code_84_c000", "ovl1_sub_84_c000"}) {
    EXPECT_FALSE(isGeneratedName(name)) << name;
  }
}

// Each bad line: one error naming the file and the line, and nothing read.
TEST(HintsFile, BadLinesNameFileAndLine) {
  const std::string head = "[a]\nphysical = 0\nlogical = e000\n";
  // The text is a std::string rather than a char pointer so that the last case can carry a NUL
  // byte. That case passes its length, 16 bytes from the c of comment to the newline, since a
  // plain literal would end at the NUL.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"physical = 0\n", "hints.cfg:1: a key before the first [name] heading"},
      {"[a\n", "hints.cfg:1: a heading without its closing ']'"},
      {"[a] b\n", "hints.cfg:1: text after a heading's ']' that is no ';' comment"},
      {"[]\n", "hints.cfg:1: a heading's name that is empty or holds a space, '=', ';' or a bad "
               "escape"},
      {"[1st]\nphysical = 0\nlogical = 0\n",
       "hints.cfg:1: \"1st\" is no name a listing can carry (a letter or '_', then letters, "
       "digits, '_' or '.', at most 63): use [-] for none"},
      {head + "just words\n",
       "hints.cfg:4: a line that is no [name] heading, no key = value and no ';' comment"},
      {head + "comment = two words\n",
       "hints.cfg:4: a value that is empty or holds a space (put text with spaces in double "
       "quotes) or a bad escape"},
      {head + "comment = \"open\n", "hints.cfg:4: a quoted value without its closing '\"'"},
      {head + "comment = \"a\" b\n",
       "hints.cfg:4: text after a quoted value that is no ';' comment"},
      {head + "comment = \"\\q\"\n",
       "hints.cfg:4: a bad escape \\q in quotes (\\\", \\\\, \\n and \\t are taken)"},
      {head + "colour = red\n",
       "hints.cfg:4: \"colour\" is no key of a hints file (physical, logical, comment, holds, "
       "size, returns, inline, keeps_mprs, table, table_words, window, bank, program, "
       "iso_offset)"},
      {head + "logical = e001\n", "hints.cfg:4: \"logical\" given twice in [a] (first at line 3)"},
      {"[a]\nphysical = $10\n",
       "hints.cfg:2: physical = $10: not -1 or a hexadecimal physical address below 200000"},
      {"[a]\nphysical = 200000\n",
       "hints.cfg:2: physical = 200000: not -1 or a hexadecimal physical address below 200000"},
      {"[a]\nlogical = 10000\n",
       "hints.cfg:2: logical = 10000: not a hexadecimal number from 0 to ffff"},
      {head + "holds = stuff\n",
       "hints.cfg:4: holds = stuff: routine, code, data, bytes, words, pointers or text"},
      {head + "returns = maybe\n", "hints.cfg:4: returns = maybe: yes or no"},
      {head + "inline = 100\n", "hints.cfg:4: inline = 100: not a hexadecimal number from 0 to ff"},
      {head + "window = 9\n",
       "hints.cfg:4: window = 9: an MPR from 0 to 7, or the first address of a window (2000, "
       "4000, ... e000)"},
      {head + "window = $6000\n",
       "hints.cfg:4: window = $6000: an MPR from 0 to 7, or the first address of a window (2000, "
       "4000, ... e000)"},
      {head + "program = intro\n",
       "hints.cfg:4: program = intro: boot, or overlay1, overlay2, ..."},
      // An escaped ';' belongs to the value, the next one starts the comment.
      {head + "program = boot\\;x ; comment\n",
       "hints.cfg:4: program = boot;x: boot, or overlay1, overlay2, ..."},
      {"[a]\nlogical = e000\n",
       "hints.cfg:1: [a]: physical and logical are both needed (physical = -1 for any bank)"},
      {head + "window = 6\n", "hints.cfg:1: [a]: window and bank go together"},
      {head + "table = e100\n", "hints.cfg:1: [a]: table and table_words go together"},
      {head + "holds = text\n",
       "hints.cfg:1: [a]: a size is needed: the bytes that code, data or a window's range cover"},
      {head + "size = 10\n",
       "hints.cfg:1: [a]: a size is taken for code, data and a window's range only"},
      {head + "holds = code\nsize = 10000\n",
       "hints.cfg:1: [a]: the size runs past the end of the memory"},
      {head + "holds = words\nsize = 4\ninline = 2\n",
       "hints.cfg:1: [a]: routine properties (returns, inline, keeps_mprs, table) for words"},
      {head + "returns = no\ninline = 2\n",
       "hints.cfg:1: [a]: a routine that never returns takes no inline bytes"},
      {head + "program = boot\niso_offset = 0\n",
       "hints.cfg:1: [a]: program and iso_offset: one of them"},
      {"[-]\nphysical = 0\nlogical = e000\n",
       "hints.cfg:1: [-] says nothing: no name, comment, holds, routine property or window"},
      {head + head, "hints.cfg:4: [a] named twice (first at line 1)"},
      {head + std::string("comment = \"a\0b\"\n", 16), "hints.cfg:4: a NUL byte: not a text file"},
  };
  for (const auto &c : cases) {
    // A new recorder and a new file for each case keep the messages of one case out of the next.
    test::MessageRecorder recorder;
    HintsFile file;
    EXPECT_EQ(readHintsText(c.text, "hints.cfg", &file), 0) << c.text;
    // Comparing the whole list also fails on a second message, so the reader has to stop, or stay
    // silent, after the first error.
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{c.message}) << c.text;
  }
}

TEST(HintsFile, FilesThatCannotBeRead) {
  test::ScratchDir scratch;
  test::MessageRecorder recorder;
  HintsFile file;
  // The directory exists but nothing was written into it, so it is the open that fails.
  const std::string missing = (scratch.path() / "hints.cfg").string();
  EXPECT_EQ(readHintsFile(missing.c_str(), &file), 0);
  // A directory can be opened for reading on Linux and fails only when it is read, which is why
  // this error has other words than the one for the absent file.
  EXPECT_EQ(readHintsFile(scratch.path().c_str(), &file), 0);
  // One recorder spans both calls, so the messages are compared in call order. Their endings are
  // the system's own error texts.
  EXPECT_EQ(recorder.texts(),
            (std::vector<std::string>{
                missing + ": cannot open the hints file: No such file or directory",
                scratch.path().string() + ": cannot read the hints file: Is a directory"}));
}

} // namespace
} // namespace tarvolex
