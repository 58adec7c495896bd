// The section processor: jump-label pass, instruction output and data output.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dataoutput.h"
#include "instruction.h"
#include "jumplabels.h"
#include "labels.h"
#include "listing.h"
#include "memorymap.h"
#include "message.h"
#include "section.h"
#include "test_support.h"

namespace {

using namespace tarvolex;


// An output stream whose bytes can be read back.
class MemoryStream {
public:
  // open_memstream keeps the addresses of both members and updates them on each flush and on
  // close, so the object must stay where it is.
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}
  // The stream is closed first because closing may still update the buffer. The memory is then
  // freed here, as open_memstream leaves that to its caller.
  ~MemoryStream() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    std::free(buffer_);
  }
  // A copy would close the same stream and free the same buffer a second time.
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

  FILE *get() const { return stream_; }
  // Buffer and size are up to date only after a flush, and the next write may move the buffer,
  // hence the copy. Using the size keeps NUL bytes from binary sections.
  std::string text() {
    std::fflush(stream_);
    return {buffer_, size_};
  }

private:
  // Buffer and size must be declared before the stream: members are initialized in this order, and
  // their initializers would otherwise overwrite what open_memstream had stored.
  char *buffer_ = nullptr;
  size_t size_ = 0;
  FILE *stream_;
};

// One instruction line: 10 spaces, the 4-character mnemonic field, 4 spaces, the operand.
std::string line(const char *mnemonic, const std::string &operand) {
  // The caller pads the mnemonic to four characters, as in "RTS ". An instruction without an
  // operand keeps its trailing blanks.
  return std::string(10, ' ') + mnemonic + "    " + operand + "\n";
}

// The physical start follows from bank and org: bank * 0x2000 + (org & 0x1FFF). For code, size 0
// asks the label pass to find the size. The id becomes the suffix of generated labels, so id 3
// gives "le009_03".
Section makeSection(SectionType type, const char *name, uint8_t bank, uint16_t org, int64_t size,
                    uint8_t id) {
  Section s;
  s.type = type;
  s.name = name;
  s.bank = bank;
  s.org = org;
  s.size = size;
  s.id = id;
  return s;
}

// A map with a zero-filled 1 MiB ROM block shown one to one on pages 0x00-0x7F, main RAM on
// pages 0xF8-0xFB, every other page unmapped; a processor with an empty label repository.
class Processor : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(initializeMemoryMap(&map_), 1);
    ASSERT_EQ(createMemory(&map_.memory[MEMORY_ROM], 0x100000), 1);
    // 0x80 pages of 0x2000 bytes cover the 0x100000 bytes of the block, so below 0x100000 a
    // physical address is also the offset in the ROM.
    for (int p = 0; p < 0x80; ++p) {
      mapPage(&map_, p, MEMORY_ROM, static_cast<uint32_t>(p) * kPageSize);
    }
    ASSERT_EQ(initializeSectionProcessor(&processor_), 1);
  }
  // Releases what SetUp made. A test that replaces the processor must delete the old one itself,
  // since only the last one is released here.
  void TearDown() override {
    deleteSectionProcessor(&processor_);
    destroyMemoryMap(&map_);
  }

  // Writes through the page table, so the bytes land in whatever block the page shows at that
  // time. Address 0x3FFE is page 0x3FFE >> 13 = 1, offset 0x1FFE. The page is worked out for every
  // byte, so data may cross a page boundary.
  void poke(uint64_t physical, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint64_t a = physical + i;
      PageEntry &entry = map_.page[a >> 13];
      // The block number is used as an index next, so unmapped pages must be caught first. The
      // failure leaves poke only; the calling test goes on.
      ASSERT_NE(entry.block, MEMORY_UNMAPPED);
      map_.memory[entry.block].data[entry.offset + (a & 0x1FFF)] = bytes[i];
    }
  }

  // The jump-label pass over `section`; returns its result and keeps what it printed.
  int extract(Section &section, FILE *out) {
    // The reset binds the processor to the map, stream and section but keeps its labels, which is
    // how the names found here reach a later listing.
    resetSectionProcessor(&map_, out, &section, &processor_);
    ::testing::internal::CaptureStdout();
    // May write the size found back into the section. The trace goes to standard output and not to
    // the stream, hence the capture around this call.
    const int result = extractLabels(&processor_);
    stdout_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Writes instructions of `section` until its size is reached; returns the text.
  std::string disassemble(Section &section) {
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &section, &processor_);
    // The size must already be known: with 0 nothing is written, and a negative one would become
    // huge in the cast. The last instruction is written whole even when it runs past the size.
    while (processor_.processed < static_cast<uint64_t>(section.size)) {
      processOpcode(&processor_);
    }
    return out.text();
  }

  std::string data(Section &section) {
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &section, &processor_);
    EXPECT_EQ(processDataSection(&processor_), 1);
    // Data output does not count bytes in processed, unlike instruction output.
    EXPECT_EQ(processor_.processed, 0u);
    return out.text();
  }

  // Tests that need the label ask for the result 1.
  int add(const char *name, uint16_t logical, int32_t physical) {
    return addLabel(processor_.labels.get(), name, logical, physical);
  }

  struct Held {
    std::string name;
    uint16_t logical;
    int32_t physical;
    // Lets whole vectors of labels be compared with one EXPECT_EQ.
    bool operator==(const Held &) const = default;
    // Prints the addresses in hex, as the tests write them, and sets the stream back to decimal
    // afterwards.
    friend void PrintTo(const Held &h, std::ostream *os) {
      *os << h.name << " " << std::hex << h.logical << " " << h.physical << std::dec;
    }
  };
  // Copies the labels out in repository order, which the tests expect to be the order of adding.
  std::vector<Held> labels() const {
    std::vector<Held> held;
    const LabelRepository &r = *processor_.labels;
    for (uint64_t i = 0; i < r.count; ++i) {
      // An entry stores its name as an offset into the shared pool, where the text ends with a
      // NUL.
      held.push_back({r.pool.data() + r.entries[i].name, r.entries[i].logical,
                      r.entries[i].physical});
    }
    return held;
  }

  std::vector<std::string> errors() const { return recorder_.texts(); }

  test::MessageRecorder recorder_;
  MemoryMap map_{};
  SectionProcessor processor_;
  // The trace of the last extract call; the next call replaces it.
  std::string stdout_;
};

