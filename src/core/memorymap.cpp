/*
 * Shows four byte blocks through 256 pages of physical address space. Each mapped page keeps a
 * direct pointer into its block, which readByte follows without looking at the block. Whatever
 * moves a block's bytes must therefore renew these pointers, as copyViews does after its copies.
 */
#include "memorymap.h"

#include "message.h"

namespace tarvolex {

namespace {

constexpr int kMainRAMFirstPage = 0xF8;
constexpr int kMainRAMPageCount = 4;

} // namespace

// `page` must be 0 to 255 and `block` not MEMORY_UNMAPPED, as both are used as indexes unchecked.
void mapPage(MemoryMap *map, int page, MemoryBlock block, uint32_t offset) {
  PageEntry &entry = map->page[page];
  entry.block = block;
  entry.offset = offset;
  entry.base = map->memory[block].bytes() + offset;
}

bool viewsFile(const MemoryMap *map, uint64_t device, uint64_t inode) {
  for (const Memory &block : map->memory) {
    // `view` is tested too because copyView leaves the device and inode numbers in place.
    if (block.view && block.viewDevice == device && block.viewInode == inode) {
      return true;
    }
  }
  return false;
}

int copyViews(MemoryMap *map) {
  for (Memory &block : map->memory) {
    if (block.view && !copyView(&block)) {
      return 0;
    }
  }
  for (PageEntry &entry : map->page) {
    if (entry.block != MEMORY_UNMAPPED) {
      entry.base = map->memory[entry.block].bytes() + entry.offset;
    }
  }
  return 1;
}

int initializeMemoryMap(MemoryMap *map) {
  for (Memory &block : map->memory) {
    block = Memory{};
  }
  map->page.fill(PageEntry{});

  if (!createMemory(&map->memory[MEMORY_MAIN_RAM], kPageSize)) {
    TARVOLEX_ERROR("Failed to allocate main memory!\n");
    return 0;
  }
  // One 8 KiB block seen through four pages.
  for (int p = kMainRAMFirstPage; p < kMainRAMFirstPage + kMainRAMPageCount; ++p) {
    // With offset 0 throughout, 0x1F0005 (page 0xF8) and 0x1F2005 (page 0xF9) read the same byte.
    mapPage(map, p, MEMORY_MAIN_RAM, 0);
  }
  return 1;
}

void destroyMemoryMap(MemoryMap *map) {
  for (Memory &block : map->memory) {
    destroyMemory(&block);
  }
  map->page.fill(PageEntry{});
}

} // namespace tarvolex
