// Memory blocks, the memory map, the ROM image loader and the CD image mode.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "cd.h"
#include "memory.h"
#include "memorymap.h"
#include "message.h"
#include "rom.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvolex;

// ---------------------------------------------------------------------------------------------
// Message capture: every report of the code under test is kept as "function : text".


class WithMessages : public ::testing::Test {
protected:
  // CdMode::SetUp calls this first, since writeFile needs dir_ to be set.
  void SetUp() override {
    dir_ = scratch_.path();
  }
  // Runs for each test, including those that leave map_ cleared or have already destroyed it, so
  // it relies on destroyMemoryMap accepting both states.
  void TearDown() override { destroyMemoryMap(&map_); }

  // Writes `bytes` into a new file of the temporary directory and returns its path.
  std::string writeFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    const fs::path path = dir_ / name;
    // Binary mode keeps the bytes as given. Opening truncates, so a test can write the same name
    // again for each case. The stream closes when the function returns, which puts the bytes in
    // the file before a loader opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // A text ending in ": " is a prefix: the system's error text that follows is not checked.
  void expectOneError(const char *function, const std::string &text) {
    // Exactly one report is allowed, so a test that loops over cases has to clear the recorder
    // before each one. The fatal check also guards the [0] accesses below; it leaves this helper,
    // not the calling test.
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].type, MESSAGE_TYPE_ERROR);
    EXPECT_EQ(reported()[0].function, function);
    // The length check comes first because size() - 2 would wrap around for a shorter text.
    // "Failed to read 16 bytes : " is compared as a prefix, while "Empty file: " followed by a
    // path has to match whole.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0) {
      EXPECT_EQ(reported()[0].text.substr(0, text.size()), text);
    } else {
      EXPECT_EQ(reported()[0].text, text);
    }
  }

  const std::vector<test::Reported> &reported() const { return recorder_.reported(); }

  test::ScratchDir scratch_;
  test::MessageRecorder recorder_;
  fs::path dir_;
  // Value-initialised, so that TearDown can destroy it in tests that don't call
  // initializeMemoryMap.
  MemoryMap map_{};
};

// A byte pattern in which every 8 KiB page differs from every other at each offset, so that a
// read through the wrong page shows.
uint8_t patternByte(uint64_t offset) {
  // Byte k of page p is (31 * p + k) mod 256, because the page size is a multiple of 256. Offset 0
  // gives 0x00 and offset 0x2000 gives 0x1F. As 31 is odd, the values at equal offsets repeat only
  // after 256 pages; the largest image here has 129.
  return static_cast<uint8_t>((offset >> 13) * 31 + offset);
}

// The pattern counts from the start of the file, header included, so the byte at data offset d is
// file[header + d].
std::vector<uint8_t> patternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = patternByte(i);
  }
  return bytes;
}

// Every byte of the map: used to show that a refused load wrote nothing.
std::vector<int> snapshot(const MemoryMap &map) {
  // Holds int rather than uint8_t because readByte gives -1 for an unmapped address. Comparing two
  // snapshots therefore shows changes in the mapping as well as in the bytes.
  std::vector<int> bytes;
  for (uint64_t a = 0; a < kPhysicalSpaceSize; ++a) {
    bytes.push_back(readByte(&map, a));
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Memory blocks and the map.

using MemoryBlocks = WithMessages;

TEST_F(MemoryBlocks, CreateAndDestroy) {
  Memory block;
  ASSERT_EQ(createMemory(&block, 16), 1);
  EXPECT_EQ(block.length, 16u);
  ASSERT_EQ(block.data.size(), 16u);
  for (uint8_t b : block.data) {
    EXPECT_EQ(b, 0); // blocks start zero-filled
  }
  destroyMemory(&block);
  EXPECT_EQ(block.length, 0u);
  EXPECT_TRUE(block.data.empty());
  // Destroying an empty block again, or passing a null pointer, has to be accepted without a
  // report.
  destroyMemory(&block);
  destroyMemory(nullptr);
  EXPECT_TRUE(reported().empty());
}

TEST_F(MemoryBlocks, FailedCreationLeavesTheBlockEmptyWithOneMessage) {
  Memory block;
  // No allocator can meet this size, so the failure happens on every machine without using up
  // memory.
  EXPECT_EQ(createMemory(&block, UINT64_MAX), 0);
  EXPECT_EQ(block.length, 0u);
  EXPECT_TRUE(block.data.empty());
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0].type, MESSAGE_TYPE_ERROR);
  // rfind with position 0 matches only at the start of the text. The middle of the message is left
  // unchecked; the next line checks just its last two characters.
  EXPECT_EQ(reported()[0].text.rfind("Unable to allocate memory : ", 0), 0u);
  EXPECT_EQ(reported()[0].text.substr(reported()[0].text.size() - 2), ".\n");
}