std::string hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    // Two digits, a blank and the terminating NUL fill the four characters exactly.
    char item[4];
    std::snprintf(item, sizeof(item), "%02x ", b);
    text += item;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The boot section: both passes over a small program.

TEST_F(Processor, BootSection) {
  // The branches lead back to their targets. BBS1 at 0xE009 is 3 bytes long with displacement 0xFD
  // = -3, so 0xE00C - 3 = 0xE009. BEQ at 0xE013 has 0xF4 = -12, so 0xE015 - 12 = 0xE009 again.
  poke(0, {0x78, 0xA9, 0xFF, 0x53, 0x80, 0x8D, 0x00, 0x22, 0x0A, 0x9F, 0x04, 0xFD, 0x73, 0x00,
           0x20, 0x00, 0x22, 0x00, 0x01, 0xF0, 0xF4, 0x20, 0x00, 0xE0, 0x4C, 0x00, 0xC0, 0x0B,
           0x60});
  poke(29, {0xEA, 0xEA, 0x60}); // after the RTS: never scanned
  // Size 0 makes the pass scan up to the first return and set the size.
  Section boot = makeSection(code, "boot", 0, 0xE000, 0, 3);
  ASSERT_EQ(add("boot", 0xE000, 0), 1); // the run adds every section name first

  MemoryStream out;
  ASSERT_EQ(extract(boot, out.get()), 1);
  // Both branches to 0xE009 are traced, though they share one label. 0xC000 lies in another 8 KiB
  // window, so its physical address is unknown and shown as ffffffff.
  EXPECT_EQ(stdout_, "\nboot:\n"
                     "e009 short jump to e009 (00000009)\n"
                     "e013 short jump to e009 (00000009)\n"
                     "e015 long jump to e000 (00000000) \n"
                     "e018 long jump to c000 (ffffffff) \n");
  // The RTS is the byte at offset 28 and belongs to the section, which gives 29.
  EXPECT_EQ(boot.size, 29);
  // The JSR to 0xE000 adds nothing because "boot" already stands at physical address 0.
  EXPECT_EQ(labels(), (std::vector<Held>{
                          {"boot", 0xE000, 0}, {"le009_03", 0xE009, 9}, {"lc000_03", 0xC000, -1}}));
  EXPECT_EQ(out.text(), "");
  // The pass leaves the count at 0 and not at the bytes it scanned.
  EXPECT_EQ(processor_.processed, 0u);
  EXPECT_TRUE(errors().empty());

  // The listing uses the size and the labels that the pass has just left behind.
  resetSectionProcessor(&map_, out.get(), &boot, &processor_);
  std::vector<int> returns;
  while (processor_.processed < static_cast<uint64_t>(boot.size)) {
    returns.push_back(processOpcode(&processor_));
  }
  EXPECT_EQ(processor_.processed, 29u);
  // Twelve instructions, of which only the closing RTS returns 1.
  EXPECT_EQ(returns, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // TAM shows the number of the set bit and not the mask, so 0x80 becomes #$07. The JMP finds
  // "lc000_03" by its logical address, since that label has no physical one.
  EXPECT_EQ(out.text(), "boot:\n" + line("SEI ", "") + line("LDA ", "#$ff") +
                            line("TAM ", "#$07") + line("STA ", "$2200") + line("ASL ", "A") +
                            "le009_03:\n" + line("BBS1", "<$04, le009_03") +
                            line("TII ", "$2000, $2200, $0100") + line("BEQ ", "le009_03") +
                            line("JSR ", "boot") + line("JMP ", "lc000_03") +
                            line(".db ", "$0b") + line("RTS ", ""));
}

// ---------------------------------------------------------------------------------------------
// Operand text of single instructions, at logical 0xE000 (physical 0), no label anywhere.

TEST_F(Processor, OperandText) {
  // The last member is the result of processOpcode: 1 for RTS and RTI, which end a routine, and 0
  // for the rest.
  struct Case {
    std::vector<uint8_t> bytes;
    std::string expected;
    int returns;
  };
  // A branch target is the address after the instruction plus the signed displacement. BBR0 with
  // 0x05 gives 0xE003 + 5 = 0xE008, and BSR with 0x80 gives 0xE002 - 128 = 0xDF82.
  const Case cases[] = {
      {{0x0B}, line(".db ", "$0b"), 0},
      {{0xFC}, line(".db ", "$fc"), 0},
      {{0x53, 0x80}, line("TAM ", "#$07"), 0},
      {{0x53, 0x01}, line("TAM ", "#$00"), 0},
      {{0x53, 0x06}, line("TAM ", "#$01"), 0}, // lowest set bit
      {{0x53, 0x00}, line("TAM ", "#$08"), 0},
      {{0x43, 0x04}, line("TMA ", "#$02"), 0},
      {{0xA9, 0x80}, line("LDA ", "#$80"), 0}, // other immediates are shown as they are
      {{0xAD, 0x34, 0x12}, line("LDA ", "$1234"), 0},
      {{0xBD, 0x34, 0x12}, line("LDA ", "$1234, X"), 0},
      {{0xB9, 0x34, 0x12}, line("LDA ", "$1234, Y"), 0},
      {{0xB1, 0x12}, line("LDA ", "[$12], Y"), 0},
      {{0xA1, 0x12}, line("LDA ", "[$12, X]"), 0},
      {{0xB2, 0x12}, line("LDA ", "[$12]"), 0},
      {{0x36, 0x12}, line("ROL ", "<$12, X"), 0},
      {{0x96, 0x12}, line("STX ", "<$12, Y"), 0},
      {{0x83, 0x01, 0x34}, line("TST ", "#$01, <$34"), 0},
      {{0xA3, 0x01, 0x34}, line("TST ", "#$01, <$34, X"), 0},
      {{0x93, 0x01, 0x34, 0x12}, line("TST ", "#$01, $1234"), 0},
      {{0xB3, 0x01, 0x34, 0x12}, line("TST ", "#$01, $1234, X"), 0},
      {{0x6C, 0x34, 0x12}, line("JMP ", "[$1234]"), 0},
      {{0x7C, 0x34, 0x12}, line("JMP ", "[$1234, X]"), 0},
      {{0x73, 0x00, 0x20, 0x00, 0x22, 0x00, 0x01}, line("TII ", "$2000, $2200, $0100"), 0},
      {{0xF3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, line("TAI ", "$0201, $0403, $0605"), 0},
      {{0x0A}, line("ASL ", "A"), 0},
      {{0x1A}, line("INC ", "A"), 0},
      {{0xEA}, line("NOP ", ""), 0},
      {{0x00}, line("BRK ", ""), 0},
      {{0x40}, line("RTI ", ""), 1},
      {{0x60}, line("RTS ", ""), 1},
      // Targets without a label are written as their logical address.
      {{0x0F, 0x12, 0x05}, line("BBR0", "<$12, $e008"), 0},
      {{0xFF, 0x12, 0xFD}, line("BBS7", "<$12, $e000"), 0},
      {{0x80, 0xFE}, line("BRA ", "$e000"), 0},
      {{0x44, 0x80}, line("BSR ", "$df82"), 0},
      {{0x20, 0x34, 0x12}, line("JSR ", "$1234"), 0},
      {{0x4C, 0x10, 0xE0}, line("JMP ", "$e010"), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    // Overwrites the operands of the previous case. Eight bytes are enough, as the longest
    // instruction has seven.
    poke(0, std::vector<uint8_t>(8, 0xEE));
    poke(0, c.bytes);
    Section s = makeSection(code, "s", 0, 0xE000, static_cast<int64_t>(c.bytes.size()), 1);
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &s, &processor_);
    // The label pass has not run, so not even the section name appears as a label line.
    EXPECT_EQ(processOpcode(&processor_), c.returns);
    EXPECT_EQ(processor_.processed, c.bytes.size());
    EXPECT_EQ(out.text(), c.expected);
  }
}

// The target 0xE003 + 5 = 0xE008 lies behind the 3-byte section. It is still given a name in the
// operand, but no label line, since the listing never reaches that address.
TEST_F(Processor, BitBranchTargetByName) {
  poke(0, {0x0F, 0x12, 0x05});
  Section s = makeSection(code, "bb", 0, 0xE000, 3, 3);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nbb:\ne000 short jump to e008 (00000008)\n");
  EXPECT_EQ(disassemble(s), "bb:\n" + line("BBR0", "<$12, le008_03"));
}

TEST_F(Processor, LabelLinesOnlyAtInstructionStarts) {
  poke(0, {0xA9, 0xFF, 0xEA});
  // The label has the right logical address but no physical one, and label lines are chosen by
  // physical address, so it is not written.
  ASSERT_EQ(add("nophys", 0xE000, -1), 1);
  ASSERT_EQ(add("start", 0xE000, 0), 1);
  // Falls on the operand of the LDA, where no instruction starts.
  ASSERT_EQ(add("inside", 0xE001, 1), 1);
  ASSERT_EQ(add("next", 0xE002, 2), 1);
  Section s = makeSection(code, "s", 0, 0xE000, 3, 1);
  EXPECT_EQ(disassemble(s), "start:\n" + line("LDA ", "#$ff") + "next:\n" + line("NOP ", ""));
}

// A target in the 8 KiB window of the next instruction is looked up by physical address in the
// page of the instruction's first byte, even when the instruction crosses into the next page.
TEST_F(Processor, TargetLookupAcrossAPageBoundary) {
  // JSR at logical 0xDFFE (physical 0x3FFE, bank 1) to 0xE010: the pass sees another window.
  poke(0x3FFE, {0x20, 0x10, 0xE0});
  Section jsr = makeSection(code, "x", 1, 0xDFFE, 3, 1);
  MemoryStream out;
  ASSERT_EQ(extract(jsr, out.get()), 1);
  // 0xDFFE lies in window 6 and 0xE010 in window 7 (address >> 13), so the pass gives the target
  // no physical address.
  EXPECT_EQ(stdout_, "\nx:\ndffe long jump to e010 (ffffffff) \n");
  // The next instruction at 0xE001 shares the window of the target, so the listing looks for a
  // physical address. The label made by the pass has none, and the plain address is written.
  EXPECT_EQ(disassemble(jsr), "x:\n" + line("JSR ", "$e010"));
  ASSERT_EQ(add("here", 0x1234, 0x2010), 1); // (0x3FFE & ~0x1FFF) | 0x0010
  EXPECT_EQ(disassemble(jsr), "x:\n" + line("JSR ", "here"));

  // BRA at logical 0xDFFE (physical 0x5FFE, bank 2) by +0x10: the pass takes the plain sum.
  poke(0x5FFE, {0x80, 0x10});
  Section bra = makeSection(code, "y", 2, 0xDFFE, 2, 2);
  ASSERT_EQ(extract(bra, out.get()), 1);
  // The physical address follows the branch without regard to the page: 0x5FFE + 2 + 0x10 =
  // 0x6010.
  EXPECT_EQ(stdout_, "\ny:\ndffe short jump to e010 (00006010)\n");
  // The listing looks for 0x4010, in the page of the first byte, while the label stands at 0x6010.
  // No name matches, and the address is written.
  EXPECT_EQ(disassemble(bra), "y:\n" + line("BRA ", "$e010"));
}

TEST_F(Processor, OtherWindowTargetTakesTheOldestLogicalLabel) {
  poke(0, {0x4C, 0x00, 0xC0});
  Section s = makeSection(code, "s", 0, 0xE000, 3, 1);
  EXPECT_EQ(disassemble(s), line("JMP ", "$c000"));
  // The physical address plays no part in this lookup. Of two labels with the same logical address
  // the one added first is taken.
  ASSERT_EQ(add("first", 0xC000, 0x40000), 1);
  ASSERT_EQ(add("second", 0xC000, -1), 1);
  ASSERT_EQ(add("samephys", 0x1234, 0x0000), 1); // physical 0 names the JMP itself
  EXPECT_EQ(disassemble(s), "samephys:\n" + line("JMP ", "first"));
}

// ---------------------------------------------------------------------------------------------
// Data sections.

TEST_F(Processor, IncDataRows) {
  std::vector<uint8_t> bytes;
  for (uint8_t b = 0; b < 17; ++b) {
    bytes.push_back(b);
  }
  poke(0x20000, bytes);
  const std::string row1 = "    .db $00,$01,$02,$03,$04,$05,$06,$07\n";
  const std::string row2 = "    .db $08,$09,$0a,$0b,$0c,$0d,$0e,$0f\n";
  // The sizes lie around a full row: 8 must not open an empty second row, and 9 must open one for
  // a single byte.
  const std::pair<int64_t, std::string> cases[] = {
      {8, "tbl:\n" + row1},
      {9, "tbl:\n" + row1 + "    .db $08\n"},
      {10, "tbl:\n" + row1 + "    .db $08,$09\n"},
      {17, "tbl:\n" + row1 + row2 + "    .db $10\n"},
      {1, "tbl:\n    .db $00\n"},
      {0, "tbl:\n"},
      {-3, "tbl:\n"},
  };
  for (const auto &[size, expected] : cases) {
    SCOPED_TRACE(size);
    // The section starts at 0x10 * 0x2000 = 0x20000, where the bytes were poked.
    Section s = makeSection(inc_data, "tbl", 0x10, 0x4000, size, 0);
    EXPECT_EQ(data(s), expected);
  }
}

TEST_F(Processor, BinDataRawBytes) {
  poke(0x20000, {0x00, 0x0A, 0xFF, 0x1A, 0x80});
  const std::pair<int64_t, std::string> cases[] = {
      {5, std::string("\x00\x0a\xff\x1a\x80", 5)},
      {0, ""},
      {-1, ""},
  };
  for (const auto &[size, expected] : cases) {
    SCOPED_TRACE(size);
    Section s = makeSection(bin_data, "bin", 0x10, 0x4000, size, 0);
    // There is no label line and no translation: a 0x0A or 0x1A byte comes out as it is, and with
    // nothing to write the output stays empty.
    EXPECT_EQ(data(s), expected);
  }
}

TEST_F(Processor, UnmappedDataBytesAreFF) {
  poke(0xFFFFE, {0xAB, 0xCD}); // last bytes before unmapped page 0x80
  // The section starts 2 bytes before the end of the ROM and runs on into page 0x80.
  Section inc = makeSection(inc_data, "u", 0x7F, 0x1FFE, 4, 0);
  EXPECT_EQ(data(inc), "u:\n    .db $ab,$cd,$ff,$ff\n");
  Section bin = makeSection(bin_data, "u", 0x90, 0x0000, 3, 0);
  EXPECT_EQ(data(bin), "\xff\xff\xff");
}

// ---------------------------------------------------------------------------------------------
// The jump-label pass.

TEST_F(Processor, PassIgnoresDataSections) {
  // As code this would be a JSR, so a pass that scanned it would leave both a trace and a label.
  poke(0, {0x20, 0x00, 0xE0});
  for (SectionType type : {inc_data, bin_data}) {
    Section s = makeSection(type, "d", 0, 0xE000, 0, 1);
    MemoryStream out;
    EXPECT_EQ(extract(s, out.get()), 1);
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(s.size, 0);
    // Not even the section name is added as a label.
    EXPECT_EQ(processor_.labels->count, 0u);
  }
}

TEST_F(Processor, FarJumpsHaveNoPhysicalAddressAndAreNeverDuplicates) {
  poke(0, {0x4C, 0x00, 0xC0, 0x4C, 0x00, 0xC0});
  Section s = makeSection(code, "far", 0, 0xE000, 6, 5);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nfar:\n"
                     "e000 long jump to c000 (ffffffff) \n"
                     "e003 long jump to c000 (ffffffff) \n");
  // Labels are recognized as duplicates by their physical address. Both jumps have -1, so the same
  // name and address are stored twice.
  EXPECT_EQ(labels(), (std::vector<Held>{{"far", 0xE000, 0},
                                         {"lc000_05", 0xC000, -1},
                                         {"lc000_05", 0xC000, -1}}));
}

TEST_F(Processor, BranchTargetWrapsAroundTheLogicalSpace) {
  // The next instruction is at 0xFFF2, and 0xFFF2 + 0x20 = 0x10012 is cut to 16 bits, giving
  // 0x0012. The physical address does not wrap: 0x1FF2 + 0x20 = 0x2012.
  poke(0x1FF0, {0x80, 0x20});
  Section s = makeSection(code, "w", 0, 0xFFF0, 2, 1);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nw:\nfff0 short jump to 0012 (00002012)\n");
  EXPECT_EQ(labels(), (std::vector<Held>{{"w", 0xFFF0, 0x1FF0}, {"l0012_01", 0x0012, 0x2012}}));
}

TEST_F(Processor, FixedSizeEndsAfterTheInstructionThatReachesIt) {
  // Three JSRs of 3 bytes each. With size 4 the scan goes on after the first (3 < 4) and stops
  // after the second (6 >= 4), so the third target gets no label.
  poke(0x100, {0x20, 0x00, 0xE0, 0x20, 0x10, 0xE0, 0x20, 0x20, 0xE0});
  Section s = makeSection(code, "f", 0, 0xE100, 4, 7);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nf:\n"
                     "e100 long jump to e000 (00000000) \n"
                     "e103 long jump to e010 (00000010) \n");
  // A size that was given is kept, even though 6 bytes were scanned.
  EXPECT_EQ(s.size, 4);
  EXPECT_EQ(labels(), (std::vector<Held>{{"f", 0xE100, 0x100},
                                         {"le000_07", 0xE000, 0x000},
                                         {"le010_07", 0xE010, 0x010}}));
}

