#pragma once
// Filler: the padding between what a program holds, a run of one repeated value. The map
// draws it as its own class, the export writes it as room that the stretch before it may grow
// into.

#include <cstdint>

namespace tarvolex {

/// A run of one value at least this long, of bytes nothing else claims, is filler.
constexpr uint32_t kFillerRun = 32;

} // namespace tarvolex
