// Tests of the INI-like reader shared by the section and label definitions files.

#include "cfg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace tarvolex {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using test::ScratchDir;

// Records every callback with its arguments and the line the parser was on. A section named
// "nobegin" makes beginSection fail, a key "nokey" makes keyValue fail, and endSection fails
// for a section named "noend".
struct Recorder {
  // Set by parseFile just before ParseCFG and cleared right after it, so it is valid only while a
  // parse runs. The recorder does not own it.
  CFGPayload *payload = nullptr;
  std::vector<std::string> events;
  // Name of the section begun last. The end callback receives no name, so recordEnd looks here to
  // tell whether it is closing "noend".
  std::string current;
  // What the callbacks return on success. One test raises it to 7, because the parser must accept
  // a positive result and not just 1.
  int okResult = 1;
  // What the callbacks return on failure: 0 by default and -1 in one test, as both have to stop
  // the parse.
  int failResult = 0;

  // Reads the line from the payload at the moment of the call, so each event keeps the line the
  // parser had reached then and not the final one. It dereferences payload, which must be set.
  std::string at() const { return "@" + std::to_string(payload->line); }
};

int recordBegin(void *data, const char *name) {
  auto *r = static_cast<Recorder *>(data);
  // The event is stored before the result is chosen, so a failing callback still shows up as the
  // last event of its case.
  r->events.push_back("begin[" + std::string(name) + "]" + r->at());
  r->current = name;
  return r->current == "nobegin" ? r->failResult : r->okResult;
}

// Key and value are copied into the event text at once, so the record does not depend on how long
// the parser keeps its buffer.
int recordKeyValue(void *data, const char *key, const char *value) {
  auto *r = static_cast<Recorder *>(data);
  r->events.push_back("kv[" + std::string(key) + "][" + value + "]" + r->at());
  // The key is turned into a string so that its characters are compared; a plain == would compare
  // two pointers.
  return std::string(key) == "nokey" ? r->failResult : r->okResult;
}

int recordEnd(void *data) {
  auto *r = static_cast<Recorder *>(data);
  r->events.push_back("end" + r->at());
  // The result depends on the name kept by recordBegin alone, so key/value lines in between do not
  // change it.
  return r->current == "noend" ? r->failResult : r->okResult;
}

// B, KV and E build expected events in the format the callbacks record: B("abc", 1) gives
// "begin[abc]@1". A change of format has to be made on both sides, or the cases that expect events
// fail.
std::string B(const std::string &name, int line) {
  return "begin[" + name + "]@" + std::to_string(line);
}
// KV("k", "1", 2) gives "kv[k][1]@2". Key and value are written as they are after trimming and
// unescaping, so an escaped tab appears here as a real tab.
std::string KV(const std::string &key, const std::string &value, int line) {
  return "kv[" + key + "][" + value + "]@" + std::to_string(line);
}
// The line is the parser's position when the section is closed: the line of the next header, or
// the line count reached at the end of the file. In "[a]\nk=1\n[b]" section a therefore ends at 3,
// not 2.
std::string E(int line) { return "end@" + std::to_string(line); }

// What a parse leaves behind, held by value so that it outlives the payload and the recorder it
// came from.
struct Outcome {
  CFGErrorCode code;
  int32_t line;
  std::vector<std::string> events;
};

Outcome parseFile(const std::string &path, Recorder &recorder) {
  // The line starts at -7, which no case expects, so a ParseCFG that returned without setting it
  // would fail the comparison. The initializers follow the member order: data, line, then the
  // begin, end and key/value callbacks.
  CFGPayload payload{&recorder, -7, recordBegin, recordEnd, recordKeyValue};
  recorder.payload = &payload;
  const CFGErrorCode code = ParseCFG(path.c_str(), &payload);
  // The payload is a local variable, so the recorder must not keep its address after the return.
  recorder.payload = nullptr;
  // The events are copied out of the recorder. They would pile up if one recorder served several
  // parses, so callers make a new one for each.
  return {code, payload.line, recorder.events};
}

