#pragma once
// The HuC6280 instruction set as data.

#include <array>
#include <cstdint>

namespace tarvolex {

struct Opcode {
  char name[5];  ///< 4-character mnemonic field and a NUL (".db " for undefined bytes)
  uint8_t size;  ///< instruction length, opcode included
  uint8_t type;  ///< addressing mode: row of pce_opstring
};

// Addressing modes the decoder and the output single out.
constexpr uint8_t kModeImplied = 0;
constexpr uint8_t kModeAccumulator = 1;
constexpr uint8_t kModeImmediate = 2;
constexpr uint8_t kModeImmediateZeroPage = 3;
constexpr uint8_t kModeImmediateZeroPageX = 4;
constexpr uint8_t kModeImmediateAbsolute = 5;
constexpr uint8_t kModeImmediateAbsoluteX = 6;
constexpr uint8_t kModeZeroPageAbsolute = 13;
constexpr uint8_t kModeBlockTransfer = 18;
constexpr uint8_t kModeBranch = 19;
constexpr uint8_t kModeBitBranch = 20;
constexpr uint8_t kModeUndefined = 22;
constexpr uint8_t kModeNone = 23;
constexpr int kModeCount = 24;
constexpr int kFormatsPerMode = 7;

extern const std::array<Opcode, 256> pce_opcode;
extern const char *const pce_opstring[kModeCount][kFormatsPerMode];

} // namespace tarvolex