TEST_F(Processor, AutomaticSizeEndsAtTheFirstReturn) {
  const std::pair<std::vector<uint8_t>, int64_t> cases[] = {
      {{0xEA, 0x60, 0x4C, 0x00, 0xC0, 0x60}, 2},
      {{0xEA, 0x40, 0x4C, 0x00, 0xC0, 0x60}, 2},
      {{0x00, 0x0B, 0x60, 0x4C, 0x00, 0xC0}, 3}, // BRK and undefined bytes go on
      {{0x60, 0x4C, 0x00, 0xC0}, 1},
  };
  for (const auto &[bytes, size] : cases) {
    SCOPED_TRACE(hex(bytes));
    // A new processor for each round empties the label repository, so that the count below refers
    // to this case alone.
    deleteSectionProcessor(&processor_);
    ASSERT_EQ(initializeSectionProcessor(&processor_), 1);
    poke(0x400, bytes);
    Section s = makeSection(code, "a", 0, 0xE400, 0, 1);
    MemoryStream out;
    ASSERT_EQ(extract(s, out.get()), 1);
    EXPECT_EQ(stdout_, "\na:\n"); // nothing after the return is scanned
    // The size includes the return itself: NOP and RTS give 2.
    EXPECT_EQ(s.size, size);
    // The single label is the name of the section.
    EXPECT_EQ(processor_.labels->count, 1u);
  }
}

