// End-to-end runs of tarvolex on inputs that tests/golden cannot hold: definitions files with
// lines of megabytes, an image of 3 MiB, ten thousand sections, a hundred thousand labels, and
// images that are no plain readable files (a FIFO, a file without read permission, a file whose
// size the system over-reports).
//
// Each case builds its inputs in a fresh scratch directory, runs the real binary there (standard
// input from /dev/null, standard output and error into files, LC_ALL=C) and checks the exit
// status, the messages and every file the run leaves: a failed run must leave the files the
// run sequence allows and nothing else, and must not touch a main file of an earlier run.
// Time and peak memory of every run are printed; only memory is bounded, and generously.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_support.h"

#ifndef TARVOLEX_BINARY
#error "TARVOLEX_BINARY must name the tarvolex executable under test"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunTimeout{60};
constexpr long kMaxPeakKiB = 1L << 20; // 1 GiB: far above what any case needs
constexpr std::size_t kLongLine = std::size_t{4} << 20;
constexpr std::size_t kPage = 0x2000;
const std::string kOldMain = "main file of an earlier run\n";

// ---------------------------------------------------------------------------------------
// Files.

using e2e::readFileOrEmpty;
using e2e::splitLines;

void writeFile(const fs::path &path, std::string_view data) {
  ASSERT_TRUE(e2e::writeFile(path, data, e2e::Parents::mustExist)) << "cannot write " << path;
}

// Relative paths of the regular files below `root`.
std::set<std::string> regularFiles(const fs::path &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files.insert(entry.path().lexically_relative(root).generic_string());
  return files;
}

std::string format(const char *fmt, auto... args) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, fmt, args...);
  return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, 255)));
}

// ---------------------------------------------------------------------------------------
// Comparing large texts without printing them whole.

std::string shortened(std::string_view text) {
  constexpr std::size_t kShown = 120;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown)
    shown += "... (" + std::to_string(text.size()) + " bytes)";
  return "\"" + shown + "\"";
}

// Success when equal; otherwise the sizes and the first differing line (or byte).
testing::AssertionResult sameText(std::string_view expected, std::string_view actual) {
  if (expected == actual)
    return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure();
  failure << "expected " << expected.size() << " bytes, got " << actual.size() << " bytes";
  const auto want = splitLines(expected);
  const auto got = splitLines(actual);
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i])
    ++i;
  failure << "; first difference at line " << i + 1 << ": expected "
          << (i < want.size() ? shortened(want[i]) : "<end>") << ", got "
          << (i < got.size() ? shortened(got[i]) : "<end>");
  return failure;
}

// Standard error against its expected lines; an expected line ending in "..." only has to
// start the actual line (for texts of the system's error number that a case does not fix).
testing::AssertionResult sameMessages(const std::vector<std::string> &expected,
                                      const std::string &actual) {
  const auto got = splitLines(actual);
  bool same = got.size() == expected.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    const std::string_view want = expected[i];
    std::string_view line = got[i];
    if (line.ends_with('\n'))
      line.remove_suffix(1);
    same = want.ends_with("...") ? line.starts_with(want.substr(0, want.size() - 3))
                                 : line == want;
  }
  if (same)
    return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure();
  failure << "standard error (locations masked) differs.\nexpected:\n";
  for (const auto &line : expected)
    failure << "  " << shortened(line) << "\n";
  failure << "actual:\n";
  for (const auto line : got)
    failure << "  " << shortened(line) << "\n";
  return failure;
}

// ---------------------------------------------------------------------------------------
// Running the program.

struct RunResult {
  int status = -1;       ///< exit status; -1 when the run did not end by itself
  std::string out;       ///< standard output
  std::string err;       ///< standard error, locations masked
  double seconds = 0;    ///< wall-clock time
  long peakKiB = 0;      ///< peak resident set size of the run
};

