#pragma once
// One HuC6280 instruction decoded from the memory map: the step that the jump-label pass, the
// listing and the companion commands' tracers share, so that branches are classified in one place.

#include <cstdint>

#include "memorymap.h"
#include "opcodes.h"

namespace tarvolex {

enum class BranchKind : uint8_t { None, Relative, Absolute };

/// One instruction read from memory: what both the jump-label pass and the output need.
struct Instruction {
  uint8_t opcode = 0;
  const Opcode *row = nullptr;
  uint8_t operands[6] = {};     ///< the size - 1 operand bytes, in memory order
  uint16_t nextLogical = 0;     ///< logical address of the following instruction
  BranchKind branch = BranchKind::None;
  int8_t displacement = 0;      ///< of a relative branch, from the next instruction
  uint16_t target = 0;          ///< logical target of a branch or jump
  bool isReturn = false;        ///< RTI or RTS
};

/// Reads and classifies the instruction at `physical`, seen at logical address `logical`.
/// Unmapped bytes read as 0xFF.
Instruction decodeInstruction(const MemoryMap *map, uint64_t physical, uint16_t logical);

} // namespace tarvolex
