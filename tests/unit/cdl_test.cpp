// The emulator's code/data log: with and without its header, and the checks against the image.

#include "cdl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarvolex {
namespace {

// Feeds small hand-made logs to the code/data log parser and checks the result code, the messages
// and the flags that come back. The CRC32 is tested first because the later expectations are built
// with it. Good logs come from encodeCodeDataLog, and the damaged ones are edited copies of these.
// The last tests cover a log whose flags look like a header, and reading from disk.
std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(CodeDataLog, Crc32) {
  EXPECT_EQ(crc32({}), 0u);
  EXPECT_EQ(crc32(bytesOf("123456789")), 0xCBF43926u);
  const std::vector<uint8_t> whole = bytesOf("The quick brown fox");
  const std::span<const uint8_t> all(whole);
  // The second argument carries on from an earlier result: the CRC of the first 9 bytes, passed in
  // with the remaining 10, must equal the CRC of all 19 in one go.
  EXPECT_EQ(crc32(all.subspan(9), crc32(all.first(9))), crc32(all));
}

TEST(CodeDataLog, ReadsAndChecks) {
  const std::vector<uint8_t> rom = {0xA9, 0x01, 0x60, 0xFF, 0xFF, 0x12};
  const std::vector<uint8_t> flags = {
      kLoggedCode | kLoggedSubroutine, kLoggedCode, kLoggedCode, 0, 0, kLoggedData};
  std::vector<uint8_t> withHeader = encodeCodeDataLog(flags, rom);
  std::vector<uint8_t> wrongCrc = withHeader;
  // Bytes 0-4 hold the magic and bytes 5-8 the CRC, low byte first, so flipping bit 0 of byte 5
  // gives a stored value of crc32(rom) ^ 1, the number otherCrc prints.
  wrongCrc[5] ^= 0x01;
  const std::string crc = [&] {
    char text[16];
    // Eight upper-case digits with leading zeros, since the messages are compared as exact text.
    std::snprintf(text, sizeof text, "%08X", crc32(rom));
    return std::string(text);
  }();
  const std::string otherCrc = [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", crc32(rom) ^ 1);
    return std::string(text);
  }();
  std::vector<uint8_t> shortLog(flags.begin(), flags.end() - 1);
  std::vector<uint8_t> longHeaderLog = withHeader;
  // The file is now 16 bytes: less the 9 of the header, 7 flags for a ROM of 6.
  longHeaderLog.push_back(kLoggedCode);
  std::vector<uint8_t> padded = flags;
  padded.back() = 0; // what the short log leaves unlogged

  // Force overrides a wrong CRC or a short log, but not an empty file, which is refused even with
  // force set.
  const struct {
    const char *name;
    std::vector<uint8_t> file;
    bool force;
    // 1 when the log is taken, 0 when it is refused.
    int result;
    std::vector<std::string> messages;
    std::vector<uint8_t> flags;
    bool header;
  } cases[] = {
      {"with_header", withHeader, false, 1, {}, flags, true},
      {"without_header", flags, false, 1, {}, flags, false},
      {"wrong_crc",
       wrongCrc,
       false,
       0,
       {"E:Code/data log in.cdl was made for another ROM: its CRC32 is " + otherCrc +
        ", the image's " + crc + " (--force takes it anyway)"},
       {},
       false},
      {"wrong_crc_forced",
       wrongCrc,
       true,
       1,
       {"W:Code/data log in.cdl was made for another ROM (CRC32 " + otherCrc + ", the image's " +
        crc + "): taken anyway"},
       flags,
       true},
      {"short",
       shortLog,
       false,
       0,
       {"E:Code/data log in.cdl covers 5 bytes, the image's ROM has 6 (--force takes it anyway)"},
       {},
       false},
      {"short_forced",
       shortLog,
       true,
       1,
       {"W:Code/data log in.cdl covers 5 bytes, the image's ROM has 6: taken as far as it goes"},
       padded,
       false},
      {"header_and_one_too_many",
       longHeaderLog,
       false,
       0,
       {"E:Code/data log in.cdl covers 7 bytes, the image's ROM has 6 (--force takes it anyway)"},
       {},
       false},
      {"header_cut_short",
       bytesOf("CDLv2\x01\x02"),
       false,
       0,
       {"E:Code/data log in.cdl ends inside its header"},
       {},
       false},
      {"header_only",
       std::vector<uint8_t>(withHeader.begin(), withHeader.begin() + 9),
       false,
       0,
       {"E:Code/data log in.cdl covers 0 bytes, the image's ROM has 6 (--force takes it anyway)"},
       {},
       false},
      {"empty", {}, true, 0, {"E:Code/data log in.cdl is empty"}, {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, made before the parse, keeps one case's messages out of the
    // next comparison.
    test::MessageRecorder recorder;
    CodeDataLog log;
    EXPECT_EQ(parseCodeDataLog(c.file, "in.cdl", rom, c.force, &log), c.result);
    EXPECT_EQ(recorder.tagged(), c.messages);
    // After a refusal the log's contents are not checked, so the flags and header of those rows
    // are only placeholders.
    if (c.result == 1) {
      EXPECT_EQ(log.flags, c.flags);
      EXPECT_EQ(log.header, c.header);
      EXPECT_EQ(log.forced, c.force);
    }
  }
}

// A log without a header whose first bytes happen to spell the magic is still taken whole.
TEST(CodeDataLog, MagicInAHeaderlessLogOfTheRightLength) {
  // Five bytes, to equal the magic's length: the size match has to win, or the file would be
  // refused as ending inside its header.
  const std::vector<uint8_t> rom(5, 0xEA);
  const std::vector<uint8_t> file = bytesOf("CDLv2");
  CodeDataLog log;
  ASSERT_EQ(parseCodeDataLog(file, "in.cdl", rom, false, &log), 1);
  EXPECT_FALSE(log.header);
  EXPECT_EQ(log.flags, file);
}

TEST(CodeDataLog, FromAFile) {
  test::ScratchDir scratch;
  const std::vector<uint8_t> rom(0x2000, 0xEA);
  std::vector<uint8_t> flags(rom.size(), kLoggedCode);
  const std::string path = scratch.write("game.cdl", encodeCodeDataLog(flags, rom));
  test::MessageRecorder recorder;
  CodeDataLog log;
  ASSERT_EQ(readCodeDataLog(path.c_str(), rom, false, &log), 1);
  EXPECT_EQ(log.flags, flags);
  const std::string missing = (scratch.path() / "none.cdl").string();
  EXPECT_EQ(readCodeDataLog(missing.c_str(), rom, false, &log), 0);
  // The single message also shows that the successful read before it reported nothing.
  EXPECT_EQ(recorder.tagged(), std::vector<std::string>{"E:Unable to open code/data log " +
                                                        missing + " : No such file or directory"});
}

} // namespace
} // namespace tarvolex
