/*
 * Fetches the instruction's bytes through a CodeReader and leaves their classification to
 * decodeBytes.
 */
#include "instruction.h"

#include "codereader.h"

namespace tarvolex {

Instruction decodeInstruction(const MemoryMap *map, uint64_t physical, uint16_t logical) {
  CodeReader reader(map);
  return decodeBytes(reader.bytes(physical), logical);
}

} // namespace tarvolex
