// Tests of the section definitions file: the section list it builds, the key validators and
// the messages of every refusal.

#include "section.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "message.h"
#include "test_support.h"

namespace tarvolex {
namespace {

namespace fs = std::filesystem;


// One line per section, every field shown, numbers in hexadecimal.
std::string describe(const Section &s) {
  // A type above code prints as "?", so the name table is not indexed past that value. The braces
  // in unsigned{...} make the build fail if a field ever becomes wider than unsigned.
  char text[512];
  std::snprintf(text, sizeof text, "%s %s bank=%x org=%x offset=%x size=%llx id=%x file=%s",
                s.name.c_str(), s.type <= code ? supportedSectionTypeName[s.type] : "?",
                unsigned{s.bank}, unsigned{s.org}, unsigned{s.offset},
                static_cast<unsigned long long>(s.size), unsigned{s.id},
                s.filename ? s.filename->c_str() : "(none)");
  return text;
}

// Turns a list into text rows, so that two lists can be compared without an equality operator for
// Section and a failed check prints readable fields.
std::vector<std::string> describe(const std::vector<Section> &list) {
  std::vector<std::string> rows;
  for (const Section &s : list) {
    rows.push_back(describe(s));
  }
  return rows;
}

// Entries standing for a caller's reserved slots, with contents that must not survive.
std::vector<Section> reservedEntries(size_t count) {
  // Only name and filename get junk; the other fields stay as Section initialises them. Two calls
  // with the same count therefore describe alike, which the failure tests use to check that a
  // refused read left the list untouched.
  std::vector<Section> list(count);
  for (Section &s : list) {
    s.name = "junk";
    s.filename = "junk.asm";
  }
  return list;
}

// Every test runs in a scratch directory of its own, so that relative output names never name
// an existing file, and with the messages recorded.
class SectionDefinitions : public testing::Test {
protected:
  void SetUp() override {
    dir_ = scratch_.path();
    previousDir_ = fs::current_path();
    fs::current_path(dir_);
  }

  // Leaves the scratch directory before scratch_ is destroyed and deletes it; otherwise the
  // process would stand in a removed directory and the next test's current_path() call would fail.
  void TearDown() override { fs::current_path(previousDir_); }

  // Takes the content first, the reverse of ScratchDir::write. Writing the same name again
  // replaces the file, which lets the loops below reuse sections.cfg for case after case.
  std::string write(const std::string &content, const std::string &name = "sections.cfg") {
    return scratch_.write(name, content);
  }

  std::vector<std::string> messages() const { return recorder_.tagged(); }

  // Replaces each '@' of an expected message by the definitions file's path.
  static std::vector<std::string> withPath(std::vector<std::string> expected,
                                           const std::string &path) {
    // Only the first '@' of a message is replaced, so an expected message may hold one at most.
    // The search is not repeated after the replacement, so a path that itself contains '@' does no
    // harm.
    for (std::string &m : expected) {
      if (const size_t at = m.find('@'); at != std::string::npos) {
        m.replace(at, 1, path);
      }
    }
    return expected;
  }