TEST_F(Processor, AutomaticSizeWithoutReturnStopsAtTheEndOfMappedMemory) {
  std::vector<uint8_t> nops(0x100, 0xEA);
  poke(0xFFF00, nops); // up to the end of page 0x7F; page 0x80 is unmapped
  // Page 0xFF must be mapped for a scan to run up to the last physical address, 0xFF * 0x2000 +
  // 0x1FFF = 0x1FFFFF.
  mapPage(&map_, 0xFF, MEMORY_MAIN_RAM, 0);
  poke(0x1F0000, std::vector<uint8_t>(0x2000, 0xEA)); // page 0xFF ends the physical space
  struct Case {
    uint8_t bank;
    uint16_t org;
  };
  // The three starts are 0x100 bytes before unmapped page 0x80, 0x100 bytes before the end of the
  // physical space, and inside an unmapped page, where the scan fails at once.
  for (const Case &c : {Case{0x7F, 0xFF00}, Case{0xFF, 0x1F00}, Case{0x90, 0x4000}}) {
    SCOPED_TRACE(c.bank);
    // Drops the message of the previous case, as exactly one is expected for each.
    recorder_.clear();
    Section s = makeSection(code, "endless", c.bank, c.org, 0, 1);
    MemoryStream out;
    EXPECT_EQ(extract(s, out.get()), 0);
    EXPECT_EQ(stdout_, "\nendless:\n");
    // The size stays 0 after a failure, so the section must not be listed as if its size were
    // known.
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "No RTS or RTI found in section endless before the end of mapped memory"});
  }
}

