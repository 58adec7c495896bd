// Tests of the label definitions file: the labels it adds to the repository and the messages
// of every refusal.

#include "labelsloader.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "labels.h"
#include "message.h"
#include "test_support.h"

namespace tarvolex {
namespace {

namespace fs = std::filesystem;


// The repository's labels in order of addition, as "name logical physical".
std::vector<std::string> labelsOf(const LabelRepository &repository) {
  std::vector<std::string> rows;
  // Entries are stored in the order they were added, so the rows also check the order in which the
  // loader adds labels.
  for (uint64_t i = 0; i < repository.count; ++i) {
    const Label &label = repository.entries[i];
    char text[160];
    // Written as a word because the value is -1, which %x would print as ffffffff.
    if (label.physical == kNoPhysicalAddress) {
      // A label's name is an offset into the pool, where the names lie one after another, each
      // ended by a zero byte.
      std::snprintf(text, sizeof text, "%s %04x none", repository.pool.data() + label.name,
                    unsigned{label.logical});
    } else {
      std::snprintf(text, sizeof text, "%s %04x %x", repository.pool.data() + label.name,
                    unsigned{label.logical}, static_cast<unsigned>(label.physical));
    }
    rows.push_back(text);
  }
  return rows;
}

// Each test writes a definitions file into a scratch directory, loads it into the repository, then
// compares the recorded messages and the rows of labelsOf with what it expects.
class LabelDefinitions : public testing::Test {
protected:
  // Created here and not at the member's declaration, so that a failed assertion stops the test
  // before its body uses the pointer.
  void SetUp() override {
    repository_ = createLabelRepository();
    ASSERT_NE(repository_, nullptr);
  }

  std::string write(const std::string &content) { return scratch_.write("labels.cfg", content); }

  std::vector<std::string> messages() const { return recorder_.tagged(); }

  // Expected messages: '@' stands for the file's path, a trailing '*' for any ending (the
  // system's error text).
  void expectMessages(const std::vector<std::string> &expected, const std::string &path) {
    // The messages must match in number and order. Each expected text is first completed with the
    // path, then compared whole or, if it ends in a star, by its beginning.
    const std::vector<std::string> got = messages();
    // Also keeps got[i] in range in the loop. A failure here leaves this helper but not the test
    // that called it.
    ASSERT_EQ(got.size(), expected.size()) << testing::PrintToString(got);
    for (size_t i = 0; i < expected.size(); ++i) {
      std::string want = expected[i];
      // Replaces one '@', the first, so an expected text can name the path once.
      if (const size_t at = want.find('@'); at != std::string::npos) {
        want.replace(at, 1, path);
      }
      if (!want.empty() && want.back() == '*') {
        want.pop_back();
        // If the message is shorter than the wanted beginning, substr returns what there is and
        // the comparison fails without an exception.
        EXPECT_EQ(got[i].substr(0, want.size()), want) << got[i];
      } else {
        EXPECT_EQ(got[i], want);
      }
    }
  }

