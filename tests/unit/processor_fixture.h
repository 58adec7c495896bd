#pragma once
// What the tests of the section processor's units share: a memory map with a ROM block, a
// processor, and helpers that run the passes and give back what they wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataoutput.h"
#include "instruction.h"
#include "jumplabels.h"
#include "labels.h"
#include "listing.h"
#include "memorymap.h"
#include "section.h"
#include "sectionprocessor.h"
#include "test_support.h"

namespace tarvolex::test {

// An output stream whose bytes can be read back.
class MemoryStream {
public:
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

  FILE *get() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return {buffer_, size_};
  }

private:
  char *buffer_ = nullptr;
  size_t size_ = 0;
  FILE *stream_;
};

// One instruction line: 10 spaces, the 4-character mnemonic field, 4 spaces, the operand.
inline std::string line(const char *mnemonic, const std::string &operand) {
  return std::string(10, ' ') + mnemonic + "    " + operand + "\n";
}

inline Section makeSection(SectionType type, const char *name, uint8_t bank, uint16_t org,
                           int64_t size, uint8_t id) {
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
    for (int p = 0; p < 0x80; ++p) {
      mapPage(&map_, p, MEMORY_ROM, static_cast<uint32_t>(p) * kPageSize);
    }
    ASSERT_EQ(initializeSectionProcessor(&processor_), 1);
  }
  void TearDown() override {
    deleteSectionProcessor(&processor_);
    destroyMemoryMap(&map_);
  }

  void poke(uint64_t physical, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint64_t a = physical + i;
      PageEntry &entry = map_.page[a >> 13];
      ASSERT_NE(entry.block, MEMORY_UNMAPPED);
      map_.memory[entry.block].data[entry.offset + (a & 0x1FFF)] = bytes[i];
    }
  }

  // The jump-label pass over `section`; returns its result and keeps what it printed.
  int extract(Section &section, FILE *out) {
    resetSectionProcessor(&map_, out, &section, &processor_);
    ::testing::internal::CaptureStdout();
    const int result = extractLabels(&processor_);
    stdout_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Writes instructions of `section` until its size is reached; returns the text.
  std::string disassemble(Section &section) {
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &section, &processor_);
    while (processor_.processed < static_cast<uint64_t>(section.size)) {
      processOpcode(&processor_);
    }
    return out.text();
  }

  std::string data(Section &section) {
    MemoryStream out;
    resetSectionProcessor(&map_, out.get(), &section, &processor_);
    EXPECT_EQ(processDataSection(&processor_), 1);
    EXPECT_EQ(processor_.processed, 0u);
    return out.text();
  }

  int add(const char *name, uint16_t logical, int32_t physical) {
    return addLabel(processor_.labels.get(), name, logical, physical);
  }

  struct Held {
    std::string name;
    uint16_t logical;
    int32_t physical;
    bool operator==(const Held &) const = default;
    friend void PrintTo(const Held &h, std::ostream *os) {
      *os << h.name << " " << std::hex << h.logical << " " << h.physical << std::dec;
    }
  };
  std::vector<Held> labels() const {
    std::vector<Held> held;
    const LabelRepository &r = *processor_.labels;
    for (uint64_t i = 0; i < r.count; ++i) {
      held.push_back(
          {r.pool.data() + r.entries[i].name, r.entries[i].logical, r.entries[i].physical});
    }
    return held;
  }

  std::vector<std::string> errors() const { return recorder_.texts(); }

  test::MessageRecorder recorder_;
  MemoryMap map_{};
  SectionProcessor processor_;
  std::string stdout_;
};

inline std::string hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char item[4];
    std::snprintf(item, sizeof(item), "%02x ", b);
    text += item;
  }
  return text;
}

// Writes `section` with processCode.
inline std::string listWithProcessCode(MemoryMap &map, SectionProcessor &processor,
                                       Section &section, bool untilReturn, int *result) {
  MemoryStream out;
  resetSectionProcessor(&map, out.get(), &section, &processor);
  *result = processCode(&processor, untilReturn);
  return out.text();
}

} // namespace tarvolex::test