TEST_F(Processor, FixedSizeScanOverUnmappedMemoryReadsFF) {
  // 0xFF is BBS7 <$ff with displacement -1: each labels the address 2 bytes after its own.
  Section s = makeSection(code, "u", 0x90, 0x4000, 6, 4);
  MemoryStream out;
  ASSERT_EQ(extract(s, out.get()), 1);
  EXPECT_EQ(stdout_, "\nu:\n"
                     "4000 short jump to 4002 (00120002)\n"
                     "4003 short jump to 4005 (00120005)\n");
  EXPECT_EQ(labels(), (std::vector<Held>{{"u", 0x4000, 0x120000},
                                         {"l4002_04", 0x4002, 0x120002},
                                         {"l4005_04", 0x4005, 0x120005}}));
  // The labels lie on the last byte of each instruction, so they appear as operands but get no
  // lines of their own.
  EXPECT_EQ(disassemble(s),
            "u:\n" + line("BBS7", "<$ff, l4002_04") + line("BBS7", "<$ff, l4005_04"));
}

// ---------------------------------------------------------------------------------------------
// Every opcode with the operand bytes 12 34 56 78 9a bc at logical 0xE000, no label anywhere,
// against the listing kept beside this file: "<opcode> <size> "<instruction line>"".

TEST_F(Processor, AllOpcodesMatchTheListing) {
#ifndef TARVOLEX_UNIT_DATA_DIR
  // Fails instead of skipping, so that a build without the path cannot pass unnoticed.
  FAIL() << "TARVOLEX_UNIT_DATA_DIR must name the directory of opcode_listing.txt";
#else
  std::ifstream listing(TARVOLEX_UNIT_DATA_DIR "/opcode_listing.txt");
  ASSERT_TRUE(listing) << TARVOLEX_UNIT_DATA_DIR "/opcode_listing.txt cannot be read";
  std::vector<std::string> expected;
  for (std::string row; std::getline(listing, row);) {
    expected.push_back(row);
  }
  // Must hold before the loop, which uses the opcode as an index into the rows.
  ASSERT_EQ(expected.size(), 256u);

  for (int op = 0; op < 256; ++op) {
    // The opcode and six operand bytes fill the longest instruction. Shorter ones leave the rest
    // unread.
    poke(0, {static_cast<uint8_t>(op), 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    Section s = makeSection(code, "s", 0, 0xE000, 1, 1);
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &s, &processor_);
    processOpcode(&processor_);
    std::string text = out.text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    // std::getline has removed the line end from the expected rows, so it is removed here too.
    text.pop_back();
    char head[16];
    // Opcode in two hex digits, then the number of bytes the instruction took, as counted in
    // processed.
    std::snprintf(head, sizeof(head), "%02x %u ", static_cast<unsigned>(op),
                  static_cast<unsigned>(processor_.processed));
    EXPECT_EQ(head + ("\"" + text + "\""), expected[static_cast<size_t>(op)]);
  }
#endif
}

// ---------------------------------------------------------------------------------------------
// The listing's fast paths: bytes near the end of a page, long names, large sections.

TEST_F(Processor, InstructionsAtThePageEndReadLikeAnyOther) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    std::vector<uint8_t> program = {static_cast<uint8_t>(op)};
    program.insert(program.end(), bytes.begin(), bytes.end());
    poke(0x100, program);
    // The reference, decoded in the middle of a page where no boundary is near.
    const Instruction mid = decodeInstruction(&map_, 0x100, 0xE100);
    // The instruction's last bytes in the next page, or the next page's first bytes read along.
    for (uint64_t at = 0x1FF8; at <= 0x1FFF; ++at) {
      poke(at, program);
      const Instruction end = decodeInstruction(&map_, at, 0xE000 + (at & 0x1FFF));
      EXPECT_EQ(end.opcode, mid.opcode);
      // All six operand bytes are compared, so those that the instruction does not use must agree
      // as well.
      EXPECT_EQ(std::vector<uint8_t>(end.operands, end.operands + 6),
                std::vector<uint8_t>(mid.operands, mid.operands + 6))
          << "at " << std::hex << at;
      // Branches are left out of the text comparison because their target depends on the address
      // they stand at.
      if (mid.branch == BranchKind::None) {
        Section s = makeSection(code, "s", 0, static_cast<uint16_t>(0xE000 + (at & 0x1FFF)), 1, 1);
        MemoryStream out;
        resetSectionProcessor(&map_, out.get(), &s, &processor_);
        processOpcode(&processor_);
        Section m = makeSection(code, "m", 0, 0xE100, 1, 1);
        MemoryStream midOut;
        resetSectionProcessor(&map_, midOut.get(), &m, &processor_);
        processOpcode(&processor_);
        EXPECT_EQ(out.text(), midOut.text()) << "at " << std::hex << at;
      }
    }
  }
}

