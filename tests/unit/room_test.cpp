// Where the export pins the image's bytes and which filler becomes room: one bank of $ff with
// a little code, and places the export is told are referred to by number.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "labels.h"
#include "layout.h"
#include "memorymap.h"
#include "rom.h"
#include "test_support.h"

namespace tarvolex {
namespace {

struct Planned {
  std::vector<std::pair<uint32_t, PinReason>> pins;
  std::vector<std::pair<uint32_t, uint32_t>> rooms;
};

// Lays out a one-bank image (bank 0 at $E000) with its code sections, as the export does, and
// plans its room.
Planned plan(const std::string &image, const std::vector<int32_t> &numbered,
             std::vector<Section> sections = {}) {
  test::ScratchDir dir;
  MemoryMap map;
  Planned planned;
  EXPECT_EQ(initializeMemoryMap(&map), 1);
  EXPECT_EQ(loadROM(dir.write("game.pce", image).c_str(), &map), 1);
  std::unique_ptr<LabelRepository> labels = createLabelRepository();
  for (const Section &section : sections) {
    EXPECT_NE(addLabel(labels.get(), section.name.c_str(), section.org,
                       sectionPhysicalAddress(section.bank, section.org)),
              0);
  }
  const uint64_t named = labels->count;
  for (const Section &section : sections) {
    EXPECT_TRUE(labelCodeSection(map, labels.get(), section));
  }
  LabelIndex index;
  indexLabels(*labels, &index);
  ExportLayout layout;
  EXPECT_TRUE(layOutBytes(map, sections, &layout));
  EXPECT_TRUE(nameInLayout(map, *labels, named, &index, &layout));
  EXPECT_TRUE(planRoom(map, sections, numbered, &layout));
  for (const Pin &pin : layout.pins) {
    planned.pins.emplace_back(pin.pos, pin.reason);
  }
  for (const Room &room : layout.rooms) {
    planned.rooms.emplace_back(room.start, room.end);
  }
  destroyMemoryMap(&map);
  return planned;
}

TEST(Room, PinsWhatIsReferredToByNumberAndSplitsTheFillerThere) {
  std::string image(0x2000, '\xFF');
  // Bytes of no section are data: the export knows no instruction here, so only the places it
  // is told of and the vectors are pinned.
  const Planned planned = plan(image, {0x0180, 0x1000, -1, 0x300000});
  const std::vector<std::pair<uint32_t, PinReason>> pins = {
      {0x0180, PinReason::Number}, {0x1000, PinReason::Number}, {0x1FF6, PinReason::Vectors}};
  EXPECT_EQ(planned.pins, pins);
  // Room up to each pin, none in the vectors' ten bytes.
  const std::vector<std::pair<uint32_t, uint32_t>> rooms = {
      {0x0000, 0x0180}, {0x0180, 0x1000}, {0x1000, 0x1FF6}};
  EXPECT_EQ(planned.rooms, rooms);
}

// What the code refers to by number in the window it runs in is pinned (a place inside an
// instruction pins the instruction); a target written with a placed name moves with it, and
// an address in another window is not known to be in this bank.
TEST(Room, PinsWhatTheCodeRefersToByNumber) {
  std::string image(0x2000, '\xFF');
  const std::string bytes = {'\xAD', '\x00', '\xE1', // $e010 LDA $E100
                             '\xAD', '\x23', '\x41', // $e013 LDA $4123: another window
                             '\x80', '\x02',         // $e016 BRA $E01A: a label line
                             '\xA9', '\x00',         // $e018 LDA #$00
                             '\x60',                 // $e01a RTS
                             '\x4C', '\x1D', '\xE0', // $e01b JMP $E01D: its own operand, an equate
                             '\x20', '\x00', '\xC0', // $e01e JSR $C000: another window
                             '\x60'};                // $e021 RTS
  image.replace(0x10, bytes.size(), bytes);
  Section main;
  main.type = code;
  main.name = "main";
  main.org = 0xE010;
  main.size = static_cast<int64_t>(bytes.size());
  const Planned planned = plan(image, {0x0011}, {main});
  const std::vector<std::pair<uint32_t, PinReason>> pins = {{0x0010, PinReason::Number},
                                                            {0x001B, PinReason::Number},
                                                            {0x0100, PinReason::Number},
                                                            {0x1FF6, PinReason::Vectors}};
  EXPECT_EQ(planned.pins, pins);
  const std::vector<std::pair<uint32_t, uint32_t>> rooms = {{0x0022, 0x0100}, {0x0100, 0x1FF6}};
  EXPECT_EQ(planned.rooms, rooms);
}

// The vectors are numbers: the handlers they point at in bank 0 cannot move. One points into
// another window, one into the vectors themselves.
TEST(Room, PinsTheHandlersTheVectorsPointAt) {
  std::string image(0x2000, '\xFF');
  image.replace(0x1FF6, 10, std::string("\x10\xE0\x1A\xE0\x00\xF0\x00\x40\xF8\xFF", 10));
  const std::vector<std::pair<uint32_t, PinReason>> pins = {{0x0010, PinReason::Handler},
                                                            {0x001A, PinReason::Handler},
                                                            {0x1000, PinReason::Handler},
                                                            {0x1FF6, PinReason::Vectors}};
  const Planned planned = plan(image, {});
  EXPECT_EQ(planned.pins, pins);
  const std::vector<std::pair<uint32_t, uint32_t>> rooms = {{0x001A, 0x1000}, {0x1000, 0x1FF6}};
  EXPECT_EQ(planned.rooms, rooms);
}

TEST(Room, ShortRunsAndMixedBytesAreNoRoom) {
  std::string image(0x2000, '\xFF');
  for (size_t i = 0; i < 0x2000; i += 31) {
    image[i] = '\x00'; // runs of 30 bytes of $ff: one short of filler
  }
  EXPECT_TRUE(plan(image, {}).rooms.empty());
  image.assign(0x2000, '\x00');
  image[0x0100] = '\x01';
  const std::vector<std::pair<uint32_t, uint32_t>> rooms = {{0x0000, 0x0100}, {0x0101, 0x1FF6}};
  EXPECT_EQ(plan(image, {}).rooms, rooms);
}

} // namespace
} // namespace tarvolex
