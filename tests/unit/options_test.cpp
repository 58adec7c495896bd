// Command-line parsing: results and the record left behind for the run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

using tarvolex::CommandLineOptions;
using tarvolex::getCommandLineOptions;

// Runs getCommandLineOptions on argument lists built in memory and checks its result together with
// each field of the record it fills. A table holds one command line per row with the expected
// outcome, and one test walks it through parse. A second test checks addresses instead of texts,
// to show that the record borrows from argv. In both, the caller owns the argument strings and
// must keep them unchanged while it reads the record.
struct ParseResult {
  int result;
  CommandLineOptions options;
};

// Runs the parser over "tarvolex" + args. The argument texts are kept alive in `storage`
// because the record points into them.
ParseResult parse(const std::vector<std::string> &args, std::vector<std::string> &storage) {
  storage.assign(1, "tarvolex");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // Pointers are taken only once storage is complete: a later insertion could reallocate the
  // vector and leave them dangling.
  for (std::string &s : storage) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  // Garbage in every field: the parser must reset the whole record.
  CommandLineOptions options{true, true, "junk", "junk", "junk", "junk"};
  // The count leaves out the closing null: {"-i", "game.pce"} gives four pointers and an argc of
  // 3.
  const int result = getCommandLineOptions(static_cast<int>(argv.size() - 1), argv.data(), &options);
  return {result, options};
}

// Stands in for null, from which a std::string must not be built, and lets EXPECT_EQ compare
// characters instead of addresses.
std::string text(const char *s) { return s == nullptr ? "<null>" : s; }

struct Case {
  const char *what;
  std::vector<std::string> args;
  // 1 when the file names were accepted, 0 when help was asked for, -1 when the command line was
  // refused.
  int result;
  // Stays false whenever -c is given too, in either order. A refused line can still leave it true,
  // as three positionals with -i do.
  bool extractIRQ;
  bool cdrom;
  const char *cfg;    // nullptr: expected null
  // A single positional is accepted only with -i and without -c, and then it is the ROM while cfg
  // stays null. Unless the result is 1, both are null.
  const char *rom;
  // Falls back to "main.asm", also when parsing fails; of several -o the last one counts.
  const char *main;
  const char *labels;
};