TEST_F(Processor, BytesPastTheLastMappedPageReadAsFF) {
  // TII (7 bytes) at each of the last bytes of page 0x7F: what lies in unmapped page 0x80 reads
  // as 0xFF.
  for (uint64_t at = 0xFFFF8; at <= 0xFFFFF; ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> program = {0x73, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Cuts off what would fall into page 0x80, which poke refuses as unmapped. At 0xFFFFD three
    // bytes remain.
    program.resize(0x100000 - at);
    poke(at, program);
    const Instruction ins = decodeInstruction(&map_, at, static_cast<uint16_t>(at));
    for (uint64_t i = 0; i < 6; ++i) {
      // At 0xFFFFD the operands are 01 02 ff ff ff ff: two from the page and four from unmapped
      // memory.
      EXPECT_EQ(ins.operands[i], at + 1 + i < 0x100000 ? i + 1 : 0xFF) << i;
    }
  }
  // LDA $xxxx at the last byte.
  poke(0xFFFFF, {0xAD});
  const Instruction ins = decodeInstruction(&map_, 0xFFFFF, 0xFFFF);
  // The size comes from the opcode, so it is 3 even though both operand bytes are unmapped.
  EXPECT_EQ(ins.row->size, 3);
  EXPECT_EQ(ins.operands[0], 0xFF);
  EXPECT_EQ(ins.operands[1], 0xFF);
  EXPECT_EQ(ins.operands[2], 0x00); // past the instruction
  // Size 1 is enough to list the instruction: one step is taken and the LDA is written whole.
  Section s = makeSection(code, "last", 0x7F, 0xFFFF, 1, 1);
  EXPECT_EQ(disassemble(s), line("LDA ", "$ffff"));
}

TEST_F(Processor, AnInstructionAcrossPagesReadsTheNextPageWhereverItLies) {
  // Page 0 shows block page 5, page 1 block page 9: the bytes after page 0's last byte are those
  // of block page 9, not block page 6.
  mapPage(&map_, 0, MEMORY_ROM, 5 * kPageSize);
  mapPage(&map_, 1, MEMORY_ROM, 9 * kPageSize);
  // The block is written by its own offsets, because pages 0 and 1 no longer show it one to one.
  std::vector<uint8_t> &rom = map_.memory[MEMORY_ROM].data;
  for (uint32_t i = 0; i < 8; ++i) {
    // These bytes would turn up in the operands if the decoder simply read on in the block after
    // page 5.
    rom[6 * kPageSize + i] = 0xEE;
    rom[9 * kPageSize + i] = static_cast<uint8_t>(0x21 + i);
  }
  // At 0x1FF9 the 7 bytes of the TII end exactly with the page; each later start moves one more
  // byte to the next page.
  for (uint64_t at = 0x1FF9; at <= 0x1FFF; ++at) {
    SCOPED_TRACE(at);
    rom[5 * kPageSize + (at & 0x1FFF)] = 0x73; // TII
    for (uint64_t i = at + 1; i < 0x2000; ++i) {
      rom[5 * kPageSize + (i & 0x1FFF)] = 0x11;
    }
    const Instruction ins = decodeInstruction(&map_, at, static_cast<uint16_t>(0xE000 | at));
    for (uint64_t i = 0; i < 6; ++i) {
      const uint64_t a = at + 1 + i;
      // At 0x1FFD the operands are 11 11 21 22 23 24.
      EXPECT_EQ(ins.operands[i], a < 0x2000 ? 0x11 : 0x21 + (a - 0x2000)) << i;
    }
  }
}

TEST_F(Processor, LongNamesAreWrittenWhole) {
  // Label lines and targets of every name length around the ones the listing treats apart.
  const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 66, 200, 5000};
  uint64_t at = 0x2000; // bank 1, seen at 0xC000
  for (const size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    // Different first and last letters reveal a name cut or shifted at either end. For length 1
    // both writes hit the same character, and the name is "z".
    name[0] = 'a';
    name[length - 1] = 'z';
    const auto logical = static_cast<uint16_t>(0xC000 + (at & 0x1FFF));
    // BRA to itself, then JSR to it from another window (by its logical address).
    poke(at, {0x80, 0xFE, 0x20, static_cast<uint8_t>(logical & 0xFF),
              static_cast<uint8_t>(logical >> 8)});
    ASSERT_EQ(add(name.c_str(), logical, static_cast<int32_t>(at)), 1);
    // Size 2 covers the BRA alone. The name "unused" must not show up, as no label pass runs here.
    Section s = makeSection(code, "unused", 1, logical, 2, 1);
    EXPECT_EQ(disassemble(s), name + ":\n" + line("BRA ", name));
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &s, &processor_);
    // processCode has to give the same text for these lengths as the instruction-by-instruction
    // listing above.
    ASSERT_EQ(processCode(&processor_, false), 1);
    EXPECT_EQ(out.text(), name + ":\n" + line("BRA ", name));

    poke(0x40000, {0x20, static_cast<uint8_t>(logical & 0xFF), static_cast<uint8_t>(logical >> 8)});
    // Window 0x4000 differs from the window of the target, so the name is found by its logical
    // address.
    Section far = makeSection(code, "far", 0x20, 0x4000, 3, 2);
    EXPECT_EQ(disassemble(far), line("JSR ", name));
    // Each name gets an address of its own, since the labels of earlier rounds stay in the
    // repository.
    at += 0x10;
  }
}