  test::ScratchDir scratch_;
  test::MessageRecorder recorder_;
  fs::path dir_;

private:
  fs::path previousDir_;
};

const char *const kExample = "; sections of a card image\n"
                             "[main_loop]\n"
                             "type = code\n"
                             "bank = 0\n"
                             "org = e010 ; entry point\n"
                             "filename = main_loop.asm\n"
                             "\n"
                             "[font]\n"
                             "type = BIN_DATA\n"
                             "bank = 1f\n"
                             "org = 0x4000\n"
                             "size = 800\n"
                             "filename = font.bin\n"
                             "\n"
                             "[strings]\n"
                             "type = inc_data\n"
                             "bank = 2\n"
                             "org = 5a00\n"
                             "filename = strings.asm\n";
const char *const kExampleLine20 = "size = 120\n";

TEST_F(SectionDefinitions, ExampleFileGivesThreeEntries) {
  const std::string path = write(std::string(kExample) + kExampleLine20);
  std::vector<Section> list;
  ASSERT_EQ(readSectionsFromCFG(path.c_str(), list), 0);
  // The offsets follow from bank * 2000 plus the low 13 bits of org, in hexadecimal. For font, 1f
  // * 2000 is 3e000 and 4000 adds 0; for strings, 2 * 2000 is 4000 and 5a00 adds 1a00, giving
  // 5a00. The ids are the list positions, as no section sets one.
  const std::vector<std::string> expected = {
      "main_loop code bank=0 org=e010 offset=10 size=0 id=0 file=main_loop.asm",
      "font bin_data bank=1f org=4000 offset=3e000 size=800 id=1 file=font.bin",
      "strings inc_data bank=2 org=5a00 offset=5a00 size=120 id=2 file=strings.asm",
  };
  EXPECT_EQ(describe(list), expected);
  EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

TEST_F(SectionDefinitions, ExampleFileAfterReservedEntries) {
  const std::string path = write(std::string(kExample) + kExampleLine20);
  std::vector<Section> list = reservedEntries(5);
  ASSERT_EQ(readSectionsFromCFG(path.c_str(), list), 0);
  ASSERT_EQ(list.size(), 8u);
  // A successful read empties the reserved slots but keeps them in place, so the sections start at
  // index 5 and their default ids at 5 too.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(list[i].name.empty());
    EXPECT_FALSE(list[i].filename.has_value());
  }
  EXPECT_EQ(describe(list[5]),
            "main_loop code bank=0 org=e010 offset=10 size=0 id=5 file=main_loop.asm");
  EXPECT_EQ(describe(list[6]),
            "font bin_data bank=1f org=4000 offset=3e000 size=800 id=6 file=font.bin");
  EXPECT_EQ(describe(list[7]),
            "strings inc_data bank=2 org=5a00 offset=5a00 size=120 id=7 file=strings.asm");
  EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

TEST_F(SectionDefinitions, ExampleWithoutSizeOfLastDataSectionFails) {
  const std::string path = write(kExample);
  std::vector<Section> list = reservedEntries(5);
  // Taken before the read, since a refused file must leave even the junk of the reserved entries
  // as it was; a successful read would have cleared it.
  const std::vector<std::string> before = describe(list);
  EXPECT_EQ(readSectionsFromCFG(path.c_str(), list), 2);
  EXPECT_EQ(messages(),
            withPath({"E:[strings] Automatic section size detection doesn't work for data.\n",
                      "E:@[20] Section callback failed"},
                     path));
  EXPECT_EQ(describe(list), before);
}

TEST_F(SectionDefinitions, MissingFileFails) {
  const std::string path = (dir_ / "absent.cfg").string();
  std::vector<Section> list = reservedEntries(1);
  EXPECT_EQ(readSectionsFromCFG(path.c_str(), list), 2);
  EXPECT_EQ(messages(), withPath({"E:@[0] An error occured while opening source file"}, path));
  EXPECT_EQ(describe(list), describe(reservedEntries(1)));
}

// Every failure: the messages in order ('@' standing for the path), and the list untouched.
TEST_F(SectionDefinitions, RefusedFiles) {
  struct Case {
    const char *label;
    const char *text;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"key names keep their case", "[a]\nType = code\n", {"E:@[2] Key/Value callback failed"}},
      {"unknown key", "[a]\ncolour = red\n", {"E:@[2] Key/Value callback failed"}},
      {"key given twice",
       "[a]\ntype = code\ntype = code\n",
       {"E:type already set", "E:@[3] Key/Value callback failed"}},
      {"rejected value", "[a]\ntype = code\nbank = -1\n", {"E:@[3] Key/Value callback failed"}},
      {"negative size", "[a]\ntype = code\nsize = -5\n", {"E:@[3] Key/Value callback failed"}},
      {"key before the first header",
       "type = code\n[a]\ntype = code\nbank = 0\norg = 0\nfilename = a.asm\n",
       {"E:@[1] Key/Value callback failed"}},
      {"no key at all: only the first missing one is named",
       "[a]\n",
       {"E:[a] : missing type.\n", "E:@[2] Section callback failed"}},
      {"missing type",
       "[a]\nbank = 0\norg = 0\nfilename = a.asm\n",
       {"E:[a] : missing type.\n", "E:@[5] Section callback failed"}},
      {"missing bank",
       "[a]\ntype = code\norg = 0\nfilename = a.asm\n",
       {"E:[a] : missing bank.\n", "E:@[5] Section callback failed"}},
      {"missing org and filename",
       "[a]\ntype = code\nbank = 0\n",
       {"E:[a] : missing org.\n", "E:@[4] Section callback failed"}},
      {"missing filename",
       "[a]\ntype = code\nbank = 0\norg = 0\n",
       {"E:[a] : missing filename.\n", "E:@[5] Section callback failed"}},
      {"missing key found at the next header",
       "[a]\ntype = code\n[b]\ntype = code\nbank = 0\norg = 0\nfilename = b.asm\n",
       {"E:[a] : missing bank.\n", "E:@[3] Section callback failed"}},
      {"data section with size 0",
       "[d]\ntype = inc_data\nbank = 0\norg = 0\nsize = 0\nfilename = d.asm\n",
       {"E:[d] Automatic section size detection doesn't work for data.\n",
        "E:@[7] Section callback failed"}},
      {"data section without size",
       "[d]\ntype = bin_data\nbank = 0\norg = 0\nfilename = d.bin\n",
       {"E:[d] Automatic section size detection doesn't work for data.\n",
        "E:@[6] Section callback failed"}},
      {"no section header", "; nothing\n", {"E:@[2] The source file end was reached"}},
      {"syntax error", "[a]\nbank 0\n", {"E:@[2] Missing equal separator"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // One fixture serves the whole table, so the messages of the previous case must be dropped
    // first.
    recorder_.clear();
    const std::string path = write(c.text);
    std::vector<Section> list = reservedEntries(2);
    EXPECT_EQ(readSectionsFromCFG(path.c_str(), list), 2);
    EXPECT_EQ(messages(), withPath(c.messages, path));
    EXPECT_EQ(describe(list), describe(reservedEntries(2)));
  }
}

TEST_F(SectionDefinitions, OffsetAndIdDefaultsAndExplicitValues) {
  // [auto] gets the computed offset, 1f * 2000 = 3e000. [given] has the same bank and org but sets
  // offset = 0 and keeps 0, so an explicit zero must stay distinct from an absent key. [third]
  // would compute to 2000 and keeps its 123. A size of 0 is accepted for code, unlike for the data
  // types.
  const std::string path = write("[auto]\ntype = code\nbank = 1f\norg = 4000\nfilename = a.asm\n"
                                 "[given]\ntype = Code\nbank = 1f\norg = 4000\noffset = 0\n"
                                 "id = 2a\nsize = 0\nfilename = b.asm\n"
                                 "[third]\ntype = CODE\nbank = 1\norg = e000\noffset = 123\n"
                                 "size = 10\nid = ff\nfilename = c.asm\n");
  std::vector<Section> list;
  ASSERT_EQ(readSectionsFromCFG(path.c_str(), list), 0);
  const std::vector<std::string> expected = {
      "auto code bank=1f org=4000 offset=3e000 size=0 id=0 file=a.asm",
      "given code bank=1f org=4000 offset=0 size=0 id=2a file=b.asm",
      "third code bank=1 org=e000 offset=123 size=10 id=ff file=c.asm",
  };
  EXPECT_EQ(describe(list), expected);
  EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

TEST_F(SectionDefinitions, ExistingOutputFileIsWarnedAboutAndAccepted) {
  // The file lands in the scratch directory, which is also the working directory, so the relative
  // name exists.asm in the definitions finds it. An existing output gives a warning only, and the
  // read still returns 0.
  write("keep", "exists.asm");
  const std::string path = write("[a]\ntype = code\nbank = 0\norg = e000\nfilename = exists.asm\n");
  std::vector<Section> list;
  ASSERT_EQ(readSectionsFromCFG(path.c_str(), list), 0);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"W:File exists.asm exists. It will be overwritten."});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].filename, "exists.asm");
}

std::string sectionsText(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += "[s" + n + "]\ntype = code\nbank = 0\norg = e000\nfilename = s" + n + ".asm\n";
  }
  return text;
}

