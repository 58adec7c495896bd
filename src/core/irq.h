#pragma once
// Interrupt vector detection.

#include <vector>

#include "memorymap.h"
#include "section.h"

namespace tarvolex {

constexpr int kIRQCount = 5;

/// Vector names in the order the vectors lie in memory, from $FFF6.
extern const char *const IRQNames[kIRQCount];

/// Fills slots 0-4 of `list` (which must hold at least five) with a code section per vector,
/// printing one progress line each. Returns 1, or 0 when memory runs out.
int getIRQSections(const MemoryMap *map, std::vector<Section> &list);

} // namespace tarvolex
