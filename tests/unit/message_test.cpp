// The message channel: line format, the stream it writes to, and opening failures.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "message.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvolex;

// Drives the message channel through PrintMsgOpenFile, PrintMsg and PrintMsgClose and compares the
// bytes that reach a log file or standard error. The channel takes no handle, so its stream is
// shared by all the tests; the fixture resets it after each one and gives each a scratch directory
// of its own. Logs are read back from disk, standard error through gtest's capture.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MessageChannel : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tarvolex_message_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Back to standard error, closing any message file, before the file goes away.
    PrintMsgOpenFile(nullptr);
    // With an error_code remove_all reports failure instead of throwing, so a failed cleanup
    // cannot fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(MessageChannel, WritesOneFlushedLinePerMessage) {
  const fs::path log = dir_ / "messages.log";
  ASSERT_EQ(PrintMsgOpenFile(log.c_str()), 1);

  struct Case {
    MessageType type;
    const char *expected;
  };
  // The spacing is part of the format: one space follows [Error], two follow the other tags.
  const Case cases[] = {
      {MESSAGE_TYPE_ERROR, "[Error] unit.cpp:12 func : text 5 abc\n"},
      {MESSAGE_TYPE_WARNING, "[Warning]  unit.cpp:12 func : text 5 abc\n"},
      {MESSAGE_TYPE_INFORMATION, "[Information]  unit.cpp:12 func : text 5 abc\n"},
  };
  std::string expected;
  for (const Case &c : cases) {
    PrintMsg(c.type, "unit.cpp", 12, "func", "text %d %s", 5, "abc");
    expected += c.expected;
    // Flushed at once: readable while the channel is still open.
    EXPECT_EQ(readFile(log), expected);
  }
}

TEST_F(MessageChannel, FormatEndingInNewlineLeavesAnEmptyLine) {
  const fs::path log = dir_ / "messages.log";
  ASSERT_EQ(PrintMsgOpenFile(log.c_str()), 1);
  // The line number is signed, and PrintMsg adds its own newline after the one in the format,
  // hence two at the end.
  PrintMsg(MESSAGE_TYPE_ERROR, "memorymap.cpp", -3, "initializeMemoryMap",
           "Failed to allocate main memory!\n");
  EXPECT_EQ(readFile(log), "[Error] memorymap.cpp:-3 initializeMemoryMap : "
                           "Failed to allocate main memory!\n\n");
}

TEST_F(MessageChannel, OpeningTruncatesAnExistingFile) {
  const fs::path log = dir_ / "messages.log";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the channel opens the file.
  std::ofstream(log) << "old content\n";
  ASSERT_EQ(PrintMsgOpenFile(log.c_str()), 1);
  EXPECT_EQ(readFile(log), "");
  PrintMsg(MESSAGE_TYPE_ERROR, "f", 1, "g", "new");
  EXPECT_EQ(readFile(log), "[Error] f:1 g : new\n");
}

TEST_F(MessageChannel, NullPathSelectsStandardError) {
  const fs::path log = dir_ / "messages.log";
  ASSERT_EQ(PrintMsgOpenFile(log.c_str()), 1);
  ASSERT_EQ(PrintMsgOpenFile(nullptr), 1);
  ::testing::internal::CaptureStderr();
  PrintMsg(MESSAGE_TYPE_WARNING, "f.cpp", 7, "fn", "on stderr");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Warning]  f.cpp:7 fn : on stderr\n");
  // The earlier file got nothing of it.
  EXPECT_EQ(readFile(log), "");
}

TEST_F(MessageChannel, UncreatableFileReportsOnStandardErrorAndKeepsIt) {
  const fs::path log = dir_ / "missing" / "messages.log";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(PrintMsgOpenFile(log.c_str()), 0);
  PrintMsg(MESSAGE_TYPE_ERROR, "f.cpp", 9, "fn", "later");
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string opening = "An error occured while trying to open " + log.string() +
                              " : No such file or directory\n";
  ASSERT_GE(err.size(), opening.size());
  EXPECT_EQ(err.rfind("[Error] ", 0), 0u) << err;
  // The source file and line before the function name are left unchecked, so moving code in the
  // channel does not break this test.
  EXPECT_NE(err.find(" PrintMsgOpenFile : " + opening), std::string::npos) << err;
  EXPECT_NE(err.find("[Error] f.cpp:9 fn : later\n"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(MessageChannel, ClosingLeavesStandardErrorOpen) {
  ASSERT_EQ(PrintMsgOpenFile(nullptr), 1);
  PrintMsgClose();
  // This has to come before the capture, which redirects descriptor 2 and would hide that it had
  // been closed.
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_GT(std::fputs("still open\n", stderr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "still open\n");
}

TEST_F(MessageChannel, ClosingAMessageFileKeepsWhatWasWritten) {
  const fs::path log = dir_ / "messages.log";
  ASSERT_EQ(PrintMsgOpenFile(log.c_str()), 1);
  PrintMsg(MESSAGE_TYPE_ERROR, "f", 2, "g", "kept");
  PrintMsgClose();
  EXPECT_EQ(readFile(log), "[Error] f:2 g : kept\n");
}

} // namespace