TEST_F(SectionDefinitions, ListKeepsEntriesAcrossGrowth) {
  struct Case {
    size_t reserved;
    size_t sections;
  };
  // The counts vary the final length from 1 to 305 entries, with and without reserved slots in
  // front. The last pair also passes 256 entries, where the default id starts again at 0.
  for (const Case &c : {Case{0, 1}, Case{0, 4}, Case{0, 5}, Case{0, 9}, Case{5, 4}, Case{5, 5},
                        Case{5, 300}}) {
    SCOPED_TRACE(testing::Message() << c.reserved << " reserved, " << c.sections << " sections");
    const std::string path = write(sectionsText(c.sections));
    std::vector<Section> list = reservedEntries(c.reserved);
    ASSERT_EQ(readSectionsFromCFG(path.c_str(), list), 0);
    ASSERT_EQ(list.size(), c.reserved + c.sections);
    // The entries read before a growth keep their place and contents.
    for (size_t i = 0; i < c.sections; ++i) {
      const Section &s = list[c.reserved + i];
      EXPECT_EQ(s.name, "s" + std::to_string(i));
      EXPECT_EQ(s.filename, "s" + std::to_string(i) + ".asm");
      // The position counts the reserved slots. With 5 reserved, section 251 sits at index 256 and
      // gets id 0.
      EXPECT_EQ(s.id, (c.reserved + i) % 256);
    }
  }
}

