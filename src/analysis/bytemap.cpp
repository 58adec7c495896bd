/*
 * Keeps a packed cell and a visit count for each byte of the own pages. The constructor folds
 * mirrors onto own pages and gives each own page a slot, by which the per-byte methods index both
 * arrays. Addresses passed to them must therefore lie in an own page, as the results of
 * canonical() other than -1 do.
 */
#include "bytemap.h"

#include <algorithm>

namespace tarvolex {

ByteMap::ByteMap(const MemoryMap *map, const std::vector<int> &ownPages)
    : map_(map), ownPages_(ownPages) {
  canonicalPage_.fill(-1);
  slot_.fill(-1);
  window_.fill(kNoWindow);
  for (size_t i = 0; i < ownPages_.size(); ++i) {
    slot_[ownPages_[i]] = static_cast<int16_t>(i);
  }
  // A page that shows the same block bytes as an own page is a mirror of it.
  for (int p = 0; p < kPageCount; ++p) {
    const PageEntry &entry = map->page[p];
    if (entry.base == nullptr) {
      continue;
    }
    for (const int own : ownPages_) {
      const PageEntry &o = map->page[own];
      if (o.block == entry.block && o.offset == entry.offset) {
        canonicalPage_[p] = static_cast<int16_t>(own);
        break;
      }
    }
  }
  cells_.assign(ownPages_.size() * kPageSize, 0);
  visits_.assign(ownPages_.size() * kPageSize, 0);
}

bool ByteMap::mark(int32_t own, ByteKind kind, ByteSource source) {
  uint8_t &c = cellRef(own);
  // Equal rank passes, so a later mark from the same source overwrites the earlier one.
  if (static_cast<uint8_t>(source) < ((c >> 2) & 0x07)) {
    return false;
  }
  // The skipped bit survives; a Traced CodeStart on an empty cell gives (1 << 2) | 1 = 5.
  c = static_cast<uint8_t>((c & kSkippedBit) | (static_cast<uint8_t>(source) << 2) |
                           static_cast<uint8_t>(kind));
  return true;
}

void ByteMap::unmark(int32_t own) {
  uint8_t &c = cellRef(own);
  if (((c >> 2) & 0x07) <= static_cast<uint8_t>(ByteSource::JumpTable)) {
    // This drops the skipped bit too.
    c = 0;
  }
}

bool ByteMap::countVisit(int32_t own, uint8_t limit) {
  uint8_t &v = visits_[static_cast<size_t>(slot_[own >> 13]) * kPageSize + (own & 0x1FFF)];
  // Stopping here also keeps the 8-bit count from wrapping.
  if (v >= limit) {
    return false;
  }
  ++v;
  return true;
}

bool ByteMap::noteWindow(int page, uint8_t window) {
  if (window_[page] == kNoWindow) {
    window_[page] = window;
    return true;
  }
  // On a conflict the first window stays recorded.
  return window_[page] == window;
}

std::vector<int> cartridgeOwnPages(const MemoryMap *map) {
  const Memory &rom = map->memory[MEMORY_ROM];
  std::vector<int> pages;
  // The division leaves out a trailing partial page.
  const uint64_t blockPages = rom.length / kPageSize;
  for (uint64_t k = 0; k < blockPages; ++k) {
    for (int p = 0; p < 0x80; ++p) {
      const PageEntry &entry = map->page[p];
      if (entry.block == MEMORY_ROM && entry.offset == k * kPageSize) {
        pages.push_back(p);
        break;
      }
    }
  }
  return pages;
}

} // namespace tarvolex