// Runs the binary with argv[0] "tarvolex" in `cwd` and waits for it, killing its process group
// after kRunTimeout. The peak memory is ru_maxrss of wait4's rusage for this one child, an upper
// bound (see e2e::RunResult::peakKiB): the log shows the test process's own peak beside it.
RunResult runProgram(const fs::path &cwd, const std::vector<std::string> &args) {
  RunResult result;
  e2e::RunOptions options;
  options.binary = TARVOLEX_BINARY;
  options.argv0 = "tarvolex";
  options.args = args;
  options.cwd = cwd;
  options.stdoutPath = cwd.parent_path() / "stdout";
  options.stderrPath = cwd.parent_path() / "stderr";
  options.timeout = kRunTimeout;
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const e2e::RunResult run = e2e::runProgram(options);
  if (run.timedOut) {
    ADD_FAILURE() << "the run took longer than " << kRunTimeout.count() << " s and was killed";
    return result;
  }
  if (!run.endedByItself) {
    ADD_FAILURE() << run.failure;
    return result;
  }
  result.status = run.exitStatus;
  result.seconds = run.seconds;
  result.peakKiB = run.peakKiB;
  result.out = readFileOrEmpty(options.stdoutPath);
  result.err =
      e2e::maskLocations(readFileOrEmpty(options.stderrPath), e2e::LocationForm::wordWithColon);
  if (run.termSignal != 0)
    ADD_FAILURE() << run.failure;
  if (run.exitStatus == 127 && result.err.empty())
    ADD_FAILURE() << "cannot start " << options.binary;

  const auto *test = testing::UnitTest::GetInstance()->current_test_info();
  std::cout << "[ MEASURED ] " << test->test_suite_name() << "." << test->name() << ": "
            << format("%.3f", result.seconds) << " s, peak memory " << result.peakKiB / 1024
            << " MiB (the test process: " << self.ru_maxrss / 1024 << " MiB), "
            << result.out.size() << " bytes of standard output\n";
  EXPECT_LT(result.peakKiB, kMaxPeakKiB) << "peak memory in KiB";
  return result;
}

// A scratch directory per test: work/ is the program's working directory, beside it its
// standard output and error. Kept after a failure, for a look at what the run left.
class ScratchTest : public testing::Test {
protected:
  void SetUp() override {
#ifdef TARVOLEX_HARD_WORK_DIR
    const fs::path base = TARVOLEX_HARD_WORK_DIR;
#else
    const char *tmp = std::getenv("TMPDIR");
    const fs::path base = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tarvolex-hard";
#endif
    fs::create_directories(base);
    const auto *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::string templ = (base / (name + ".XXXXXX")).string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr) << std::strerror(errno);
    scratch_ = templ;
    work_ = scratch_ / "work";
    fs::create_directory(work_);
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cout << "[   KEPT   ] scratch directory " << scratch_.string() << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(scratch_, ec);
    }
  }

  void input(const std::string &name, std::string_view data) {
    writeFile(work_ / name, data);
    inputs_.insert(name);
  }

  RunResult run(const std::vector<std::string> &args) { return runProgram(work_, args); }

  std::string output(const std::string &name) const { return readFileOrEmpty(work_ / name); }

  // The working directory holds exactly the inputs and `outputs`.
  void expectFiles(const std::set<std::string> &outputs) const {
    std::set<std::string> expected = inputs_;
    expected.insert(outputs.begin(), outputs.end());
    const std::set<std::string> actual = regularFiles(work_);
    std::vector<std::string> missing, unexpected;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(unexpected));
    for (const auto &name : missing)
      ADD_FAILURE() << "expected file " << shortened(name) << " is missing";
    for (std::size_t i = 0; i < unexpected.size() && i < 10; ++i)
      ADD_FAILURE() << "unexpected file " << shortened(unexpected[i]);
  }

  // What a failed run must leave: the inputs, the main file of an earlier run unchanged, and
  // `outputs` (the files it was allowed to create or empty).
  void expectFailedRunLeft(const RunResult &result, const std::set<std::string> &outputs = {}) {
    EXPECT_EQ(result.status, 1);
    expectFiles(outputs);
    EXPECT_EQ(output("main.asm"), kOldMain) << "the main file of an earlier run was touched";
  }

  fs::path scratch_;
  fs::path work_;
  std::set<std::string> inputs_;
};

