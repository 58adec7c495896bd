#pragma once
// The abstract HuC6280 a path of the tracer runs on: one instruction applied to what the path
// knows (Registers), each value a byte or not known. Reads go through MachineMemory, which
// knows the image, the copies in RAM and what traced code stored; what an instruction writes
// goes into the path's known bytes and is reported back, so that the tracer can keep what
// every path stored.

#include <cstdint>

#include "instruction.h"
#include "tracer.h"

namespace tarvolex {

/// Bits of Registers::passed.
constexpr uint8_t kPassedA = 1, kPassedX = 2, kPassedY = 4, kPassedCarry = 8, kPassedNZ = 16,
                  kPassedAll = 31;

/// What a routine's entry knows: every value passed in, none of its own.
void markPassed(Registers &r);

/// Where the machine reads memory beyond the path's own known bytes.
class MachineMemory {
public:
  virtual ~MachineMemory() = default;
  /// The byte at `logical` under the path's MPRs, or kUnknown (never for I/O).
  virtual int16_t read(uint16_t logical, const Registers &regs) const = 0;
  /// Whether a store to `logical` changes what a later read sees (not ROM, not I/O).
  virtual bool keeps(uint16_t logical, const Registers &regs) const = 0;
  /// The id of "a byte of the table at `base` under index register `reg` (1 X, 2 Y) whose
  /// value is not known" when `base` shows own bytes; 0 otherwise.
  virtual uint32_t tableByte(uint16_t base, uint8_t reg, uint16_t token, const Registers &regs) = 0;
};

/// What an instruction did beyond the registers, for the tracer's records.
struct StepEffects {
  bool stored = false; ///< a store to one known address
  uint16_t storeAt = 0;
  int16_t storeValue = kUnknown;
  uint32_t storeFrom = 0;
  bool anywhere = false; ///< a write whose address is not known, within first-last
  uint16_t first = 0, last = 0xFFFF;
  bool block = false; ///< a block transfer with its operands
  uint8_t blockOpcode = 0;
  uint16_t source = 0, destination = 0, length = 0;
  bool pulledPastFrame = false; ///< a pull from below the path's own pushes
};

/// The known byte at `logical` in the path's memory, or nullptr.
const KnownByte *knownByte(const Registers &r, uint16_t logical);
/// Forgets the known bytes at logical addresses from `first` to `last`, inclusive.
void forgetKnown(Registers &r, uint16_t first, uint16_t last);
/// Everything a path knows of values (A, X, Y, flags, memory, origins), not its MPRs or stack.
void forgetValues(Registers &r);

/// Which way a conditional branch goes with what is known before it: 1 taken, 0 not, -1 not
/// known. BRA and BSR are always taken.
int branchTaken(const Instruction &ins, const Registers &before, const MachineMemory &memory);

/// Applies one instruction (at logical `at`) to `r`. `tracked` is TraceInput::trackedMemory.
void step(const Instruction &ins, uint16_t at, Registers &r, MachineMemory &memory,
          StepEffects &effects, uint16_t tracked);

} // namespace tarvolex
