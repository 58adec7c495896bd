#pragma once
// Cartridge ROM images.

#include "memorymap.h"

namespace tarvolex {

/// Reads the image at `path` (a 512-byte header skipped when bit 0x200 of its size is set) into
/// the ROM block, padded with 0xFF to a multiple of 8 KiB, and maps it onto pages 0x00-0x7F.
/// Returns 1, or 0 after reporting; page entries are untouched on failure.
int loadROM(const char *path, MemoryMap *map);

} // namespace tarvolex