// ---------------------------------------------------------------------------------------
// Inputs shared by several cases.

// Bank 0: at $e000 LDA #$00 / STA $2000 / RTS, at $e010 NOP x5 / RTI, every vector at $e010.
std::string smallImage() {
  std::string image(kPage, '\xff');
  image.replace(0, 6, std::string("\xa9\x00\x8d\x00\x20\x60", 6));
  image.replace(0x10, 6, "\xea\xea\xea\xea\xea\x40");
  for (std::size_t v = 0x1ff6; v < 0x2000; v += 2)
    image.replace(v, 2, "\x10\xe0");
  return image;
}

// A code section over the $e000 routine of smallImage().
std::string routineSection(const std::string &name, const std::string &filename) {
  return "[" + name + "]\ntype = code\nbank = 0\norg = e000\nfilename = " + filename + "\n";
}

// Its listing, given the label line that stands before its first instruction.
std::string routineListing(const std::string &firstLabel,
                           const std::string &labelBeforeStore = {}) {
  std::string text = "\t.code\n\t.bank 0\n\t.org $e000\n" + firstLabel + ":\n" +
                     "          LDA     #$00\n";
  if (!labelBeforeStore.empty())
    text += labelBeforeStore + ":\n";
  return text + "          STA     $2000\n          RTS     \n\n";
}

// ---------------------------------------------------------------------------------------
// Images that cannot be read. A directory as image is a golden case (rom_is_directory).

struct UnreadableImage {
  const char *name;
  // Prepares the image in the working directory and returns its path for the command line, or
  // an empty text when the case cannot be set up here (the reason in *skip).
  std::string (*prepare)(const fs::path &work, int *heldOpen, std::string *skip);
  const char *message; ///< the expected error line, locations masked
};

const UnreadableImage kUnreadableImages[] = {
    // A FIFO cannot be measured. The test holds it open for reading and writing, so that the
    // program's open does not wait for a writer and its attempt to seek fails at once.
    {"fifo",
     [](const fs::path &work, int *heldOpen, std::string *skip) -> std::string {
       const fs::path path = work / "rom.pce";
       if (mkfifo(path.c_str(), 0644) == 0)
         *heldOpen = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
       if (*heldOpen < 0) {
         ADD_FAILURE() << "cannot make and hold open a FIFO: " << std::strerror(errno);
         *skip = "no FIFO";
         return {};
       }
       return "rom.pce";
     },
     "[Error] FILE:LINE loadROM : Failed to read ROM data from rom.pce : Illegal seek"},
    // A file without read permission. Whoever may read any file (root) cannot try this.
    {"no_read_permission",
     [](const fs::path &work, int *, std::string *skip) -> std::string {
       const fs::path path = work / "rom.pce";
       writeFile(path, smallImage());
       fs::permissions(path, fs::perms::none);
       if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
         close(fd);
         *skip = "this process may read a file of mode 000 (it runs as root)";
         return {};
       }
       return "rom.pce";
     },
     "[Error] FILE:LINE loadROM : Unable to open rom.pce : Permission denied"},
    // A file whose size the system gives as 4096 bytes while it holds a few: sysfs attributes
    // are such files. The image is not read whole.
    {"size_over_reported",
     [](const fs::path &, int *, std::string *skip) -> std::string {
       const std::string path = "/sys/devices/system/cpu/online";
       struct stat info {};
       const std::string data = readFileOrEmpty(path);
       if (stat(path.c_str(), &info) != 0 || info.st_size != 4096 || data.empty() ||
           data.size() >= 4096) {
         *skip = path + " is missing or not a sysfs attribute of 4096 bytes";
         return {};
       }
       return path;
     },
     "[Error] FILE:LINE loadROM : Failed to read ROM data from /sys/devices/system/cpu/online : "
     "Input/output error"},
};

void PrintTo(const UnreadableImage &c, std::ostream *os) { *os << c.name; }

class ImageCannotBeRead : public ScratchTest,
                          public testing::WithParamInterface<UnreadableImage> {};