  test::ScratchDir scratch_;
  test::MessageRecorder recorder_;
  std::unique_ptr<LabelRepository> repository_;
};

// The file mixes what a definitions file may contain: keys in either order, hexadecimal values
// with and without 0x in either case, comments on their own line and after a header, and a key
// that the loader ignores.
TEST_F(LabelDefinitions, ExampleFileGivesThreeLabels) {
  const std::string path = write("; entry points in bank 0\n"
                                 "[reset_entry]\n"
                                 "physical = 0010\n"
                                 "logical = E010\n"
                                 "[vsync_handler]\n"
                                 "logical = 0xFF3A\n"
                                 "physical = 1f3a\n"
                                 "[title_data] ; table in bank 3\n"
                                 "physical = 6000\n"
                                 "note = 12\n"
                                 "logical = 4000\n");
  ASSERT_EQ(loadLabels(path.c_str(), repository_.get()), 1);
  EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
  const std::vector<std::string> expected = {
      "reset_entry e010 10",
      "vsync_handler ff3a 1f3a",
      "title_data 4000 6000",
  };
  EXPECT_EQ(labelsOf(*repository_), expected);

  struct Lookup {
    int32_t physical;
    uint16_t logical;
    const char *name;
  };
  // The rows above show what is stored; these lookups show that the same labels are found by
  // either address.
  for (const Lookup &l :
       {Lookup{0x10, 0xE010, "reset_entry"}, Lookup{0x1F3A, 0xFF3A, "vsync_handler"},
        Lookup{0x6000, 0x4000, "title_data"}}) {
    SCOPED_TRACE(l.name);
    const char *name = nullptr;
    ASSERT_EQ(findLabelByPhysicalAddress(repository_.get(), l.physical, &name), 1);
    EXPECT_STREQ(name, l.name);
    ASSERT_EQ(findLabelByLogicalAddress(repository_.get(), l.logical, &name), 1);
    EXPECT_STREQ(name, l.name);
  }
}

TEST_F(LabelDefinitions, AcceptedFiles) {
  // Longer than the 63 characters that a label's name keeps.
  const std::string name70(70, 'n');
  struct Case {
    const char *label;
    std::string text;
    std::vector<std::string> labels;
  };
  // Values are hexadecimal whatever their prefix, so 12345 is 0x12345 and its low 16 bits are
  // 0x2345. ffffffff has the same 32 bits as -1, which is why three labels without a physical
  // address can stand side by side. Names need not be unique: the two twins differ in their
  // physical address, and that is the key checked for duplicates.
  const Case cases[] = {
      {"long name cut after 63 characters",
       "[" + name70 + "]\nphysical = 1\nlogical = 2\n",
       {std::string(63, 'n') + " 0002 1"}},
      {"64 characters cut too, 63 kept",
       "[" + std::string(64, 'a') + "]\nphysical=1\nlogical=1\n[" + std::string(63, 'b') +
           "]\nphysical=2\nlogical=2\n",
       {std::string(63, 'a') + " 0001 1", std::string(63, 'b') + " 0002 2"}},
      {"empty physical value is 0 and counts as given",
       "[a]\nphysical =\nlogical = e000\n",
       {"a e000 0"}},
      {"logical keeps its low 16 bits", "[a]\nphysical = 2345\nlogical = 12345\n", {"a 2345 2345"}},
      {"other key with a hexadecimal value is ignored",
       "[a]\nnote = beef\nphysical = 10\nlogical = 20\n",
       {"a 0020 10"}},
      {"a key given twice keeps its later value",
       "[a]\nphysical = 10\nlogical = 20\nphysical = 30\nlogical = 40\n",
       {"a 0040 30"}},
      {"-1 and ffffffff mean no physical address, never a duplicate",
       "[a]\nphysical = -1\nlogical = e000\n[b]\nphysical = ffffffff\nlogical = e000\n"
       "[c]\nphysical = -1\nlogical = e000\n",
       {"a e000 none", "b e000 none", "c e000 none"}},
      {"same name at two physical addresses",
       "[twin]\nphysical = 2000\nlogical = e000\n[twin]\nphysical = 4000\nlogical = e000\n",
       {"twin e000 2000", "twin e000 4000"}},
      {"key before the first header has no effect",
       "physical = 10\nlogical = 20\n[a]\nphysical = 30\nlogical = 40\n",
       {"a 0040 30"}},
      {"prefix, sign and case", "[a]\nphysical = 0X1FffFF\nlogical = +0xe036\n", {"a e036 1fffff"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    recorder_.clear();
    // Starts each case with an empty repository. Several cases use the same physical addresses,
    // and labels left from an earlier one would make them duplicates.
    deleteLabelRepository(repository_.get());
    repository_ = createLabelRepository();
    const std::string path = write(c.text);
    EXPECT_EQ(loadLabels(path.c_str(), repository_.get()), 1);
    // An accepted file is silent: ignored keys, cut names and repeated keys are not reported.
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
    EXPECT_EQ(labelsOf(*repository_), c.labels);
  }
}

// Every failure: the messages in order and the labels added before it, which stay.
TEST_F(LabelDefinitions, RefusedFiles) {
  struct Case {
    const char *label;
    const char *text;
    std::vector<std::string> messages;
    std::vector<std::string> labels;
  };
  // A refusal in the loader's own checks gives the specific message first and then one of these
  // two, which name the stage that stopped the load. A bad value fails at its key; a missing
  // address or a duplicate fails once the section is complete.
  const char *const keyValueFailed = "E:Failed to load labels from @ : Key/Value callback failed";
  const char *const sectionFailed = "E:Failed to load labels from @ : Section callback failed";
  // A label is added when its section ends, at the next header or at the end of the file. In the
  // case with trailing characters, the header of a completes ok, so ok is already stored when
  // e000h is refused. A lone [a] is checked at the end of the file and reports both addresses
  // before the section fails. Errors of the file itself, such as a missing bracket or no section
  // at all, give a single message.
  const Case cases[] = {
      {"dollar prefix",
       "[a]\nphysical = $4000\nlogical = 0\n",
       {"E:Invalid physical address : *", keyValueFailed},
       {}},
      {"trailing characters",
       "[ok]\nphysical = 1\nlogical = 1\n[a]\nphysical = 0\nlogical = e000h\n",
       {"E:Invalid logical address : *", keyValueFailed},
       {"ok 0001 1"}},
      {"ignored key must still be hexadecimal",
       "[a]\nnote = none\nphysical = 0\nlogical = 0\n",
       {"E:Invalid note address : *", keyValueFailed},
       {}},
      {"physical wider than 32 bits",
       "[a]\nphysical = 100000000\nlogical = 0\n",
       {"E:Invalid physical address : *", keyValueFailed},
       {}},
      {"logical wider than 32 bits",
       "[a]\nphysical = 0\nlogical = 1ffffffff\n",
       {"E:Invalid logical address : *", keyValueFailed},
       {}},
      {"invalid value before the first header",
       "physical = zz\n[a]\nphysical = 0\nlogical = 0\n",
       {"E:Invalid physical address : *", keyValueFailed},
       {}},
      {"key names keep their case",
       "[a]\nPhysical = 10\nlogical = 0\n",
       {"E:Missing physical address for a", sectionFailed},
       {}},
      {"physical before the first header does not count for the label",
       "physical = 10\n[a]\nlogical = 0\n",
       {"E:Missing physical address for a", sectionFailed},
       {}},
      {"missing logical",
       "[first]\nphysical = 1\nlogical = 1\n[a]\nphysical = 10\n[b]\nphysical = 20\nlogical = 0\n",
       {"E:Missing logical address for a", sectionFailed},
       {"first 0001 1"}},
      {"both keys missing, physical named first",
       "[a]\n",
       {"E:Missing physical address for a", "E:Missing logical address for a", sectionFailed},
       {}},
      {"second label at a physical address",
       "[first]\nphysical = 2000\nlogical = e000\n[second]\nphysical = 2000\nlogical = c000\n",
       {"E:Duplicate label second.", sectionFailed},
       {"first e000 2000"}},
      {"comments only",
       "; nothing\n",
       {"E:Failed to load labels from @ : The source file end was reached"},
       {}},
      {"empty file", "", {"E:Failed to load labels from @ : The source file end was reached"}, {}},
      {"syntax error",
       "[a\nphysical = 0\n",
       {"E:Failed to load labels from @ : Closing section delimiter is missing"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    recorder_.clear();
    // Labels added before a failure stay in the repository, so each case needs a new one for its
    // list to be exact.
    deleteLabelRepository(repository_.get());
    repository_ = createLabelRepository();
    const std::string path = write(c.text);
    EXPECT_EQ(loadLabels(path.c_str(), repository_.get()), 0);
    // The path is passed along because the closing message names the file that was loaded.
    expectMessages(c.messages, path);
    EXPECT_EQ(labelsOf(*repository_), c.labels);
  }
}

TEST_F(LabelDefinitions, MissingFileFails) {
  // A path inside the scratch directory where nothing was written, so opening it fails.
  const std::string path = (scratch_.path() / "absent.cfg").string();
  EXPECT_EQ(loadLabels(path.c_str(), repository_.get()), 0);
  expectMessages({"E:Failed to load labels from @ : An error occured while opening source file"},
                 path);
  // The load stops before any section is read, so the repository stays empty.
  EXPECT_EQ(repository_->count, 0u);
}

} // namespace
} // namespace tarvolex