// Options are handled from left to right and the first decisive one settles the result: "-x -h"
// gives -1, but "-h -x" gives 0.
const Case kCases[] = {
    {"no arguments", {}, -1, false, false, nullptr, nullptr, "main.asm", nullptr},
    {"-h alone", {"-h"}, 0, false, false, nullptr, nullptr, "main.asm", nullptr},
    {"--help", {"--help"}, 0, false, false, nullptr, nullptr, "main.asm", nullptr},
    {"abbreviated --he", {"--he"}, 0, false, false, nullptr, nullptr, "main.asm", nullptr},
    {"-h with positionals", {"-h", "a.cfg", "b.pce"}, 0, false, false, nullptr, nullptr,
     "main.asm", nullptr},
    {"unknown option before -h", {"-x", "-h"}, -1, false, false, nullptr, nullptr, "main.asm",
     nullptr},
    {"unknown option after -h", {"-h", "-x"}, 0, false, false, nullptr, nullptr, "main.asm",
     nullptr},
    {"-i with one positional", {"-i", "game.pce"}, 1, true, false, nullptr, "game.pce",
     "main.asm", nullptr},
    {"--irq-detect abbreviated", {"--irq", "game.pce"}, 1, true, false, nullptr, "game.pce",
     "main.asm", nullptr},
    {"one positional without -i", {"game.pce"}, -1, false, false, nullptr, nullptr, "main.asm",
     nullptr},
    {"one positional with -c", {"-c", "game.iso"}, -1, false, true, nullptr, nullptr, "main.asm",
     nullptr},
    {"one positional with -i -c", {"-i", "-c", "game.iso"}, -1, false, true, nullptr, nullptr,
     "main.asm", nullptr},
    {"one positional with -c -i", {"-c", "-i", "game.iso"}, -1, false, true, nullptr, nullptr,
     "main.asm", nullptr},
    {"-i then -c", {"-i", "-c", "s.cfg", "game.iso"}, 1, false, true, "s.cfg", "game.iso",
     "main.asm", nullptr},
    {"-c then -i", {"-c", "-i", "s.cfg", "game.iso"}, 1, false, true, "s.cfg", "game.iso",
     "main.asm", nullptr},
    {"--cd long form", {"--cd", "s.cfg", "game.iso"}, 1, false, true, "s.cfg", "game.iso",
     "main.asm", nullptr},
    {"two positionals", {"s.cfg", "game.pce"}, 1, false, false, "s.cfg", "game.pce", "main.asm",
     nullptr},
    {"three positionals", {"a", "b", "c"}, -1, false, false, nullptr, nullptr, "main.asm",
     nullptr},
    {"three positionals with -i", {"-i", "a", "b", "c"}, -1, true, false, nullptr, nullptr,
     "main.asm", nullptr},
    {"-o twice", {"-o", "first.asm", "-o", "second.asm", "s.cfg", "g.pce"}, 1, false, false,
     "s.cfg", "g.pce", "second.asm", nullptr},
    {"-o last without argument", {"s.cfg", "g.pce", "-o"}, -1, false, false, nullptr, nullptr,
     "main.asm", nullptr},
    {"-l without argument", {"s.cfg", "g.pce", "-l"}, -1, false, false, nullptr, nullptr,
     "main.asm", nullptr},
    {"-l and attached -o", {"-l", "names.cfg", "-oout.asm", "s.cfg", "g.pce"}, 1, false, false,
     "s.cfg", "g.pce", "out.asm", "names.cfg"},
    {"long options with =", {"--labels=n.cfg", "--out", "m.asm", "s.cfg", "g.pce"}, 1, false,
     false, "s.cfg", "g.pce", "m.asm", "n.cfg"},
    {"options between positionals", {"s.cfg", "-i", "g.pce"}, 1, true, false, "s.cfg", "g.pce",
     "main.asm", nullptr},
    {"-- ends the options", {"--", "-x", "g.pce"}, 1, false, false, "-x", "g.pce", "main.asm",
     nullptr},
};

TEST(CommandLineOptions, ParsesEveryCase) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // Declared outside parse so that the texts outlive the comparisons below.
    std::vector<std::string> storage;
    const ParseResult r = parse(c.args, storage);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.options.extractIRQ, c.extractIRQ);
    EXPECT_EQ(r.options.cdrom, c.cdrom);
    EXPECT_EQ(text(r.options.cfgFilename), text(c.cfg));
    EXPECT_EQ(text(r.options.romFilename), text(c.rom));
    EXPECT_EQ(text(r.options.mainFilename), text(c.main));
    EXPECT_EQ(text(r.options.labelsFilename), text(c.labels));
  }
}

TEST(CommandLineOptions, TextsPointIntoTheArgumentVector) {
  std::vector<std::string> storage;
  // Both -l and -o are given so that all four names come from arguments; the default "main.asm"
  // would not be found in storage.
  const ParseResult r = parse({"-l", "names.cfg", "-o", "out.asm", "s.cfg", "g.pce"}, storage);
  ASSERT_EQ(r.result, 1);
  // The record is filled from argv without copies; permutation may move the pointers within
  // argv but never to new storage.
  auto inStorage = [&storage](const char *p) {
    for (const std::string &s : storage) {
      // Only the start of a string matches, so the option values are separate arguments here; an
      // attached "-oout.asm" would yield a pointer past the start.
      if (p == s.data()) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inStorage(r.options.cfgFilename));
  EXPECT_TRUE(inStorage(r.options.romFilename));
  EXPECT_TRUE(inStorage(r.options.mainFilename));
  EXPECT_TRUE(inStorage(r.options.labelsFilename));
}

} // namespace