TEST_P(ImageCannotBeRead, FailsWithoutTouchingAnyFile) {
  const UnreadableImage &c = GetParam();
  input("main.asm", kOldMain);
  int heldOpen = -1;
  std::string skip;
  const std::string image = c.prepare(work_, &heldOpen, &skip);
  if (image.empty())
    GTEST_SKIP() << skip;
  if (!image.starts_with("/") && fs::is_regular_file(work_ / image))
    inputs_.insert(image);

  const RunResult result = run({"-i", image});
  if (heldOpen >= 0)
    close(heldOpen);
  EXPECT_TRUE(sameMessages({c.message}, result.err));
  EXPECT_EQ(result.out, "");
  expectFailedRunLeft(result);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageCannotBeRead, testing::ValuesIn(kUnreadableImages),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// The main file under another name of a section's file: links and paths, which golden cases
// cannot hold. The main file would replace the section's listing, so the run is refused
// before any file is emptied.

struct MainFileName {
  const char *name;
  const char *mainFile;    ///< -o
  const char *sectionFile; ///< the section's filename
  bool listingExists;      ///< routine.asm is there from an earlier run
  const char *link;        ///< made before the run, to routine.asm; null for none
  bool hardLink;
  bool refused; ///< otherwise the run succeeds
};

const MainFileName kMainFileNames[] = {
    {"same_name", "routine.asm", "routine.asm", false, nullptr, false, true},
    {"dot_slash_new_file", "./routine.asm", "routine.asm", false, nullptr, false, true},
    {"dot_slash_existing_file", "routine.asm", "./routine.asm", true, nullptr, false, true},
    {"through_a_directory", "sub/../routine.asm", "routine.asm", false, nullptr, false, true},
    {"main_file_a_symbolic_link", "link.asm", "routine.asm", true, "link.asm", false, true},
    {"section_file_a_symbolic_link", "routine.asm", "link.asm", true, "link.asm", false, true},
    {"hard_link", "hard.asm", "routine.asm", true, "hard.asm", true, true},
    {"same_name_in_another_directory", "sub/routine.asm", "routine.asm", true, nullptr, false,
     false},
};

void PrintTo(const MainFileName &c, std::ostream *os) { *os << c.name; }

class MainFileOverSectionFile : public ScratchTest,
                                public testing::WithParamInterface<MainFileName> {};

TEST_P(MainFileOverSectionFile, IsRefusedBeforeAnyFileChanges) {
  const MainFileName &c = GetParam();
  const std::string oldListing = "listing of an earlier run\n";
  input("game.pce", smallImage());
  input("main.asm", kOldMain);
  input("sections.cfg", routineSection("routine", c.sectionFile));
  fs::create_directory(work_ / "sub");
  if (c.listingExists)
    input("routine.asm", oldListing);
  if (c.link != nullptr) {
    if (c.hardLink)
      fs::create_hard_link(work_ / "routine.asm", work_ / c.link);
    else
      fs::create_symlink("routine.asm", work_ / c.link);
    inputs_.insert(c.link);
  }

  const RunResult result = run({"-o", c.mainFile, "sections.cfg", "game.pce"});
  if (c.refused) {
    std::vector<std::string> messages;
    if (c.listingExists || c.link != nullptr)
      messages.push_back(std::string("[Warning]  FILE:LINE validateFilename : File ") +
                         c.sectionFile + " exists. It will be overwritten.");
    messages.push_back(
        std::string("[Error] FILE:LINE main : Section routine would be written to ") +
        c.sectionFile + ", which is the main file " + c.mainFile);
    EXPECT_TRUE(sameMessages(messages, result.err));
    EXPECT_EQ(result.out, "");
    expectFailedRunLeft(result);
    if (c.listingExists) {
      EXPECT_EQ(output("routine.asm"), oldListing);
    }
  } else {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(output("routine.asm"), routineListing("routine"));
    EXPECT_EQ(output(c.mainFile), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, MainFileOverSectionFile, testing::ValuesIn(kMainFileNames),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Lines of several megabytes in both definitions files.

struct LongLineCase {
  const char *name;
  std::string (*sections)();
  std::string (*labels)(); ///< null: no label file
  std::vector<std::string> (*messages)();
  // Checks what a successful run wrote, given its standard output.
  void (*check)(const fs::path &work, const std::string &out); ///< null: the run fails
};

std::string longText(char c) { return std::string(kLongLine, c); }

const LongLineCase kLongLines[] = {
    {"comment_before_the_sections",
     [] { return ";" + longText('x') + "\n" + routineSection("a", "a.asm"); },
     nullptr, [] { return std::vector<std::string>{}; },
     [](const fs::path &work, const std::string &out) {
       EXPECT_TRUE(sameText(routineListing("a"), readFileOrEmpty(work / "a.asm")));
       EXPECT_EQ(out, "\na:\n");
     }},
    {"section_name",
     [] { return routineSection(longText('n'), "a.asm"); }, nullptr,
     [] { return std::vector<std::string>{}; },
     [](const fs::path &work, const std::string &out) {
       EXPECT_TRUE(sameText(routineListing(longText('n')), readFileOrEmpty(work / "a.asm")));
       EXPECT_TRUE(sameText("\n" + longText('n') + ":\n", out));
     }},
    {"hexadecimal_value_of_leading_zeros",
     [] { return "[a]\ntype = code\nbank = " + longText('0') + "\norg = 0x" + longText('0') +
                 "e000\nfilename = a.asm\n"; },
     nullptr, [] { return std::vector<std::string>{}; },
     [](const fs::path &work, const std::string &out) {
       EXPECT_TRUE(sameText(routineListing("a"), readFileOrEmpty(work / "a.asm")));
       EXPECT_EQ(out, "\na:\n");
     }},
    {"line_without_equals_sign",
     [] { return "[a]\ntype = code\n" + longText('z') + "\nbank = 0\n"; }, nullptr,
     [] {
       return std::vector<std::string>{
           "[Error] FILE:LINE readSectionsFromCFG : sections.cfg[3] Missing equal separator",
           "[Error] FILE:LINE main : Unable to read sections.cfg"};
     },
     nullptr},
    {"file_name",
     [] { return routineSection("a", longText('f')); }, nullptr,
     [] {
       return std::vector<std::string>{"[Error] FILE:LINE main : Can't open " + longText('f') +
                                       " : File name too long"};
     },
     nullptr},
    {"label_name_is_cut",
     [] { return routineSection("a", "a.asm"); },
     [] { return "[" + longText('L') + "]\nphysical = 0\nlogical = e000\n"; },
     [] { return std::vector<std::string>{}; },
     [](const fs::path &work, const std::string &out) {
       EXPECT_TRUE(sameText(routineListing(std::string(63, 'L')), readFileOrEmpty(work / "a.asm")));
       EXPECT_EQ(out, "\na:\n");
     }},
    {"label_address_of_leading_zeros",
     [] { return routineSection("a", "a.asm"); },
     [] { return "[store]\nphysical = " + longText('0') + "2\nlogical = 0x" + longText('0') +
                 "e002\n"; },
     [] { return std::vector<std::string>{}; },
     [](const fs::path &work, const std::string &out) {
       EXPECT_TRUE(sameText(routineListing("a", "store"), readFileOrEmpty(work / "a.asm")));
       EXPECT_EQ(out, "\na:\n");
     }},
    {"label_line_without_equals_sign",
     [] { return routineSection("a", "a.asm"); },
     [] { return "[store]\n" + longText('z') + "\n"; },
     [] {
       return std::vector<std::string>{
           "[Error] FILE:LINE loadLabels : Failed to load labels from names.cfg : Missing equal "
           "separator",
           "[Error] FILE:LINE main : An error occured while loading labels from names.cfg : ..."};
     },
     nullptr},
};

void PrintTo(const LongLineCase &c, std::ostream *os) { *os << c.name; }

class LongDefinitionLine : public ScratchTest, public testing::WithParamInterface<LongLineCase> {};

TEST_P(LongDefinitionLine, IsReadWhole) {
  const LongLineCase &c = GetParam();
  input("game.pce", smallImage());
  input("main.asm", kOldMain);
  input("sections.cfg", c.sections());
  std::vector<std::string> args;
  if (c.labels != nullptr) {
    input("names.cfg", c.labels());
    args = {"-l", "names.cfg"};
  }
  args.insert(args.end(), {"sections.cfg", "game.pce"});

  const RunResult result = run(args);
  EXPECT_TRUE(sameMessages(c.messages(), result.err));
  if (c.check == nullptr) {
    EXPECT_EQ(result.out, "");
    expectFailedRunLeft(result);
    return;
  }
  EXPECT_EQ(result.status, 0);
  expectFiles({"a.asm"});
  EXPECT_EQ(output("main.asm"), "") << "the main file is rewritten, empty without -i";
  c.check(work_, result.out);
}

INSTANTIATE_TEST_SUITE_P(DefinitionsFiles, LongDefinitionLine, testing::ValuesIn(kLongLines),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// An image larger than 2 MiB: only its first 1 MiB is seen, banks $00-$7f.

constexpr std::size_t kBigImageBanks = 384; // 3 MiB

// Every 8 KiB bank b begins with b (low byte, high byte) and holds LDA #b / RTS at offset
// $10; the vectors of bank 0 point there.
std::string bigImage() {
  std::string image(kBigImageBanks * kPage, '\0');
  for (std::size_t b = 0; b < kBigImageBanks; ++b) {
    const std::size_t at = b * kPage;
    image[at] = static_cast<char>(b & 0xff);
    image[at + 1] = static_cast<char>(b >> 8);
    image[at + 0x10] = '\xa9'; // LDA #b
    image[at + 0x11] = static_cast<char>(b & 0xff);
    image[at + 0x12] = '\x60'; // RTS
  }
  for (std::size_t v = 0x1ff6; v < 0x2000; v += 2)
    image.replace(v, 2, "\x10\xe0");
  return image;
}

struct BigImageCase {
  const char *name;
  std::size_t header; ///< bytes before the ROM data
};

void PrintTo(const BigImageCase &c, std::ostream *os) { *os << c.name; }

class ImageLargerThanTwoMiB : public ScratchTest,
                              public testing::WithParamInterface<BigImageCase> {};

TEST_P(ImageLargerThanTwoMiB, ShowsItsFirstMebibyte) {
  const std::string image = bigImage();
  input("big.pce", std::string(GetParam().header, '\x11') + image);
  input("sections.cfg", "[page_00]\ntype = bin_data\nbank = 0\norg = 0\nsize = 2\n"
                        "filename = page_00.bin\n"
                        "[page_7f]\ntype = bin_data\nbank = 7f\norg = 2000\nsize = 2\n"
                        "filename = page_7f.bin\n"
                        "[page_80]\ntype = inc_data\nbank = 80\norg = 4000\nsize = 2\n"
                        "filename = page_80.asm\n"
                        "[code_7f]\ntype = code\nbank = 7f\norg = e010\nfilename = code_7f.asm\n"
                        "[space]\ntype = bin_data\nbank = 0\norg = 0\nsize = 200000\n"
                        "filename = space.bin\n");
  const RunResult result = run({"-i", "sections.cfg", "big.pce"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  std::string stdoutText;
  static constexpr const char *kVectors[] = {"irq_2", "irq_1", "irq_timer", "irq_nmi",
                                             "irq_reset"};
  for (const char *vector : kVectors)
    stdoutText += std::string(vector) + " found at e010 (10)\n";
  for (const char *vector : kVectors)
    stdoutText += "\n" + std::string(vector) + ":\n";
  stdoutText += "\ncode_7f:\n";
  EXPECT_TRUE(sameText(stdoutText, result.out));

  std::set<std::string> outputs = {"page_00.bin", "page_7f.bin", "page_80.asm", "code_7f.asm",
                                   "space.bin",   "main.asm"};
  // Five vectors at one address: the first one's name labels them all.
  for (const char *vector : kVectors) {
    outputs.insert(std::string(vector) + ".asm");
    EXPECT_EQ(output(std::string(vector) + ".asm"),
              "\t.code\n\t.bank 0\n\t.org $e010\nirq_2:\n          LDA     #$00\n"
              "          RTS     \n\n")
        << vector;
  }
  expectFiles(outputs);
  EXPECT_EQ(output("main.asm"), "\n\t.data\n\t.bank 0\n\t.org $FFF6\n\t.dw $e010\n\t.dw $e010\n"
                                "\t.dw $e010\n\t.dw $e010\n\t.dw $e010\n");
  EXPECT_EQ(output("page_00.bin"), std::string("\x00\x00\n", 3));
  EXPECT_EQ(output("page_7f.bin"), std::string("\x7f\x00\n", 3));
  EXPECT_EQ(output("page_80.asm"), "\t.data\n\t.bank 80\n\t.org $4000\npage_80:\n"
                                   "    .db $ff,$ff\n\n");
  EXPECT_EQ(output("code_7f.asm"), "\t.code\n\t.bank 7f\n\t.org $e010\ncode_7f:\n"
                                   "          LDA     #$7f\n          RTS     \n\n");

  // The whole physical space: image banks $00-$7f, nothing up to main RAM at $f8-$fb (four
  // times the same 8 KiB), nothing after it; then the newline after the section.
  const std::string space = output("space.bin");
  ASSERT_EQ(space.size(), 256 * kPage + 1);
  EXPECT_EQ(space.back(), '\n');
  for (std::size_t page = 0; page < 256; ++page) {
    const std::string_view bytes = std::string_view(space).substr(page * kPage, kPage);
    SCOPED_TRACE(format("page $%02zx", page));
    if (page < 0x80)
      EXPECT_TRUE(bytes == std::string_view(image).substr(page * kPage, kPage));
    else if (page >= 0xf8 && page <= 0xfb)
      EXPECT_TRUE(bytes == std::string_view(space).substr(0xf8 * kPage, kPage));
    else
      EXPECT_TRUE(bytes == std::string(kPage, '\xff'));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageLargerThanTwoMiB,
                         testing::Values(BigImageCase{"three_mib", 0},
                                         BigImageCase{"three_mib_after_a_header", 0x200}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Ten thousand sections, each in a file of its own.

class ManySections : public ScratchTest {};

TEST_F(ManySections, TenThousandFilesAllWritten) {
  constexpr int kSections = 10000;
  // Every 4 bytes of the bank: BRA to the next instruction, RTS, NOP.
  std::string image;
  for (std::size_t i = 0; i < kPage / 4; ++i)
    image += std::string("\x80\x00\x60\xea", 4);
  input("game.pce", image);
  input("main.asm", kOldMain);

  // Section i: code, inc_data, bin_data in turn, in bank i % 128 at $e000 + 4 * (i / 128), so
  // that every section starts at a physical address of its own; its id is i % 256.
  std::string cfg, expectedOut;
  std::vector<std::pair<std::string, std::string>> expectedFiles;
  for (int i = 0; i < kSections; ++i) {
    const std::string name = format("s%05d", i);
    const unsigned bank = static_cast<unsigned>(i % 128);
    const unsigned org = 0xe000 + 4 * static_cast<unsigned>(i / 128);
    const unsigned physical = (bank << 13) | (org & 0x1fff);
    const char *type = i % 3 == 0 ? "code" : i % 3 == 1 ? "inc_data" : "bin_data";
    const std::string file = name + (i % 3 == 2 ? ".bin" : ".asm");
    cfg += "[" + name + "]\ntype = " + type + format("\nbank = %x\norg = %x\n", bank, org) +
           (i % 3 == 0 ? "" : "size = 3\n") + "filename = " + file + "\n\n";
    std::string text;
    if (i % 3 == 0) {
      const std::string target = format("l%04x_%02d", org + 2, i % 256);
      text = format("\t.code\n\t.bank %x\n\t.org $%04x\n", bank, org) + name + ":\n" +
             "          BRA     " + target + "\n" + target + ":\n          RTS     \n\n";
      expectedOut += "\n" + name + ":\n" +
                     format("%04x short jump to %04x (%08x)\n", org, org + 2, physical + 2);
    } else if (i % 3 == 1) {
      text = format("\t.data\n\t.bank %x\n\t.org $%04x\n", bank, org) + name +
             ":\n    .db $80,$00,$60\n\n";
    } else {
      text = std::string("\x80\x00\x60\n", 4);
    }
    expectedFiles.emplace_back(file, text);
  }
  input("sections.cfg", cfg);

  const RunResult result = run({"sections.cfg", "game.pce"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(sameText(expectedOut, result.out));
  EXPECT_EQ(output("main.asm"), "");
  std::set<std::string> outputs = {"main.asm"};
  int wrong = 0;
  for (const auto &[file, text] : expectedFiles) {
    outputs.insert(file);
    const testing::AssertionResult same = sameText(text, output(file));
    if (!same && ++wrong <= 5)
      ADD_FAILURE() << file << ": " << same.message();
  }
  EXPECT_EQ(wrong, 0) << "files with a wrong content";
  expectFiles(outputs);
}

// ---------------------------------------------------------------------------------------
// A hundred thousand labels, every one of them named in one listing.

class ManyLabels : public ScratchTest {};

TEST_F(ManyLabels, HundredThousandLabelsInOneListing) {
  constexpr unsigned kLabels = 100000;
  constexpr unsigned kCodeEnd = 2 * kLabels; // $30d40, in bank $18
  // From physical 0 on: BRA to the next instruction, kLabels times, then JMP $4002.
  std::string image(0x40000, '\xff');
  for (unsigned i = 0; i < kLabels; ++i)
    image.replace(2 * i, 2, std::string("\x80\x00", 2));
  image.replace(kCodeEnd, 3, "\x4c\x02\x40");
  input("game.pce", image);
  input("main.asm", kOldMain);

  // Label Lnnnnn at each BRA: physical 2n, logical its low 16 bits.
  std::string labels;
  for (unsigned i = 0; i < kLabels; ++i)
    labels += format("[L%05u]\nphysical = %x\nlogical = %x\n", i, 2 * i, (2 * i) & 0xffff);
  input("names.cfg", labels);
  input("sections.cfg", format("[big]\ntype = code\nbank = 0\norg = 0\nsize = %x\n"
                               "filename = big.asm\n",
                               kCodeEnd + 3));

  const RunResult result = run({"-l", "names.cfg", "sections.cfg", "game.pce"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  expectFiles({"big.asm"});
  EXPECT_EQ(output("main.asm"), "");

  // A target in the window of the next instruction is looked up by physical address in the
  // bank of the branch: at the end of each bank that is the label at the bank's start. The
  // last BRA's target carries no label of the file and gets a generated one. The JMP goes to
  // another window: looked up by logical address, the oldest label with $4002 names it.
  std::string listing = "\t.code\n\t.bank 0\n\t.org $0000\n";
  std::string progress = "\nbig:\n";
  const std::string generated = format("l%04x_00", kCodeEnd & 0xffff);
  for (unsigned i = 0; i < kLabels; ++i) {
    const unsigned next = 2 * i + 2;
    const std::string target = next == kCodeEnd         ? generated
                               : (next & 0x1fff) == 0 ? format("L%05u", (2 * i & ~0x1fffu) / 2)
                                                      : format("L%05u", i + 1);
    listing += format("L%05u:\n          BRA     ", i) + target + "\n";
    progress += format("%04x short jump to %04x (%08x)\n", 2 * i & 0xffff, next & 0xffff, next);
  }
  listing += generated + ":\n          JMP     " + format("L%05u", 0x4002u / 2) + "\n\n";
  progress += format("%04x long jump to 4002 (ffffffff) \n", kCodeEnd & 0xffff);

  const std::string actual = output("big.asm");
  EXPECT_TRUE(sameText(listing, actual));
  EXPECT_EQ(std::count(actual.begin(), actual.end(), '\n'), 2 * kLabels + 2 + 3 + 1);
  EXPECT_TRUE(sameText(progress, result.out));
}

} // namespace
