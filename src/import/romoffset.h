#pragma once
// Offsets in an image's ROM bytes, as emulators count them, and the physical addresses that
// show them.

#include <cstdint>

#include "memorymap.h"

namespace tarvolex {

/// The lowest physical address whose page shows `offset` of the ROM block, or
/// kNoPhysicalAddress (-1) when no page does (past the block, or past the 1 MiB the map shows).
int32_t physicalOfRomOffset(const MemoryMap &map, uint64_t offset);

} // namespace tarvolex
