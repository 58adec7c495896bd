// The manifest's checksum against the published check values of CRC-32 (zip, PNG): a slip in
// its tables would still let the export recognise its own files, but not the tools users check
// them with.

#include <gtest/gtest.h>

#include <string>

#include "manifest.h"

namespace {

// Every byte value, with a tail that is no multiple of the eight bytes taken a step.
std::string allBytes() {
  std::string text;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) {
      text.push_back(static_cast<char>(b));
    }
  }
  return text + "xyz";
}

TEST(ManifestChecksum, IsTheCrc32OfZipAndPng) {
  const struct {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000},          {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926}, {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {allBytes(), 0x1C505903},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(tarvolex::crc32(c.text), c.crc);
  }
}

} // namespace