// Goes through a real file because ParseCFG takes a path. The string is passed with its full
// length, so NUL characters inside the content are part of the input.
Outcome parseText(const std::string &content) {
  ScratchDir dir;
  Recorder recorder;
  return parseFile(dir.write("input.cfg", content), recorder);
}

struct ParseCase {
  // Becomes part of the test name through caseName, so it must be unique within its instantiation
  // and hold only letters, digits and underscores, as GoogleTest demands.
  std::string label;
  std::string input;
  CFGErrorCode code;
  int32_t line;
  // The complete list in order. An extra, missing or repeated callback fails the case just as a
  // wrong text does.
  std::vector<std::string> events;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. It keeps failure output down to the label instead of a dump of the members.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.label; }

std::string caseName(const testing::TestParamInfo<ParseCase> &info) { return info.param.label; }

class ParseCFGCases : public testing::TestWithParam<ParseCase> {};

// Runs every ParseCase of the four instantiations. The Syntax cases pin down fine distinctions.
// "key= ;note" leaves a blank value before a comment and gives CFG_EMPTY_STRING, while in
// "key=;note" the semicolon belongs to the value and gives CFG_INVALID_STRING. The first '='
// separates even after a backslash: "ab\\=1" leaves a key that ends in a lone backslash and is
// invalid. CFG_OK needs at least one section; key/value lines alone are reported but end in
// CFG_END_OF_FILE.
TEST_P(ParseCFGCases, ResultLineAndCallbacks) {
  const ParseCase &c = GetParam();
  const Outcome got = parseText(c.input);
  // Prints the message of the code received, which tells more than the bare number when a case
  // fails.
  EXPECT_EQ(got.code, c.code) << GetCFGErrorMsg(got.code);
  EXPECT_EQ(got.line, c.line);
  EXPECT_EQ(got.events, c.events);
}

