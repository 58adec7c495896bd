#pragma once
// Line plans: per opcode, what the label pass and the listing need of it and a template of its
// line; and the text helpers that put lines together without printf.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "instruction.h"
#include "opcodes.h"

namespace tarvolex {

// Modes whose first operand byte stands alone (immediate or zero page) before 16-bit values.
constexpr bool firstOperandAlone(uint8_t mode) {
  return mode == kModeImmediateZeroPage || mode == kModeImmediateZeroPageX ||
         mode == kModeImmediateAbsolute || mode == kModeImmediateAbsoluteX ||
         mode == kModeZeroPageAbsolute || mode == kModeBitBranch;
}

// TAM/TMA show the mapping register their one-bit mask selects; no bit shows as 8.
constexpr uint8_t lowestSetBit(uint8_t mask) {
  for (uint8_t bit = 0; bit < 8; ++bit) {
    if (mask & (1u << bit)) {
      return bit;
    }
  }
  return 8;
}

// ---------------------------------------------------------------------------------------------
// Text without printf: every line is put together from fixed pieces and hexadecimal digits.

struct HexPairs {
  char text[512]; // the two lower-case digits of each byte value
};
constexpr HexPairs makeHexPairs() {
  HexPairs pairs{};
  constexpr char digits[] = "0123456789abcdef";
  for (int v = 0; v < 256; ++v) {
    pairs.text[2 * v] = digits[v >> 4];
    pairs.text[2 * v + 1] = digits[v & 15];
  }
  return pairs;
}
constexpr HexPairs kHexPairs = makeHexPairs();

// "%02x"
inline char *putHex2(char *p, uint8_t value) {
  std::memcpy(p, kHexPairs.text + size_t{value} * 2, 2);
  return p + 2;
}

// "%04x" of a 16-bit value: always four digits.
inline char *putHex4(char *p, uint16_t value) {
  putHex2(p, static_cast<uint8_t>(value >> 8));
  return putHex2(p + 2, static_cast<uint8_t>(value & 0xFF));
}

// "%0Nx": at least `digits` digits (at most 16).
inline char *putHexAtLeast(char *p, uint64_t value, int digits) {
  char reversed[16];
  int n = 0;
  do {
    reversed[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n < digits) {
    reversed[n++] = '0';
  }
  while (n > 0) {
    *p++ = reversed[--n];
  }
  return p;
}

// "%08zx"
inline char *putHexAtLeast8(char *p, uint64_t value) {
  if (value > 0xFFFFFFFFu) {
    return putHexAtLeast(p, value, 8);
  }
  p = putHex4(p, static_cast<uint16_t>(value >> 16));
  return putHex4(p, static_cast<uint16_t>(value & 0xFFFF));
}

// "%02d" of a value 0 to 255.
inline char *putDecimal2(char *p, unsigned value) {
  if (value >= 100) {
    *p++ = static_cast<char>('0' + value / 100);
  }
  p[0] = static_cast<char>('0' + value / 10 % 10);
  p[1] = static_cast<char>('0' + value % 10);
  return p + 2;
}

inline char *putText(char *p, const char *text, size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

// ---------------------------------------------------------------------------------------------
// Line plans: for each opcode, what the label pass and the listing need of it, and a template
// of its whole line with the two digits of each operand byte left open, so that writing a line
// takes one copy and a few pairs of digits.

constexpr size_t kPlanText = 40;
constexpr int kHoles = 6;
constexpr int kNarrowHoles = 2;               // the operands of nearly every instruction
constexpr uint8_t kSpareHole = kPlanText - 2; // where unused pairs go, past every line's text
constexpr uint8_t kOpcodeValue = 0;           // a pair showing the opcode byte
constexpr uint8_t kFirstOperandValue = 1;     // a pair showing operand byte k: 1 + k
constexpr uint8_t kRegisterValue = 8;         // a pair showing TAM/TMA's register
constexpr size_t kValues = 16;

struct alignas(64) LinePlan {
  char text[kPlanText] = {};
  uint8_t length = 0;        ///< a branch or jump: up to its target; otherwise the whole line
  uint8_t at[kHoles] = {};   ///< where each pair of digits goes
  uint8_t from[kHoles] = {}; ///< the value it shows (see kOpcodeValue and after)
  uint8_t size = 1;          ///< instruction length
  BranchKind branch = BranchKind::None;
  uint8_t displacementAt = 0; ///< byte of a relative branch (from the opcode) with its displacement
  bool isReturn = false;      ///< RTI or RTS
  bool plain = false;         ///< false: the formats hold more than "%02x"; written with snprintf
  bool wide = false;          ///< more than kNarrowHoles pairs
  bool showsRegister = false; ///< a pair shows kRegisterValue (TAM, TMA)
  bool simple = false;        ///< plain, no branch or jump, every pair shows a byte as it is
};

// What the label pass needs of an opcode, in one byte: its length and whether it branches,
// jumps or returns. The pass mostly skips instructions, and 256 such bytes stay in the nearest
// cache where the plans, 64 bytes each, do not.
constexpr uint8_t kScanLength = 0x07;
constexpr uint8_t kScanBranch = 0x08; // relative branch or absolute jump
constexpr uint8_t kScanReturn = 0x10;

struct LinePlans {
  LinePlan opcode[256];
  uint8_t lowestBit[256]; // lowestSetBit of every mask
  uint8_t scan[256];
};

/// Made once, before main, from pce_opcode and pce_opstring (both constant-initialised).
extern const LinePlans kPlans;

// The room the line of an instruction takes, its target name left aside.
constexpr size_t kFixedLineRoom = kPlanText + 8;

// Writes the line of an instruction from its plan, kFixedLineRoom bytes being free at p: a whole
// line, or for a branch or jump the line up to its target. `values` are the instruction's bytes
// from the opcode on (8 of them; those past the instruction are never shown) and, for a plan
// that shows a register, the register at kRegisterValue. Returns the end.
inline char *putPlannedLine(char *p, const LinePlan &plan, const uint8_t *values) {
  // Read before the line is written, which for all the compiler knows might change the plan.
  const uint8_t length = plan.length;
  std::memcpy(p, plan.text, kPlanText);
  // Unused pairs land past the line.
  for (int k = 0; k < kNarrowHoles; ++k) {
    putHex2(p + plan.at[k], values[plan.from[k]]);
  }
  if (plan.wide) {
    for (int k = kNarrowHoles; k < kHoles; ++k) {
      putHex2(p + plan.at[k], values[plan.from[k]]);
    }
  }
  return p + length;
}

// The values putPlannedLine takes for the instruction whose bytes are `bytes`.
inline void planValues(const uint8_t *bytes, uint8_t values[kValues]) {
  std::memcpy(values, bytes, 8);
  values[kRegisterValue] = kPlans.lowestBit[bytes[1]];
}

// The bytes of `ins` from the opcode on, as decodeBytes reads them.
inline void instructionBytes(const Instruction &ins, uint8_t bytes[8]) {
  bytes[0] = ins.opcode;
  std::memcpy(bytes + 1, ins.operands, 6);
  bytes[7] = 0;
}

} // namespace tarvolex
