#include "romoffset.h"

#include "labels.h"

namespace tarvolex {

int32_t physicalOfRomOffset(const MemoryMap &map, uint64_t offset) {
  if (offset >= map.memory[MEMORY_ROM].length) {
    return kNoPhysicalAddress;
  }
  const uint64_t pageStart = offset & ~uint64_t{kPageSize - 1};
  // Mirrors show a page more than once: the first page that shows it is where it lives.
  for (int p = 0; p < kPageCount; ++p) {
    const PageEntry &entry = map.page[static_cast<size_t>(p)];
    if (entry.block == MEMORY_ROM && entry.offset == pageStart) {
      return static_cast<int32_t>(static_cast<uint32_t>(p) * kPageSize + (offset - pageStart));
    }
  }
  return kNoPhysicalAddress;
}

} // namespace tarvolex