// Writes `section` with processCode.
std::string listWithProcessCode(MemoryMap &map, SectionProcessor &processor, Section &section,
                                bool untilReturn, int *result) {
  MemoryStream out;
  // The reset also sets the count of processed bytes back, so the same section can be listed
  // again.
  resetSectionProcessor(&map, out.get(), &section, &processor);
  *result = processCode(&processor, untilReturn);
  return out.text();
}

TEST_F(Processor, AListingAcrossPagesReadsTheNextPageWhereverItLies) {
  // As above, page 0 shows block page 5 and page 1 block page 9. A section that starts in the
  // last 7 bytes of page 0 goes on with block page 9, whatever block page 6 holds.
  mapPage(&map_, 0, MEMORY_ROM, 5 * kPageSize);
  mapPage(&map_, 1, MEMORY_ROM, 9 * kPageSize);
  std::vector<uint8_t> &rom = map_.memory[MEMORY_ROM].data;
  for (uint32_t i = 0; i < 8; ++i) {
    // A listing that read on in the block would meet this return and end too early.
    rom[6 * kPageSize + i] = 0x40; // RTI
  }
  rom[9 * kPageSize] = 0xA9; // LDA #$42, RTS
  rom[9 * kPageSize + 1] = 0x42;
  rom[9 * kPageSize + 2] = 0x60;
  for (uint64_t at = 0x1FF8; at <= 0x1FFF; ++at) {
    SCOPED_TRACE(at);
    std::string nops;
    for (uint64_t i = at; i < 0x2000; ++i) {
      rom[5 * kPageSize + i] = 0xEA; // NOP
      nops += line("NOP ", "");
    }
    for (const bool untilReturn : {false, true}) {
      SCOPED_TRACE(untilReturn);
      // The size covers the NOPs and the 2 bytes of the LDA. For 0x1FFE that is 4, so the listing
      // by size stops before the RTS, while the one up to a return goes past the size and includes
      // it.
      Section s = makeSection(code, "edge", 0, static_cast<uint16_t>(0xE000 | at),
                              static_cast<int64_t>(0x2000 - at + 2), 1);
      int result = 0;
      EXPECT_EQ(listWithProcessCode(map_, processor_, s, untilReturn, &result),
                nops + line("LDA ", "#$42") + (untilReturn ? line("RTS ", "") : ""));
      EXPECT_EQ(result, 1);
    }
  }
}