// Line classification, headers, key/value lines and the escapes.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseCFGCases,
    testing::Values(
        ParseCase{"EmptyFile", "", CFG_END_OF_FILE, 1, {}},
        ParseCase{"CommentsAndBlankLines", "; one\n\n   \n\t; two\n", CFG_END_OF_FILE, 5, {}},
        ParseCase{"KeyValuesWithoutHeader",
                  "a=1\nb=2\n",
                  CFG_END_OF_FILE,
                  3,
                  {KV("a", "1", 1), KV("b", "2", 2)}},
        ParseCase{"BracketAlone", "[\n", CFG_MISSING_SECTION_END, 1, {}},
        ParseCase{"NoClosingBracket", "[abc\n", CFG_MISSING_SECTION_END, 1, {}},
        ParseCase{"EmptyName", "[]\n", CFG_EMPTY_STRING, 1, {}},
        ParseCase{"BlankName", "[ \t ]\n", CFG_EMPTY_STRING, 1, {}},
        ParseCase{"TextAfterHeader", "[abc] x\n", CFG_INVALID_SECTION, 1, {}},
        ParseCase{"TextRightAfterBracket", "[abc]x\n", CFG_INVALID_SECTION, 1, {}},
        ParseCase{"CommentRightAfterBracket", "[abc];note\n", CFG_OK, 2, {B("abc", 1), E(2)}},
        ParseCase{"CommentAfterBlanks", "[abc] ; note\n", CFG_OK, 2, {B("abc", 1), E(2)}},
        ParseCase{"NameTrimmedLineIndented", "  \t[ abc\t]  \t\n", CFG_OK, 2, {B("abc", 1), E(2)}},
        ParseCase{"SpaceInName", "[a b]\n", CFG_INVALID_STRING, 1, {}},
        ParseCase{"EqualsFirst", "[s]\n=1\n", CFG_MISSING_SEPARATOR, 2, {B("s", 1)}},
        ParseCase{"KeyAlone", "[s]\nkey\n", CFG_MISSING_SEPARATOR, 2, {B("s", 1)}},
        ParseCase{"KeyAndComment", "[s]\nkey ; note\n", CFG_MISSING_SEPARATOR, 2, {B("s", 1)}},
        ParseCase{"IndentedKeyValueWithComment",
                  "[s]\n \t key = value ; note\n",
                  CFG_OK,
                  3,
                  {B("s", 1), KV("key", "value", 2), E(3)}},
        ParseCase{"BlanksAroundEquals",
                  "[s]\nk\t=\tv\t\n",
                  CFG_OK,
                  3,
                  {B("s", 1), KV("k", "v", 2), E(3)}},
        ParseCase{"EmptyValue", "[s]\nkey=\n", CFG_OK, 3, {B("s", 1), KV("key", "", 2), E(3)}},
        ParseCase{"EmptyValueBeforeTrailingBlanks",
                  "[s]\nkey= \t\n",
                  CFG_OK,
                  3,
                  {B("s", 1), KV("key", "", 2), E(3)}},
        ParseCase{"BlankValueBeforeComment", "[s]\nkey= ;note\n", CFG_EMPTY_STRING, 2, {B("s", 1)}},
        ParseCase{
            "SemicolonRightAfterEquals", "[s]\nkey=;note\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"SpaceInValue", "[s]\nkey=a b\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"SecondEquals", "[s]\nkey=a=b\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"EscapedEqualsInValue",
                  "[s]\nkey=a\\=b\n",
                  CFG_OK,
                  3,
                  {B("s", 1), KV("key", "a=b", 2), E(3)}},
        ParseCase{"EscapedSemicolonInKey",
                  "[s]\na\\;b=1\n",
                  CFG_OK,
                  3,
                  {B("s", 1), KV("a;b", "1", 2), E(3)}},
        ParseCase{"BackslashEndsKey", "[s]\nab\\=1\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"EscapedEqualsInKey", "[s]\na\\=b=1\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{
            "EscapedSemicolonInValue", "[s]\nkey=a\\;b\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"TrailingBackslash", "[s]\nkey=a\\\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"UnknownEscape", "[s]\nkey=a\\x\n", CFG_INVALID_STRING, 2, {B("s", 1)}},
        ParseCase{"DoubledBackslashThenN",
                  "[s]\nkey=a\\\\n\n",
                  CFG_OK,
                  3,
                  {B("s", 1), KV("key", "a\\n", 2), E(3)}},
        ParseCase{
            "EscapedTab", "[s]\nkey=a\\tb\n", CFG_OK, 3, {B("s", 1), KV("key", "a\tb", 2), E(3)}},
        ParseCase{"EveryEscapeInName",
                  "[\\n\\r\\t\\'\\\"\\\\\\?\\=\\;]\n",
                  CFG_OK,
                  2,
                  {B("\n\r\t'\"\\?=;", 1), E(2)}},
        ParseCase{"NulEndsName", "[a\0b]\n"s, CFG_OK, 2, {B("a", 1), E(2)}},
        ParseCase{"NulEndsKeyAndValue",
                  "[s]\nk\0x=v\0w\n"s,
                  CFG_OK,
                  3,
                  {B("s", 1), KV("k", "v", 2), E(3)}},
        ParseCase{"NulBytesOnly", std::string(1000, '\0'), CFG_MISSING_SEPARATOR, 1, {}}),
    caseName);

