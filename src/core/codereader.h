#pragma once
// The bytes of instructions as the label pass and the listing read them, page by page.

#include <cstdint>

#include "memorymap.h"

namespace tarvolex {

// Gives the bytes of instructions, eight from the opcode on: straight from the page where they
// lie in one mapped page (the page last used is kept, as instructions come one after another),
// else read one by one through the map, unmapped ones as 0xFF.
class CodeReader {
public:
  explicit CodeReader(const MemoryMap *map) : map_(map) {}
  CodeReader(const CodeReader &) = delete;
  CodeReader &operator=(const CodeReader &) = delete;

  const uint8_t *bytes(uint64_t physical) {
    if (physical - start_ < kSpan) {
      return base_ + (physical - start_);
    }
    const uint64_t page = physical >> 13;
    if (page < kPageCount && map_->page[page].base != nullptr &&
        (physical & (kPageSize - 1)) < kSpan) {
      start_ = page << 13;
      base_ = map_->page[page].base;
      return base_ + (physical - start_);
    }
    for (uint64_t i = 0; i < sizeof(scratch_); ++i) {
      scratch_[i] = static_cast<uint8_t>(readByte(map_, physical + i) & 0xFF);
    }
    return scratch_;
  }

  // The mapped page holding `physical`, or null.
  const uint8_t *page(uint64_t physical) const {
    const uint64_t page = physical >> 13;
    return page < kPageCount ? map_->page[page].base : nullptr;
  }

  static constexpr uint32_t kSpan = kPageSize - 7; // offsets that have 8 bytes in the page

private:
  const MemoryMap *map_;
  uint64_t start_ = ~uint64_t{0} - kSpan; // no page yet: no address is inside
  const uint8_t *base_ = nullptr;
  uint8_t scratch_[8] = {};
};

} // namespace tarvolex
