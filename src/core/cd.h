#pragma once
// CD images: software loaded into RAM, section by section.

#include <cstdint>

#include "memorymap.h"

namespace tarvolex {

/// Creates CD RAM (pages 0x80-0x87) and system card RAM (pages 0x68-0x7F). Returns 1, or 0
/// after reporting, the whole map being destroyed then.
int addCDRAMMemoryMap(MemoryMap *map);

/// Reads `size` bytes at `position` of the image at `path` into the block behind page `bank`,
/// at that page's offset plus (org & 0x1FFF). The bytes must fit in that one block. Returns 1,
/// or 0 after reporting.
int loadCD(const char *path, int32_t position, uint64_t size, uint8_t bank, uint16_t org,
           MemoryMap *map);

} // namespace tarvolex