TEST_F(SectionDefinitions, DefaultIdIsTheIndexModulo256) {
  // Needs 258 sections to see both sides of the wrap: index 255 gives ff, 256 gives 0 and 257
  // gives 1. Ids repeat then, so s0 and s256 share id 0 and must be told apart by name.
  const std::string path = write(sectionsText(258));
  std::vector<Section> list;
  ASSERT_EQ(readSectionsFromCFG(path.c_str(), list), 0);
  ASSERT_EQ(list.size(), 258u);
  EXPECT_EQ(list[255].id, 255);
  EXPECT_EQ(list[256].id, 0);
  EXPECT_EQ(list[257].id, 1);
  EXPECT_EQ(list[256].name, "s256");
}

// Each validator on its own: what it accepts, what it stores, and that a refusal says nothing.
TEST_F(SectionDefinitions, ValidatorReadings) {
  using Validator = int (*)(const char *, Section *);
  using Field = int64_t (*)(const Section &);
  // These readers bring the fields to int64_t so that one table can cover six validators. They
  // capture nothing, which is what lets them convert to the plain function pointer type Field.
  const Field type = [](const Section &s) { return int64_t{s.type}; };
  const Field bank = [](const Section &s) { return int64_t{s.bank}; };
  const Field org = [](const Section &s) { return int64_t{s.org}; };
  const Field offset = [](const Section &s) { return int64_t{s.offset}; };
  const Field size = [](const Section &s) { return s.size; };
  const Field id = [](const Section &s) { return int64_t{s.id}; };
  struct Case {
    const char *key;
    Validator validate;
    Field field;
    const char *value;
    int result;
    int64_t stored; ///< checked when accepted
  };
  // Numbers are hexadecimal and reading stops at a foreign character: e000h is e000 and xyz is 0.
  // Too large a bank or org keeps its low bits, so bank 100 gives 0 and org 12345 gives 2345,
  // while id 100 is refused. A minus wraps in 32 bits for bank: -2 becomes fffffffe and is stored
  // as FE. The top value is refused, ffffffff for bank, org and offset and 7fffffff for size,
  // which is why bank -1 fails. A leading $ is refused.
  const Case cases[] = {
      {"type", validateType, type, "code", 1, code},
      {"type", validateType, type, "Code", 1, code},
      {"type", validateType, type, "BIN_DATA", 1, bin_data},
      {"type", validateType, type, "Inc_Data", 1, inc_data},
      {"type", validateType, type, "data", 0, 0},
      {"type", validateType, type, "codes", 0, 0},
      {"type", validateType, type, "", 0, 0},
      {"bank", validateBank, bank, "1f", 1, 0x1F},
      {"bank", validateBank, bank, "0x1F", 1, 0x1F},
      {"bank", validateBank, bank, "100", 1, 0},
      {"bank", validateBank, bank, "xyz", 1, 0},
      {"bank", validateBank, bank, "", 1, 0},
      {"bank", validateBank, bank, "-2", 1, 0xFE},
      {"bank", validateBank, bank, "fffffffe", 1, 0xFE},
      {"bank", validateBank, bank, "ffffffff", 0, 0},
      {"bank", validateBank, bank, "-1", 0, 0},
      {"bank", validateBank, bank, "100000000", 0, 0},
      {"bank", validateBank, bank, "$1f", 0, 0},
      {"org", validateOrg, org, "12345", 1, 0x2345},
      {"org", validateOrg, org, "e000h", 1, 0xE000},
      {"org", validateOrg, org, "0XE010", 1, 0xE010},
      {"org", validateOrg, org, "ffffffff", 0, 0},
      {"org", validateOrg, org, "$e010", 0, 0},
      {"org", validateOrg, org, "$", 0, 0},
      {"offset", validateOffset, offset, "0", 1, 0},
      {"offset", validateOffset, offset, "3e000", 1, 0x3E000},
      {"offset", validateOffset, offset, "fffffffe", 1, 0xFFFFFFFE},
      {"offset", validateOffset, offset, "ffffffff", 0, 0},
      {"offset", validateOffset, offset, "123456789", 0, 0},
      {"offset", validateOffset, offset, "$3e000", 0, 0},
      {"size", validateSize, size, "0", 1, 0},
      {"size", validateSize, size, "800", 1, 0x800},
      {"size", validateSize, size, "7ffffffe", 1, 0x7FFFFFFE},
      {"size", validateSize, size, "7fffffff", 0, 0},
      {"size", validateSize, size, "80000000", 0, 0},
      {"size", validateSize, size, "ffffffffffffffffffff", 0, 0},
      {"size", validateSize, size, "-5", 0, 0},
      {"size", validateSize, size, "-80000000", 0, 0},
      {"size", validateSize, size, "$800", 0, 0},
      {"id", validateId, id, "0", 1, 0},
      {"id", validateId, id, "ff", 1, 0xFF},
      {"id", validateId, id, "100", 0, 0},
      {"id", validateId, id, "-1", 0, 0},
      {"id", validateId, id, "$5", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " = " << c.value);
    Section section;
    // The preset numbers differ from the stored ones expected above, so a number validator that
    // accepts a value without storing it fails the check.
    section.bank = 0x77;
    section.org = 0x7777;
    section.offset = 0x7777;
    section.size = 0x77;
    section.id = 0x77;
    section.type = inc_data;
    EXPECT_EQ(c.validate(c.value, &section), c.result);
    if (c.result == 1) {
      EXPECT_EQ(c.field(section), c.stored);
    }
  }
  // The recorder is not cleared inside the loop, so this one check covers the whole table.
  EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

} // namespace
} // namespace tarvolex
