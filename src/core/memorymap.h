#pragma once
// The 2 MiB physical address space as 256 pages of 8 KiB, each showing 8 KiB of a block.

#include <array>
#include <cstdint>

#include "memory.h"

namespace tarvolex {

enum MemoryBlock : int8_t {
  MEMORY_ROM = 0,
  MEMORY_MAIN_RAM = 1,
  MEMORY_CD_RAM = 2,
  MEMORY_SYSTEM_CARD_RAM = 3,
  MEMORY_UNMAPPED = -1,
};

constexpr uint32_t kPageSize = 0x2000;
constexpr int kPageCount = 256;
constexpr uint64_t kPhysicalSpaceSize = uint64_t{kPageCount} * kPageSize;

struct PageEntry {
  int8_t block = MEMORY_UNMAPPED; ///< the block shown, or MEMORY_UNMAPPED
  uint32_t offset = 0;            ///< offset in the block of the page's first byte
  uint8_t *base = nullptr;        ///< the block's byte at that offset; null when unmapped
};

struct MemoryMap {
  std::array<Memory, 4> memory; ///< ROM, main RAM, CD RAM, system card RAM
  std::array<PageEntry, kPageCount> page;
};

/// Clears the map, creates main RAM and maps it onto pages 0xF8-0xFB. Returns 1, or 0 after
/// reporting.
int initializeMemoryMap(MemoryMap *map);

/// Releases every block and unmaps every page; harmless when repeated.
void destroyMemoryMap(MemoryMap *map);

/// Points `page` at `offset` of block `block`, which must hold the whole 8 KiB there.
void mapPage(MemoryMap *map, int page, MemoryBlock block, uint32_t offset);

/// Whether a block of the map is a view of the file with these device and inode numbers.
bool viewsFile(const MemoryMap *map, uint64_t device, uint64_t inode);

/// Gives every block that is a file view bytes of its own (see copyView), and points the pages
/// at them. Returns 1, or 0 after reporting.
int copyViews(MemoryMap *map);

/// The byte at a physical address, 0 to 255, or -1 where nothing is mapped.
inline int readByte(const MemoryMap *map, uint64_t address) {
  const uint64_t page = address >> 13;
  if (page >= kPageCount) {
    return -1;
  }
  const PageEntry &entry = map->page[page];
  if (entry.base == nullptr) {
    return -1;
  }
  return entry.base[address & (kPageSize - 1)];
}

} // namespace tarvolex