using MemoryMapTest = WithMessages;

TEST_F(MemoryMapTest, MainRAMIsMirroredOnPagesF8ToFB) {
  ASSERT_EQ(initializeMemoryMap(&map_), 1);
  Memory &ram = map_.memory[MEMORY_MAIN_RAM];
  ASSERT_EQ(ram.length, 0x2000u);
  EXPECT_EQ(map_.memory[MEMORY_ROM].length, 0u);
  EXPECT_EQ(map_.memory[MEMORY_CD_RAM].length, 0u);
  EXPECT_EQ(map_.memory[MEMORY_SYSTEM_CARD_RAM].length, 0u);
  ram.data[0] = 0x5A;
  ram.data[0x1FFF] = 0xA5;

  // An address divided by 0x2000 gives its page: 0x1F0000 is page 0xF8 and 0x1F7FFF the last byte
  // of page 0xFB. The neighbours on both sides are unmapped. The last entries lie beyond the 256
  // pages and have to give -1 instead of wrapping round to a mapped page; 0x1F0000 + 0x200000
  // would reach the RAM if the upper bits were dropped.
  const std::pair<uint64_t, int> reads[] = {
      {0x1F0000, 0x5A}, {0x1F2000, 0x5A}, {0x1F4000, 0x5A}, {0x1F6000, 0x5A},
      {0x1F1FFF, 0xA5}, {0x1F7FFF, 0xA5}, {0x1F0001, 0x00}, // zero-filled
      {0x1F8000, -1},   {0x1EFFFF, -1},   {0, -1},          {0xFFFFF, -1},
      {0x1FFFFF, -1},   {0x200000, -1},   {0x1F0000 + 0x200000, -1},
      {UINT64_MAX, -1},
  };
  for (const auto &[address, expected] : reads) {
    SCOPED_TRACE(address);
    EXPECT_EQ(readByte(&map_, address), expected);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(MemoryMapTest, DestroyUnmapsEverythingAndIsHarmlessTwice) {
  destroyMemoryMap(&map_); // on a cleared map
  ASSERT_EQ(initializeMemoryMap(&map_), 1);
  destroyMemoryMap(&map_);
  destroyMemoryMap(&map_);
  for (const Memory &block : map_.memory) {
    EXPECT_EQ(block.length, 0u);
    EXPECT_TRUE(block.data.empty());
  }
  for (int p = 0; p < kPageCount; ++p) {
    EXPECT_EQ(readByte(&map_, uint64_t(p) * kPageSize), -1) << "page " << p;
  }
}

// ---------------------------------------------------------------------------------------------
// ROM images.

using RomLoader = WithMessages;

// One image size and what the map has to show for it. Besides -1 for padding, an offset of -2
// marks an address where no ROM is visible.
struct RomCase {
  const char *what;
  size_t fileSize;
  // In the table, a file has a header when its size is 0x200 more than a multiple of 0x400: 0x600
  // and 0x60200 do, 0x40400 doesn't.
  size_t header;       // bytes skipped at the start of the file
  // The data size without the header, rounded up to whole 8 KiB pages: 0x40400 bytes need 33
  // pages, which is 0x42000.
  uint64_t blockSize;  // expected ROM block length
  // physical address -> ROM data offset (the file offset minus the header), or -1 for padding
  std::vector<std::pair<uint64_t, int64_t>> reads;
};

// Mostly, page p shows block page p mod n for a block of n pages. The 384 KiB and 512 KiB layouts
// differ from page 0x40 on, where block pages from 0x20 up repeat: page 0x50 shows block page 0x20
// in the first, and page 0x65 shows 0x25 in the second. Plain repetition would give block pages
// 0x20 and 0x25 there too, so it is page 0x40 that tells them apart: 0x20 instead of 0x10 in the
// first, 0x20 instead of 0 in the second.
const RomCase kRomCases[] = {
    {"one byte", 1, 0, 0x2000,
     {{0, 0}, {1, -1}, {0x1FFF, -1}, {0x2000, 0}, {0xFE000, 0}, {0xFE001, -1}}},
    {"0x600 bytes: header, 0x400 data bytes", 0x600, 0x200, 0x2000,
     {{0, 0}, {0x3FF, 0x3FF}, {0x400, -1}, {0x1FFF, -1}, {0x7E3FF, 0x3FF}}},
    {"0x40400 bytes: no header, 33 block pages", 0x40400, 0, 0x42000,
     {{0x3E000, 0x3E000},
      {0x40000, 0x40000},
      {0x403FF, 0x403FF},
      {0x40400, -1},
      {0x42000, 0},       // page 0x21 = block page 0 again
      {0x84000, 0},       // page 0x42
      {0xFE000, 0x38000}, // page 0x7F: 127 mod 33 = 28
      {0xFFFFF, 0x39FFF}}},
    {"0x40000 bytes: the image four times", 0x40000, 0, 0x40000,
     {{0, 0}, {0x40000, 0}, {0xC1234, 0x1234}, {0xFFFFF, 0x3FFFF}}},
    {"0x60200 bytes: header, 384 KiB layout", 0x60200, 0x200, 0x60000,
     {{0x3E000, 0x3E000},
      {0x40000, 0},       // page 0x20 shows block page 0
      {0x80000, 0x40000}, // page 0x40
      {0x9E000, 0x5E000}, // page 0x4F
      {0xA0000, 0x40000}, // page 0x50
      {0xC0000, 0x40000}, // page 0x60
      {0xFE000, 0x5E000}, // page 0x7F
      {0xFFFFF, 0x5FFFF}}},
    {"0x5F001 data bytes round up to the 384 KiB layout", 0x5F001, 0, 0x60000,
     {{0x5F001, 0x1F001}, {0x80000, 0x40000}, {0xFF000, 0x5F000}, {0xFF001, -1}}},
    {"0x80000 bytes: 512 KiB layout", 0x80000, 0, 0x80000,
     {{0x7E000, 0x7E000},
      {0x80000, 0x40000},
      {0x8A000, 0x4A000},
      {0xCA000, 0x4A000},
      {0xFE000, 0x7E000}}},
    {"0xA0000 bytes: 80 block pages", 0xA0000, 0, 0xA0000,
     {{0x9E000, 0x9E000}, {0xA0000, 0}, {0xFE000, 0x5E000}}},
    {"more than 1 MiB: identity, the rest invisible", 0x102000, 0, 0x102000,
     {{0, 0}, {0x80000, 0x80000}, {0xFFFFF, 0xFFFFF}, {0x100000, -2}}},
};

TEST_F(RomLoader, MapsEveryImageSize) {
  for (const RomCase &c : kRomCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = patternBytes(c.fileSize);
    const std::string path = writeFile("game.pce", file);
    // Each case gets a map of its own, so pages mapped for one image size can't hide a gap in the
    // next. TearDown handles only map_, hence the destroyMemoryMap at the end of the loop body.
    MemoryMap map{};
    ASSERT_EQ(initializeMemoryMap(&map), 1);
    ASSERT_EQ(loadROM(path.c_str(), &map), 1);
    EXPECT_EQ(map.memory[MEMORY_ROM].length, c.blockSize);
    for (const auto &[address, offset] : c.reads) {
      SCOPED_TRACE(address);
      if (offset == -2) { // past the visible 1 MiB
        // The block holds these bytes, as its length of 0x102000 shows, but ROM is visible on
        // pages 0x00-0x7F only.
        EXPECT_EQ(readByte(&map, address), -1);
      } else if (offset < 0) {
        EXPECT_EQ(readByte(&map, address), 0xFF);
      } else {
        EXPECT_EQ(readByte(&map, address), file[c.header + static_cast<size_t>(offset)]);
      }
    }
    // Only pages 0x00-0x7F are the loader's: the rest stays as initializeMemoryMap left it.
    for (int p = 0x80; p < kPageCount; ++p) {
      // Pages 0xF8-0xFB read 0 because they show the zero-filled main RAM.
      const int expected = (p >= 0xF8 && p <= 0xFB) ? 0 : -1;
      EXPECT_EQ(readByte(&map, uint64_t(p) * kPageSize), expected) << "page " << p;
      EXPECT_EQ(readByte(&map, uint64_t(p) * kPageSize + 0x1FFF), expected) << "page " << p;
    }
    destroyMemoryMap(&map);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(RomLoader, AnImageOfItsOwnOutlivesItsFile) {
  // A loaded image shows the bytes it had when it was loaded, also once the map has copied them
  // and the file has been emptied (an image may be written over by one of the run's own output
  // files), with or without a header.
  for (const size_t header : {size_t{0}, size_t{0x200}}) {
    SCOPED_TRACE(header);
    const std::vector<uint8_t> file = patternBytes(header + 0x4000);
    const std::string path = writeFile("game.pce", file);
    MemoryMap map{};
    ASSERT_EQ(initializeMemoryMap(&map), 1);
    ASSERT_EQ(loadROM(path.c_str(), &map), 1);
    // Device and inode number identify the file independently of its path, and viewsFile is asked
    // with this pair.
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Noted before copyViews, which ends the view; the check on it follows at the end of the loop
    // body.
    const bool viewed = viewsFile(&map, static_cast<uint64_t>(info.st_dev),
                                  static_cast<uint64_t>(info.st_ino));
    // Has to come before the file is emptied: touching a mapped page that lies past the end of its
    // file raises SIGBUS on POSIX systems.
    ASSERT_EQ(copyViews(&map), 1);
    EXPECT_FALSE(viewsFile(&map, static_cast<uint64_t>(info.st_dev),
                           static_cast<uint64_t>(info.st_ino)));
    fs::resize_file(path, 0);
    for (const uint64_t address : {uint64_t{0}, uint64_t{0x1FFF}, uint64_t{0x3FFF},
                                   uint64_t{0x4000}, uint64_t{0xFFFFF}}) {
      SCOPED_TRACE(address);
      // The image has two pages, so it repeats every 0x4000 bytes: address 0x4000 shows data
      // offset 0 again and 0xFFFFF shows 0x3FFF.
      EXPECT_EQ(readByte(&map, address), file[header + (address & 0x3FFF)]);
    }
    EXPECT_EQ(map.memory[MEMORY_ROM].length, 0x4000u);
    destroyMemoryMap(&map);
    // Where the system maps files at all, an image of whole 8 KiB pages is mapped.
    EXPECT_TRUE(viewed);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(RomLoader, FailuresReportAndMapNothing) {
  const std::string empty = writeFile("empty.pce", {});
  // A file of exactly 0x200 bytes is all header, leaves no data and is reported like an empty one.
  const std::string headerOnly = writeFile("header.pce", patternBytes(0x200));
  const std::string missing = (dir_ / "missing.pce").string();
  const std::string directory = dir_.string();
  const std::pair<std::string, std::string> cases[] = {
      {empty, "Empty file: " + empty},
      {headerOnly, "Empty file: " + headerOnly},
      {missing, "Unable to open " + missing + " : No such file or directory"},
      {directory, "Unable to open " + directory + " : Is a directory"},
  };
  for (const auto &[path, message] : cases) {
    SCOPED_TRACE(path);
    // The recorder outlives the loop's cases, and expectOneError would otherwise count the reports
    // of earlier ones.
    recorder_.clear();
    MemoryMap map{};
    ASSERT_EQ(initializeMemoryMap(&map), 1);
    EXPECT_EQ(loadROM(path.c_str(), &map), 0);
    expectOneError("loadROM", message);
    EXPECT_EQ(map.memory[MEMORY_ROM].length, 0u);
    for (int p = 0; p < 0x80; ++p) {
      EXPECT_EQ(readByte(&map, uint64_t(p) * kPageSize), -1) << "page " << p;
    }
    destroyMemoryMap(&map);
  }
}

// ---------------------------------------------------------------------------------------------
// CD mode.

class CdMode : public WithMessages {
protected:
  void SetUp() override {
    // The order matters: the base sets the directory that writeFile uses, and the CD RAM pages are
    // added to a map that is already initialised.
    WithMessages::SetUp();
    ASSERT_EQ(initializeMemoryMap(&map_), 1);
    ASSERT_EQ(addCDRAMMemoryMap(&map_), 1);
    image_ = patternBytes(kImageSize);
    for (uint8_t &b : image_) {
      b = static_cast<uint8_t>(b | 0x80); // never 0, so loaded bytes differ from fresh RAM
    }
    path_ = writeFile("game.iso", image_);
  }

  // As large as system card RAM, so that a single load can fill that block from end to end.
  static constexpr size_t kImageSize = 0x30000;
  std::vector<uint8_t> image_;
  std::string path_;
};

TEST_F(CdMode, MapsCDRAMAndSystemCardRAM) {
  EXPECT_EQ(map_.memory[MEMORY_ROM].length, 0u);
  EXPECT_EQ(map_.memory[MEMORY_CD_RAM].length, 0x10000u);
  EXPECT_EQ(map_.memory[MEMORY_SYSTEM_CARD_RAM].length, 0x30000u);
  for (int p = 0; p < kPageCount; ++p) {
    // Pages 0x68-0x7F are the 24 pages of system card RAM (0x30000 bytes), 0x80-0x87 the 8 pages
    // of CD RAM (0x10000 bytes), and 0xF8-0xFB the mirrors of main RAM.
    const bool mapped = (p >= 0x68 && p <= 0x87) || (p >= 0xF8 && p <= 0xFB);
    const int expected = mapped ? 0 : -1; // RAM starts zero-filled
    EXPECT_EQ(readByte(&map_, uint64_t(p) * kPageSize), expected) << "page " << p;
    EXPECT_EQ(readByte(&map_, uint64_t(p) * kPageSize + 0x1FFF), expected) << "page " << p;
  }
  // Each page shows its own 8 KiB of its block.
  map_.memory[MEMORY_CD_RAM].data[0x2000 * 3 + 5] = 0x33;
  // Block page 0x17 is the last of system card RAM and appears on page 0x68 + 0x17 = 0x7F. In the
  // same way, block page 3 of CD RAM appears on page 0x80 + 3 = 0x83.
  map_.memory[MEMORY_SYSTEM_CARD_RAM].data[0x2000 * 0x17 + 6] = 0x44;
  EXPECT_EQ(readByte(&map_, 0x83 * 0x2000 + 5), 0x33);
  EXPECT_EQ(readByte(&map_, 0x7F * 0x2000 + 6), 0x44);
  EXPECT_TRUE(reported().empty());
}

// The load address is bank * 0x2000 plus the low 13 bits of org. Bank 0xF9 with org 0x2010 gives
// 0x1F2000 + 0x10 = 0x1F2010, and the byte shows at the same place in the other main RAM mirrors.
struct CdLoad {
  const char *what;
  int32_t offset;
  uint64_t size;
  uint8_t bank;
  uint16_t org;
  // physical address of the first byte; the bytes are read back at each mirror listed
  std::vector<uint64_t> at;
};

TEST_F(CdMode, LoadsSectionBytesWhereReadByteFindsThem) {
  const CdLoad cases[] = {
      {"CD RAM, org 0x4000", 0x1000, 0x100, 0x80, 0x4000, {0x100000}},
      {"last CD RAM page filled exactly", 0x2345, 0x2000, 0x87, 0x0000, {0x10E000}},
      {"main RAM through page F9", 0x20, 0x10, 0xF9, 0x2010,
       {0x1F0010, 0x1F2010, 0x1F4010, 0x1F6010}},
      {"all of system card RAM", 0, 0x30000, 0x68, 0xC000, {0xD0000}},
      {"up to the end of main RAM", 0x10, 0x10, 0xFB, 0x1FF0, {0x1F1FF0, 0x1F7FF0}},
  };
  // The loads add up in one map and their target ranges don't overlap, which lets the checks after
  // the loop look at the bytes around them.
  for (const CdLoad &c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.clear();
    ASSERT_EQ(loadCD(path_.c_str(), c.offset, c.size, c.bank, c.org, &map_), 1);
    EXPECT_TRUE(reported().empty());
    for (uint64_t start : c.at) {
      // Samples the first, second, middle and last byte, so that a wrong start, a wrong length and
      // a slip between pages each have a place to show.
      for (uint64_t k : {uint64_t{0}, uint64_t{1}, c.size / 2, c.size - 1}) {
        EXPECT_EQ(readByte(&map_, start + k), image_[static_cast<size_t>(c.offset) + k])
            << std::hex << "at " << start << " + " << k;
      }
    }
  }
  // Around the loads: untouched RAM and the unmapped page after CD RAM.
  EXPECT_EQ(readByte(&map_, 0x1000FF + 1), 0);
  // The byte just before the load at 0x1F0010; the next line reads the one just after its 0x10
  // bytes, through page 0xF9.
  EXPECT_EQ(readByte(&map_, 0x1F000F), 0);
  EXPECT_EQ(readByte(&map_, 0x1F2020), 0);
  EXPECT_EQ(readByte(&map_, 0x110000), -1);
}

TEST_F(CdMode, SizeZeroLoadsNothing) {
  const std::vector<int> before = snapshot(map_);
  EXPECT_EQ(loadCD(path_.c_str(), 0x100, 0, 0x80, 0x4000, &map_), 1);
  // With nothing to read, even an offset far past the end of the 0x30000-byte image is no error.
  EXPECT_EQ(loadCD(path_.c_str(), 0x7FFFFFFF, 0, 0x80, 0x4000, &map_), 1);
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(snapshot(map_), before);
}

TEST_F(CdMode, ShortReadKeepsTheBytesRead) {
  // Asks for 0x20 bytes where the image has 0x10 left. The result is a failure, yet the 0x10 bytes
  // that were read stay in RAM; the message names the size asked for, not the size read.
  EXPECT_EQ(loadCD(path_.c_str(), kImageSize - 0x10, 0x20, 0x80, 0x0000, &map_), 0);
  expectOneError("loadCD", "Failed to read 32 bytes : ");
  EXPECT_EQ(readByte(&map_, 0x100000), image_[kImageSize - 0x10]);
  EXPECT_EQ(readByte(&map_, 0x10000F), image_[kImageSize - 1]);
  EXPECT_EQ(readByte(&map_, 0x100010), 0);
}

TEST_F(CdMode, RefusedLoadsReportAndWriteNothing) {
  const std::string missing = (dir_ / "missing.iso").string();
  struct Case {
    const char *what;
    std::string path;
    int32_t offset;
    uint64_t size;
    uint8_t bank;
    uint16_t org;
    const char *text; // nullptr: only one error from loadCD, wording free
  };
  // The range cases miss by one byte: in bank 0xFB, 0x1FF0 + 0x11 = 0x2001 passes the end of the
  // page. Bank 0x7F is followed by mapped CD RAM, so it shows that a load must fit its own block,
  // not merely mapped pages. UINT64_MAX would wrap to a small end address if it were simply added
  // to the start.
  const Case cases[] = {
      {"offset at the end of the image", path_, kImageSize, 0x10, 0x80, 0x0000,
       "Failed to read 16 bytes : "},
      {"offset past the end of the image", path_, 0x7FFFFFFF, 0x100, 0x80, 0x0000,
       "Failed to read 256 bytes : "},
      {"negative offset", path_, -1, 0x10, 0x80, 0x0000,
       "Offset out of bound : Invalid argument"},
      {"offset 0x80000000 taken as signed", path_, INT32_MIN, 0x10, 0x80, 0x0000,
       "Offset out of bound : Invalid argument"},
      {"missing image", missing, 0, 0x10, 0x80, 0x0000, nullptr},
      {"unmapped bank 0x00", path_, 0, 0x10, 0x00, 0x4000, nullptr},
      {"unmapped bank 0x88", path_, 0, 0x10, 0x88, 0x0000, nullptr},
      {"unmapped bank 0xFC", path_, 0, 0x10, 0xFC, 0x0000, nullptr},
      {"one byte past the last CD RAM page", path_, 0, 0x2000, 0x87, 0x0001, nullptr},
      {"system card RAM never runs on into CD RAM", path_, 0, 0x2001, 0x7F, 0x0000, nullptr},
      {"past the end of main RAM", path_, 0, 0x11, 0xFB, 0x1FF0, nullptr},
      {"size larger than any block", path_, 0, UINT64_MAX, 0x68, 0x0000, nullptr},
  };
  // Taken once and compared after all the cases, so a write by any of them shows. Offsets at or
  // past the end read no bytes, so these failures leave RAM unchanged, unlike a short read.
  const std::vector<int> before = snapshot(map_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.clear();
    EXPECT_EQ(loadCD(c.path.c_str(), c.offset, c.size, c.bank, c.org, &map_), 0);
    if (c.text != nullptr) {
      expectOneError("loadCD", c.text);
    } else {
      ASSERT_EQ(reported().size(), 1u);
      EXPECT_EQ(reported()[0].type, MESSAGE_TYPE_ERROR);
      EXPECT_EQ(reported()[0].function, "loadCD");
    }
  }
  EXPECT_EQ(snapshot(map_), before);
  recorder_.clear();
  // The table leaves the wording for a missing image open; this repeats that load to check the
  // full text.
  loadCD(missing.c_str(), 0, 0x10, 0x80, 0, &map_);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0].text, "Unable to open " + missing + " : No such file or directory");
}

TEST_F(CdMode, DestroyingTwiceIsHarmless) {
  destroyMemoryMap(&map_);
  destroyMemoryMap(&map_);
  for (const Memory &block : map_.memory) {
    EXPECT_EQ(block.length, 0u);
  }
  // CD RAM and main RAM were both mapped by SetUp; their pages have to be unmapped along with the
  // blocks, or readByte would look into emptied data.
  EXPECT_EQ(readByte(&map_, 0x100000), -1);
  EXPECT_EQ(readByte(&map_, 0x1F0000), -1);
}

} // namespace
