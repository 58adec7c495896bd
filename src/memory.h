#pragma once
// An owned byte block of fixed size.

#include <cstdint>
#include <vector>

namespace tarvolex {

struct Memory {
  uint64_t length = 0;       ///< bytes held; 0 when the block holds no storage
  std::vector<uint8_t> data; ///< the bytes, zero-filled at creation
};

/// Gives the empty block `size` zero bytes. Returns 1, or 0 after reporting when the storage
/// cannot be had (the block then stays empty).
int createMemory(Memory *memory, uint64_t size);

/// Releases the block's storage; null and repeated calls are harmless.
void destroyMemory(Memory *memory);

} // namespace tarvolex