// Line numbering, the end of the file and the order of the callbacks.
// A header then eight comment lines: the tenth line is appended by each case.
std::string nineLines(const std::string &section) {
  std::string text = "[" + section + "]\n";
  for (int i = 0; i < 8; ++i) {
    text += "; c\n";
  }
  return text;
}
// Section "s" closes normally; the variant below is named "noend", which makes recordEnd fail at
// the same positions.
const std::string kNineLines = nineLines("s");
const std::string kNineLinesNoEnd = nineLines("noend");

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCFGCases,
    testing::Values(
        ParseCase{"EndBeforeInvalidHeader",
                  "[one]\nk=1\n[two\n",
                  CFG_MISSING_SECTION_END,
                  3,
                  {B("one", 1), KV("k", "1", 2), E(3)}},
        ParseCase{"HeaderOnLastLineWithoutLineEnd", "[s]", CFG_OK, 2, {B("s", 1), E(2)}},
        ParseCase{"TwoSections",
                  "[a]\nk=1\n[b]\nk=2",
                  CFG_OK,
                  5,
                  {B("a", 1), KV("k", "1", 2), E(3), B("b", 3), KV("k", "2", 4), E(5)}},
        ParseCase{"BlanksLastWithoutLineEnd", "[s]\n \t", CFG_OK, 2, {B("s", 1), E(2)}},
        ParseCase{"CommentLastWithoutLineEnd", "; one\n; two", CFG_END_OF_FILE, 2, {}},
        ParseCase{"CarriageReturns", "[s]\rk=1\r", CFG_OK, 3, {B("s", 1), KV("k", "1", 2), E(3)}},
        ParseCase{
            "CrLfCountsTwoLines", "[s]\r\nk=1\r\n", CFG_OK, 5, {B("s", 1), KV("k", "1", 3), E(5)}},
        ParseCase{"CrLfFailingThirdLine",
                  "[s]\r\nk=1\r\na b=1\r\n",
                  CFG_INVALID_STRING,
                  5,
                  {B("s", 1), KV("k", "1", 3)}},
        ParseCase{"TenthLineKeyValueWithLineEnd",
                  kNineLines + "k=1\n",
                  CFG_OK,
                  11,
                  {B("s", 1), KV("k", "1", 10), E(11)}},
        ParseCase{"TenthLineKeyValueWithoutLineEnd",
                  kNineLines + "k=1",
                  CFG_OK,
                  11,
                  {B("s", 1), KV("k", "1", 10), E(11)}},
        ParseCase{
            "TenthLineCommentWithLineEnd", kNineLines + "; c\n", CFG_OK, 11, {B("s", 1), E(11)}},
        ParseCase{
            "TenthLineCommentWithoutLineEnd", kNineLines + "; c", CFG_OK, 10, {B("s", 1), E(10)}},
        ParseCase{"TenthLineHeaderWithoutLineEnd",
                  kNineLines + "[t]",
                  CFG_OK,
                  11,
                  {B("s", 1), E(10), B("t", 10), E(11)}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(CallbackFailures, ParseCFGCases,
                         testing::Values(ParseCase{"BeginSection",
                                                   "[nobegin]\nk=1\n",
                                                   CFG_SECTION_CALLBACK_FAILED,
                                                   1,
                                                   {B("nobegin", 1)}},
                                         ParseCase{"KeyValue",
                                                   "[s]\nnokey=1\nk=2\n",
                                                   CFG_KEY_VALUE_CALLBACK_FAILED,
                                                   2,
                                                   {B("s", 1), KV("nokey", "1", 2)}},
                                         ParseCase{"KeyValueBeforeHeader",
                                                   "nokey=1\n[s]\n",
                                                   CFG_KEY_VALUE_CALLBACK_FAILED,
                                                   1,
                                                   {KV("nokey", "1", 1)}},
                                         ParseCase{"EndSectionAtNextHeader",
                                                   "[noend]\n[next]\n",
                                                   CFG_SECTION_CALLBACK_FAILED,
                                                   2,
                                                   {B("noend", 1), E(2)}},
                                         ParseCase{"EndSectionAfterLineEnd",
                                                   kNineLinesNoEnd + "k=1\n",
                                                   CFG_SECTION_CALLBACK_FAILED,
                                                   11,
                                                   {B("noend", 1), KV("k", "1", 10), E(11)}},
                                         ParseCase{"EndSectionAfterKeyValueAtEof",
                                                   kNineLinesNoEnd + "k=1",
                                                   CFG_SECTION_CALLBACK_FAILED,
                                                   11,
                                                   {B("noend", 1), KV("k", "1", 10), E(11)}},
                                         ParseCase{"EndSectionAfterCommentAtEof",
                                                   kNineLinesNoEnd + "; c",
                                                   CFG_SECTION_CALLBACK_FAILED,
                                                   10,
                                                   {B("noend", 1), E(10)}}),
                         caseName);

// Lines around the initial 256-byte buffer and its doublings are read whole.
std::vector<ParseCase> longLineCases() {
  std::vector<ParseCase> cases;
  // The length counts the whole line without its line end, so the sizes fall just below, on and
  // just above 256, and around 512.
  for (const size_t length : {255, 256, 257, 511, 512, 1000}) {
    // "k=" takes 2 characters of the line: for length 256 the value has 254.
    const std::string value(length - 2, 'v');
    cases.push_back({"KeyValue" + std::to_string(length),
                     "[s]\nk=" + value + "\n",
                     CFG_OK,
                     3,
                     {B("s", 1), KV("k", value, 2), E(3)}});
  }
  // With the two brackets the header line has 998 + 2 = 1000 characters.
  const std::string name(998, 'n');
  cases.push_back({"Header1000", "[" + name + "]\n", CFG_OK, 2, {B(name, 1), E(2)}});
  // A long comment holding every syntax character is still one comment line.
  std::string comment = ";";
  // Each round adds 8 characters to the leading semicolon, so the loop stops after 125 rounds at 1
  // + 125 * 8 = 1001.
  while (comment.size() < 1000) {
    comment += "[x]=y\\ \t";
  }
  cases.push_back({"Comment1000", comment + "\n[s]\n", CFG_OK, 3, {B("s", 2), E(3)}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(LongLines, ParseCFGCases, testing::ValuesIn(longLineCases()), caseName);

TEST(ParseCFG, MissingFileGivesOpenErrorAtLineZero) {
  ScratchDir dir;
  Recorder recorder;
  const Outcome got = parseFile((dir.path() / "absent.cfg").string(), recorder);
  EXPECT_EQ(got.code, CFG_OPEN_ERROR);
  EXPECT_EQ(got.line, 0);
  EXPECT_TRUE(got.events.empty());
}

TEST(ParseCFG, UnreadableFileGivesReadError) {
  ScratchDir dir;
  Recorder recorder;
  // A directory opens as a stream on this platform but cannot be read.
  const Outcome got = parseFile(dir.path().string(), recorder);
  EXPECT_EQ(got.code, CFG_READ_ERROR);
  EXPECT_EQ(got.line, 1);
  EXPECT_TRUE(got.events.empty());
}

// Each part of the payload is required. The file itself is valid, so the missing part is the only
// reason for the error.
TEST(ParseCFG, AbsentPayloadPartsAreInvalidParameters) {
  ScratchDir dir;
  const std::string path = dir.write("ok.cfg", "[s]\nk=1\n");
  EXPECT_EQ(ParseCFG(path.c_str(), nullptr), CFG_INVALID_PARAMETERS);

  Recorder recorder;
  // The line starts at 99 so that the 0 checked below must have been written by ParseCFG. The
  // recorder's payload stays null, which is possible only because no callback may run here: at()
  // would dereference it.
  const CFGPayload complete{&recorder, 99, recordBegin, recordEnd, recordKeyValue};
  struct Variant {
    const char *label;
    // Lambdas without captures convert to plain function pointers, so each variant can carry its
    // own way of removing one part.
    void (*clear)(CFGPayload &);
  };
  const Variant variants[] = {
      {"data", [](CFGPayload &p) { p.data = nullptr; }},
      {"beginSection", [](CFGPayload &p) { p.beginSection = nullptr; }},
      {"endSection", [](CFGPayload &p) { p.endSection = nullptr; }},
      {"keyValue", [](CFGPayload &p) { p.keyValue = nullptr; }},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.label);
    // A new copy for each variant, so that exactly one part is missing and the line is back at 99.
    CFGPayload payload = complete;
    v.clear(payload);
    EXPECT_EQ(ParseCFG(path.c_str(), &payload), CFG_INVALID_PARAMETERS);
    EXPECT_EQ(payload.line, 0);
  }
  // Checked once after all variants, since a callback from any one of them would have left its
  // event here.
  EXPECT_TRUE(recorder.events.empty());
}

// The sign of a callback's result decides: 7 counts as success like 1, and -1 as failure like 0.
TEST(ParseCFG, AnyPositiveResultSucceedsAndAnyOtherFails) {
  ScratchDir dir;
  {
    Recorder recorder;
    recorder.okResult = 7;
    const Outcome got = parseFile(dir.write("a.cfg", "[a]\nk=1\n[b]\n"), recorder);
    EXPECT_EQ(got.code, CFG_OK);
    // Begin, key/value and end for section a, then begin and end for the empty section b.
    EXPECT_EQ(got.events.size(), 5u);
  }
  struct Failing {
    const char *input;
    CFGErrorCode code;
  };
  // One input for each callback that can fail. The begin and end callbacks share one code, so only
  // the input tells these two apart.
  for (const Failing &f : {Failing{"[nobegin]\n", CFG_SECTION_CALLBACK_FAILED},
                           Failing{"[s]\nnokey=1\n", CFG_KEY_VALUE_CALLBACK_FAILED},
                           Failing{"[noend]\n", CFG_SECTION_CALLBACK_FAILED}}) {
    SCOPED_TRACE(f.input);
    // A new recorder in each round, so that the section name and events of the previous input are
    // gone.
    Recorder recorder;
    recorder.failResult = -1;
    EXPECT_EQ(parseFile(dir.write("b.cfg", f.input), recorder).code, f.code);
  }
}

TEST(ParseCFG, MultiMegabyteLinesAreReadWhole) {
  // 5 * 2^20 = 5242880 characters, used once for a comment and once for a value.
  const size_t big = 5u << 20;
  std::string junk(big, 'j');
  // 97 leaves 7 when divided by 10, so i % 10 runs through all ten characters of the set: 0, 7, 4,
  // 1, 8 and so on. The set has no CR or LF, which would split the comment into several lines.
  for (size_t i = 0; i < big; i += 97) {
    junk[i] = static_cast<char>("[]=;\\ \t\0\x80\xff"[i % 10]);
  }
  const std::string value(big, 'v');
  const Outcome got = parseText(";" + junk + "\n[s]\nk=" + value + "\n");
  EXPECT_EQ(got.code, CFG_OK);
  // Stops the test here if the count is wrong, because the lines below index the events.
  ASSERT_EQ(got.events.size(), 3u);
  EXPECT_EQ(got.events[0], B("s", 2));
  EXPECT_EQ(got.events[1], KV("k", value, 3));
  EXPECT_EQ(got.events[2], E(4));
}

TEST(ParseCFG, ReadsTheSameWhereverAReadBlockEnds) {
  // The file is read in blocks of 64 KiB. Wherever a block ends (in the blanks before a line,
  // in a name, a key or a value, between CR and LF, at the end of the file), the file reads as
  // it does when it is short.
  const std::string rest = "  [s]\r\n\t k = v ; c\r\n[t]\n;x\nn=\\=\n  \n\tend = 1";
  // The reference has the same line structure as the padded inputs, one comment line before the
  // rest, so even the line numbers must agree. Its 7 events are begin, key and end for s, then
  // begin, two keys and end for t.
  const Outcome expected = parseText(";\n" + rest);
  ASSERT_EQ(expected.code, CFG_OK);
  ASSERT_EQ(expected.events.size(), 7u);
  // The rest has 43 characters and starts at offset pad + 2. With pad = 65536 - 45 the file is
  // exactly one block long, and with pad = 65536 - 2 the rest starts on the second block. The pads
  // in between put the block end at each position inside the rest.
  for (size_t pad = 65536 - 60; pad <= 65536 + 2; ++pad) {
    SCOPED_TRACE(pad);
    const Outcome got = parseText(";" + std::string(pad, 'c') + "\n" + rest);
    EXPECT_EQ(got.code, expected.code);
    EXPECT_EQ(got.line, expected.line);
    EXPECT_EQ(got.events, expected.events);
  }
  // Here the file itself ends just before, on and just after the end of the second block, in the
  // middle of an unfinished line.
  for (size_t length = 65536 * 2 - 2; length <= 65536 * 2 + 2; ++length) {
    SCOPED_TRACE(length);
    // "[s]\nk=" has 6 characters, so the file is exactly length characters long.
    const std::string value(length - 6, 'v');
    const Outcome got = parseText("[s]\nk=" + value);
    EXPECT_EQ(got.code, CFG_OK);
    EXPECT_EQ(got.events, (std::vector<std::string>{B("s", 1), KV("k", value, 2), E(3)}));
  }
}

TEST(ParseCFG, BinaryJunkEndsWithAResultCode) {
  // The s suffix keeps the characters after the embedded NUL; a conversion from a plain literal
  // would stop there.
  const std::string alphabet = "[]=;\\ \t\r\n\0ab\x01\x7f\x80\xff"s;
  // The standard fixes the output of std::mt19937 for a given seed, so a failing seed named in the
  // trace gives the same content again.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::string content(4096, '\0');
    for (char &c : content) {
      // Half syntax characters, half arbitrary bytes.
      c = (random() & 1) ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    const Outcome got = parseText(content);
    // CFG_MEMORY_ERROR is taken as the highest code. The cast to unsigned also turns a negative
    // value into a large one, which fails the check.
    EXPECT_LE(static_cast<uint32_t>(got.code), static_cast<uint32_t>(CFG_MEMORY_ERROR));
    // The file could be opened, so the count has at least begun.
    EXPECT_GE(got.line, 1);
  }
}

// The range is given by two pointers and the result is written over it, so the caller needs a
// writable buffer with one more character after the range.
TEST(ValidateString, TrimsAndUnescapesInPlace) {
  struct Case {
    std::string text;
    CFGErrorCode code;
    std::string result;
    size_t start; ///< offset of the result in the buffer
  };
  // In the first case the two leading blanks are skipped, the trailing ones are cut, and backslash
  // plus t shrinks to one tab, so the result starts at offset 2. Failing cases give an empty
  // result and offset 0 as fillers, which are not checked.
  const Case cases[] = {
      {"  a\\tb \t", CFG_OK, "a\tb", 2},   {"x", CFG_OK, "x", 0},
      {"\\\\\\;", CFG_OK, "\\;", 0},       {"", CFG_EMPTY_STRING, "", 0},
      {" \t ", CFG_EMPTY_STRING, "", 0},   {"a b", CFG_INVALID_STRING, "", 0},
      {"a;", CFG_INVALID_STRING, "", 0},   {"\\", CFG_INVALID_STRING, "", 0},
      {"a\\b", CFG_INVALID_STRING, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The character at the end of the range is overwritten by the terminating NUL.
    std::string buffer = c.text + "]";
    char *out = nullptr;
    // The second pointer is the end of the range and not its last character; for an empty text
    // both pointers are equal.
    EXPECT_EQ(ValidateString(buffer.data(), buffer.data() + c.text.size(), &out), c.code);
    if (c.code == CFG_OK) {
      ASSERT_NE(out, nullptr);
      // The result points into the buffer itself, so it lives only as long as the buffer does and
      // there is nothing to free.
      EXPECT_EQ(out, buffer.data() + c.start);
      EXPECT_EQ(std::string(out), c.result);
    }
  }
}

TEST(GetCFGErrorMsg, TextOfEveryCode) {
  // The index is the code, so the order here must follow the enumeration. The texts are compared
  // character by character.
  const char *const texts[] = {
      "Success",
      "At least one of the parameter has an invalid value",
      "An error occured while opening source file",
      "An error occured while reading source file",
      "The source file end was reached",
      "Empty string",
      "Invalid string",
      "Closing section delimiter is missing",
      "Section declaration is invalid",
      "Section callback failed",
      "Key/Value callback failed",
      "Missing equal separator",
      "Unexpected memory error",
  };
  for (uint32_t code = 0; code < 13; ++code) {
    EXPECT_STREQ(GetCFGErrorMsg(code), texts[code]) << code;
  }
  // 13 is the first number past the last code. A new code at the end of the enumeration needs a
  // text above and moves this limit.
  EXPECT_STREQ(GetCFGErrorMsg(13), "Unknown error");
  EXPECT_STREQ(GetCFGErrorMsg(0xFFFFFFFFu), "Unknown error");
}

} // namespace
} // namespace tarvolex
