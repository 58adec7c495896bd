#pragma once
// One HuC6280 instruction decoded from the memory map: the step that the jump-label pass, the
// listing and the companion commands' tracers share, so that branches are classified in one place.

#include <array>
#include <cstdint>

#include "memorymap.h"
#include "opcodes.h"

namespace tarvolex {

enum class BranchKind : uint8_t { None, Relative, Absolute };

/// One instruction read from memory: what both the jump-label pass and the output need.
struct Instruction {
  uint8_t opcode = 0;
  const Opcode *row = nullptr;
  uint8_t operands[6] = {}; ///< the size - 1 operand bytes, in memory order
  uint16_t nextLogical = 0; ///< logical address of the following instruction
  BranchKind branch = BranchKind::None;
  int8_t displacement = 0; ///< of a relative branch, from the next instruction
  uint16_t target = 0;     ///< logical target of a branch or jump
  bool isReturn = false;   ///< RTI or RTS
};

/// Reads and classifies the instruction at `physical`, seen at logical address `logical`.
/// Unmapped bytes read as 0xFF.
Instruction decodeInstruction(const MemoryMap *map, uint64_t physical, uint16_t logical);

// Opcodes that the decoding and the output single out.
constexpr uint8_t kOpcodeRTI = 0x40;
constexpr uint8_t kOpcodeRTS = 0x60;
constexpr uint8_t kOpcodeJSR = 0x20;
constexpr uint8_t kOpcodeJMP = 0x4C;
constexpr uint8_t kOpcodeTAM = 0x53;
constexpr uint8_t kOpcodeTMA = 0x43;

constexpr uint16_t kWindowMask = 0xE000; ///< the 8 KiB window of a logical address
constexpr uint16_t kOffsetMask = 0x1FFF; ///< the offset inside it

/// What each opcode does to the flow: relative branches (BBR/BBS, the conditional branches,
/// BRA, BSR) and the absolute JSR and JMP. Indirect jumps and returns are None.
constexpr std::array<BranchKind, 256> makeBranchKinds() {
  std::array<BranchKind, 256> kinds{};
  for (int op = 0; op < 256; ++op) {
    kinds[op] = (op & 0x0F) == 0x0F ? BranchKind::Relative : BranchKind::None;
  }
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x90, 0xB0, 0xD0, 0xF0, 0x44}) {
    kinds[op] = BranchKind::Relative;
  }
  kinds[kOpcodeJSR] = BranchKind::Absolute;
  kinds[kOpcodeJMP] = BranchKind::Absolute;
  return kinds;
}
inline constexpr std::array<BranchKind, 256> kBranchKinds = makeBranchKinds();

/// BBR/BBS test a zero-page byte before branching: their displacement is the second operand.
constexpr bool isBitBranch(uint8_t opcode) { return (opcode & 0x0F) == 0x0F; }

/// The instruction whose bytes, from the opcode on, are `bytes` (as many as its size; 7 are
/// always enough), seen at `logical`. Inline: the jump-label pass and the listing decode here on
/// their way through every branch.
inline Instruction decodeBytes(const uint8_t *bytes, uint16_t logical) {
  Instruction ins;
  ins.opcode = bytes[0];
  ins.row = &pce_opcode[ins.opcode];
  const uint8_t size = ins.row->size;
  for (int i = 0; i < 6; ++i) {
    ins.operands[i] = i + 1 < size ? bytes[i + 1] : 0;
  }
  ins.nextLogical = static_cast<uint16_t>(logical + size);
  ins.isReturn = ins.opcode == kOpcodeRTI || ins.opcode == kOpcodeRTS;
  ins.branch = kBranchKinds[ins.opcode];
  if (ins.branch == BranchKind::Relative) {
    ins.displacement =
        static_cast<int8_t>(isBitBranch(ins.opcode) ? ins.operands[1] : ins.operands[0]);
    ins.target = static_cast<uint16_t>(ins.nextLogical + ins.displacement);
  } else if (ins.branch == BranchKind::Absolute) {
    ins.target = static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
  }
  return ins;
}

/// True when an instruction can start at `physical`: inside the physical space and mapped.
inline bool isInstructionStartMapped(const MemoryMap *map, uint64_t physical) {
  return readByte(map, physical) >= 0;
}

} // namespace tarvolex