TEST_F(Processor, ProcessCodeWritesWhatProcessOpcodeWrites) {
  // Random bytes over four banks, labels of the label pass plus some of all name lengths, far
  // ones and ones without a physical address: far more text than one output buffer holds.
  std::mt19937 random(7u);
  std::vector<uint8_t> bytes(0x8000);
  for (uint8_t &b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  poke(0x10000, bytes);
  // The number at the end keeps the names distinct even when the random middle part has the same
  // length.
  for (int i = 0; i < 400; ++i) {
    const std::string name = "x" + std::string(random() % 90, 'y') + std::to_string(i);
    const uint32_t offset = static_cast<uint32_t>(random() % 0x8000);
    // Every tenth label has no physical address and can be found by its logical address only.
    const int32_t physical = i % 10 == 0 ? -1 : static_cast<int32_t>(0x10000 + offset);
    // The logical address stays in the window 0x8000-0x9FFF whichever of the four banks the offset
    // falls in. Any nonzero result is accepted, where other tests ask for 1.
    ASSERT_NE(add(name.c_str(), static_cast<uint16_t>(0x8000 + (offset & 0x1FFF)), physical), 0);
  }
  Section s = makeSection(code, "big", 8, 0x8000, 0x8000, 5);
  MemoryStream pass;
  ASSERT_EQ(extract(s, pass.get()), 1);

  // The reference text comes from processOpcode, one instruction at a time, with the same labels.
  const std::string expected = disassemble(s);
  // Saved now because the next listing resets the count.
  const uint64_t processed = processor_.processed;
  // Makes sure that the text is longer than 3 * 65536 = 196608 characters, so the comparison
  // really spans several output buffers.
  ASSERT_GT(expected.size(), 3u * 65536u);
  int result = 0;
  EXPECT_EQ(listWithProcessCode(map_, processor_, s, false, &result), expected);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(processor_.processed, processed);
}

TEST_F(Processor, ProcessCodeUntilReturn) {
  poke(0x4000, {0xEA, 0xA9, 0x01, 0x60, 0xEA});
  // The size of 1 is passed over: the listing runs to the RTS, 1 + 2 + 1 = 4 bytes, and leaves the
  // NOP behind it alone.
  Section s = makeSection(code, "r", 2, 0x6000, 1, 1);
  int result = 0;
  EXPECT_EQ(listWithProcessCode(map_, processor_, s, true, &result),
            line("NOP ", "") + line("LDA ", "#$01") + line("RTS ", ""));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(processor_.processed, 4u);

  // No return before unmapped page 0x80: what came before is written, and the result is 0.
  poke(0xFFFFD, {0xEA, 0xEA, 0xEA});
  Section end = makeSection(code, "e", 0x7F, 0xFFFD, 1, 1);
  EXPECT_EQ(listWithProcessCode(map_, processor_, end, true, &result),
            line("NOP ", "") + line("NOP ", "") + line("NOP ", ""));
  EXPECT_EQ(result, 0);
  // The three mapped bytes count as processed although the result reports failure.
  EXPECT_EQ(processor_.processed, 3u);
}

} // namespace
