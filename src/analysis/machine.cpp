/*
 * Applies one HuC6280 instruction at a time to a path's Registers, where a register, flag or
 * memory byte is either a value or kUnknown. step finds the operation in g_Ops, resolves the
 * operand with addressOf and load, then writes the outcome with setReg, setNZ and storeTo, and
 * reports memory writes in StepEffects. An origin id and a passed mark travel with the values, so
 * that branchTaken can refuse to decide on what the caller handed in. The path's own bytes in
 * Registers::known are kept sorted by address and are asked before MachineMemory.
 */
#include "machine.h"

#include <algorithm>
#include <cstring>

namespace tarvolex {
namespace {

// What an opcode does, for the opcodes whose effect depends on their addressing mode.
enum class Op : uint8_t {
  // Must stay the first enumerator: OpTable zero-fills its array, so an opcode whose name matches
  // no entry ends up here and step handles it by its number.
  Other,
  Lda,
  Ldx,
  Ldy,
  Sta,
  Stx,
  Sty,
  Stz,
  Adc,
  Sbc,
  And,
  Ora,
  Eor,
  Cmp,
  Cpx,
  Cpy,
  Bit,
  Tst,
  Inc,
  Dec,
  Asl,
  Lsr,
  Rol,
  Ror,
  Tsb,
  Trb,
  Rmb,
  Smb,
};

struct OpTable {
  std::array<Op, 256> op{};
  OpTable() {
    static const std::pair<const char *, Op> names[] = {
        {"LDA", Op::Lda}, {"LDX", Op::Ldx}, {"LDY", Op::Ldy}, {"STA", Op::Sta}, {"STX", Op::Stx},
        {"STY", Op::Sty}, {"STZ", Op::Stz}, {"ADC", Op::Adc}, {"SBC", Op::Sbc}, {"AND", Op::And},
        {"ORA", Op::Ora}, {"EOR", Op::Eor}, {"CMP", Op::Cmp}, {"CPX", Op::Cpx}, {"CPY", Op::Cpy},
        {"BIT", Op::Bit}, {"TST", Op::Tst}, {"INC", Op::Inc}, {"DEC", Op::Dec}, {"ASL", Op::Asl},
        {"LSR", Op::Lsr}, {"ROL", Op::Rol}, {"ROR", Op::Ror}, {"TSB", Op::Tsb}, {"TRB", Op::Trb},
        {"RMB", Op::Rmb}, {"SMB", Op::Smb}};
    for (int i = 0; i < 256; ++i) {
      const Opcode &row = pce_opcode[static_cast<size_t>(i)];
      for (const auto &[name, o] : names) {
        // Three letters are compared, so names with a bit number after them, such as RMB0 to RMB7,
        // share one Op; step takes the bit from the opcode.
        if (std::strncmp(row.name, name, 3) == 0) {
          op[static_cast<size_t>(i)] = o;
        }
      }
    }
  }
};
const OpTable g_Ops;

// Addressing modes (rows of pce_opstring) the machine computes addresses for.
constexpr uint8_t kZp = 7, kZpX = 8, kZpY = 9, kZpInd = 10, kZpXInd = 11, kZpIndY = 12;
constexpr uint8_t kAbs = 14, kAbsX = 16, kAbsY = 17;
// In these modes the immediate comes first, so the address starts at operands[1].
constexpr uint8_t kImmZp = 3, kImmZpX = 4, kImmAbs = 5, kImmAbsX = 6;
// The HuC6280 has its zero page at logical $2000, not at $0000.
constexpr uint16_t kZeroPage = 0x2000;

// A byte on its way between memory, registers and stack: its value or kUnknown, the id of the
// table byte it was read from (0 for none), and whether it stems from what the routine was entered
// with.
struct Value {
  int16_t v = kUnknown;
  uint32_t from = 0;
  bool passed = false;
};

uint8_t regBit(int which) { return which == 0 ? kPassedA : which == 1 ? kPassedX : kPassedY; }

void setBit(uint8_t &bits, uint8_t bit, bool on) {
  bits = static_cast<uint8_t>(on ? bits | bit : bits & ~bit);
}

bool isKnown(int16_t v) { return v != kUnknown; }

// Sets both flags from a result byte: $80 gives negative 1 and zero 0. One passed bit covers the
// two flags, so they are marked together.
void setNZ(Registers &r, int16_t v, bool passed) {
  setBit(r.passed, kPassedNZ, passed);
  if (isKnown(v)) {
    r.zero = v == 0 ? 1 : 0;
    r.negative = static_cast<int8_t>((v >> 7) & 1);
  } else {
    r.zero = r.negative = kUnknown;
  }
}

// Names the instruction that last gave an index register an unknown value. 0 means no token, so
// $FFFF, whose successor wraps to 0, gets 1 instead.
uint16_t tokenAt(uint16_t at) { return static_cast<uint16_t>(at + 1) == 0 ? 1 : at + 1; }

// Where an operand lies: one known address, or a range a write through it may reach.
struct Address {
  bool known = false;
  uint16_t at = 0;
  // The default is the whole address space, which is what an indirect operand with an unknown
  // pointer keeps.
  uint16_t first = 0, last = 0xFFFF; ///< when not known
  uint16_t base = 0;                 ///< of an indexed absolute operand
  uint8_t index = 0;                 ///< 1 X, 2 Y: the index not known
};

// An entry of the path hides the memory behind it even when its value is kUnknown: after a store
// of an unknown value the older byte must not show through.
Value load(uint16_t logical, const Registers &r, const MachineMemory &memory) {
  if (const KnownByte *k = knownByte(r, logical)) {
    return Value{k->value, k->from, k->passed};
  }
  return Value{memory.read(logical, r), 0};
}

Address addressOf(const Instruction &ins, const Registers &r, const MachineMemory &memory) {
  Address a;
  const uint8_t mode = ins.row->type;
  const uint8_t *o = ins.operands;
  const uint16_t abs = static_cast<uint16_t>(o[0] | (o[1] << 8));
  // Zero-page addresses wrap within the page: $F0 indexed by $20 is $110, cut to $10, so the byte
  // at $2010.
  const auto zpAt = [](int offset) { return static_cast<uint16_t>(kZeroPage | (offset & 0xFF)); };
  // Follows a zero-page pointer, whose high byte wraps too: a pointer at $FF takes its high byte
  // from $00. Unless both bytes are known, `out` stays not known.
  const auto pointer = [&](uint16_t zp, Address &out) {
    const Value lo = load(zpAt(zp), r, memory);
    const Value hi = load(zpAt(zp + 1), r, memory);
    if (isKnown(lo.v) && isKnown(hi.v)) {
      out.known = true;
      out.at = static_cast<uint16_t>(lo.v | (hi.v << 8));
    }
  };
  switch (mode) {
  case kZp:
  case kImmZp:
  case kModeBitBranch:
    a.known = true;
    a.at = zpAt(mode == kZp || mode == kModeBitBranch ? o[0] : o[1]);
    break;
  case kZpX:
  case kImmZpX:
  case kZpY: {
    const uint8_t zp = mode == kImmZpX ? o[1] : o[0];
    const int16_t index = mode == kZpY ? r.y : r.x;
    if (isKnown(index)) {
      a.known = true;
      a.at = zpAt(zp + index);
    } else {
      // Because of the wrap, an unknown index still cannot leave the zero page.
      a.first = kZeroPage;
      a.last = kZeroPage | 0xFF;
    }
    break;
  }
  case kAbs:
    a.known = true;
    a.at = abs;
    break;
  case kImmAbs:
    a.known = true;
    a.at = static_cast<uint16_t>(o[1] | (o[2] << 8));
    break;
  case kAbsX:
  case kAbsY:
  case kImmAbsX: {
    const uint16_t base = mode == kImmAbsX ? static_cast<uint16_t>(o[1] | (o[2] << 8)) : abs;
    const int16_t index = mode == kAbsY ? r.y : r.x;
    if (isKnown(index)) {
      a.known = true;
      a.at = static_cast<uint16_t>(base + index);
    } else {
      // An index is one byte, so base $4000 reaches $4000 to $40FF. Base and register are kept so
      // that operandValue can ask for a table byte id.
      a.first = base;
      a.last = static_cast<uint16_t>(std::min(0xFFFF, base + 0xFF));
      a.base = base;
      a.index = mode == kAbsY ? 2 : 1;
    }
    break;
  }
  case kZpInd:
    pointer(o[0], a);
    break;
  case kZpXInd:
    if (isKnown(r.x)) {
      pointer(static_cast<uint16_t>(o[0] + r.x), a);
    }
    break;
  case kZpIndY:
    pointer(o[0], a);
    if (a.known && isKnown(r.y)) {
      a.at = static_cast<uint16_t>(a.at + r.y);
    } else {
      // A known pointer with an unknown Y counts as not known, with the full default range; `at`
      // then holds the bare pointer and must not be used.
      a.known = false;
    }
    break;
  default:
    break;
  }
  return a;
}

// The value an instruction reads: its immediate or the byte at its address.
Value operandValue(const Instruction &ins, const Registers &r, MachineMemory &memory) {
  if (ins.row->type == kModeImmediate) {
    return Value{ins.operands[0], 0};
  }
  const Address a = addressOf(ins, r, memory);
  if (a.known) {
    return load(a.at, r, memory);
  }
  // Only an absolute operand with an unknown index gets here. The token tells apart reads made
  // under different unknown values of the same register, so the id can stand for one particular
  // byte.
  if (a.index != 0) {
    const uint16_t token = a.index == 1 ? r.xToken : r.yToken;
    return Value{kUnknown, memory.tableByte(a.base, a.index, token, r)};
  }
  return Value{};
}

// Inserts or replaces a byte, keeping r.known in ascending address order without duplicates; the
// binary searches here and in knownByte depend on that.
void setKnown(Registers &r, uint16_t logical, int16_t value, uint32_t from, bool passed) {
  KnownByte *begin = r.known.data();
  KnownByte *end = begin + r.knownCount;
  KnownByte *at = std::lower_bound(begin, end, logical,
                                   [](const KnownByte &k, uint16_t l) { return k.logical < l; });
  if (at != end && at->logical == logical) {
    at->value = value;
    at->from = from;
    at->passed = passed;
    return;
  }
  if (r.knownCount == kKnownBytes) {
    // Full: the byte at the highest address is forgotten (or the new one is not kept).
    r.clobbered = true;
    if (at == end) {
      return;
    }
    // The last entry goes before the shift, so that end + 1 stays within the array. If `at` was
    // that last entry, nothing is shifted and the new byte simply takes its place.
    --r.knownCount;
    --end;
  }
  std::move_backward(at, end, end + 1);
  *at = KnownByte{logical, value, from, passed};
  ++r.knownCount;
}

// r.memory is a window of bytes that begins at `tracked`; a base of 0 means that no window is
// followed.
void trackedStore(Registers &r, uint16_t tracked, uint16_t logical, int16_t value) {
  if (tracked != 0 && logical >= tracked && logical < tracked + r.memory.size()) {
    r.memory[logical - tracked] = value;
  }
}

void forgetTracked(Registers &r, uint16_t tracked, uint16_t first, uint16_t last) {
  for (size_t i = 0; tracked != 0 && i < r.memory.size(); ++i) {
    if (tracked + i >= first && tracked + i <= last) {
      r.memory[i] = kUnknown;
    }
  }
}

// Carries out a store and records it for the tracer. `tracked` is the base of the r.memory window,
// or 0.
void storeTo(const Address &a, Value v, Registers &r, MachineMemory &memory, StepEffects &fx,
             uint16_t tracked) {
  if (!a.known) {
    // Any byte in the range may have changed, so all of them are forgotten. Later loads of them go
    // to MachineMemory::read, which receives r with clobbered set.
    forgetKnown(r, a.first, a.last);
    r.clobbered = true;
    fx.anywhere = true;
    fx.first = a.first;
    fx.last = a.last;
    forgetTracked(r, tracked, a.first, a.last);
    return;
  }
  // The effect is reported for each known address, also where the memory does not keep it, such as
  // ROM or I/O; only the path's own copy depends on keeps().
  fx.stored = true;
  fx.storeAt = a.at;
  fx.storeValue = v.v;
  fx.storeFrom = v.from;
  trackedStore(r, tracked, a.at, v.v);
  if (memory.keeps(a.at, r)) {
    setKnown(r, a.at, v.v, v.from, v.passed);
  }
}

void push(Registers &r, Value v) {
  if (r.depth == kStackDepth) {
    // The oldest value falls off: pulls that far down are of a depth not known.
    for (size_t i = 1; i < kStackDepth; ++i) {
      r.stack[i - 1] = r.stack[i];
      r.stackFrom[i - 1] = r.stackFrom[i];
    }
    // Bit i belongs to stack entry i, so the marks move down together with the values.
    r.stackPassed = static_cast<uint8_t>(r.stackPassed >> 1);
    --r.depth;
    r.looseStack = true;
  }
  r.stack[r.depth] = v.v;
  r.stackFrom[r.depth] = v.from;
  setBit(r.stackPassed, static_cast<uint8_t>(1u << r.depth), v.passed);
  ++r.depth;
}

// Pulls a value; false when it comes from below the path's own pushes (its caller's frame).
bool pull(Registers &r, Value &v) {
  // With nothing left, the pull reaches the caller's frame, unless values fell off the bottom
  // earlier: then it may still be one of the path's own pushes, so the value is unknown but the
  // pull counts as valid.
  if (r.depth == 0) {
    v = Value{};
    return r.looseStack;
  }
  --r.depth;
  const uint8_t bit = static_cast<uint8_t>(1u << r.depth);
  v = Value{r.stack[r.depth], r.stackFrom[r.depth], (r.stackPassed & bit) != 0};
  r.stack[r.depth] = kUnknown;
  r.stackFrom[r.depth] = 0;
  setBit(r.stackPassed, bit, false);
  return true;
}

// Writes A, X or Y (0, 1, 2) with its origin, passed mark and token. The flags are left alone, so
// callers add setNZ where the instruction sets them; CLA, the swaps and TMA do not.
void setReg(Registers &r, int which, Value v, uint16_t at) {
  int16_t *reg = which == 0 ? &r.a : which == 1 ? &r.x : &r.y;
  *reg = v.v;
  // An origin is of use only while the value is unknown; a known one drops it.
  r.from[static_cast<size_t>(which)] = isKnown(v.v) ? 0 : v.from;
  setBit(r.passed, regBit(which), v.passed);
  if (which == 1) {
    // Each write of an unknown value brings a new token, so that table reads before and after the
    // write are not taken for the same index.
    r.xToken = isKnown(v.v) ? 0 : tokenAt(at);
  } else if (which == 2) {
    r.yToken = isKnown(v.v) ? 0 : tokenAt(at);
  }
}

Value regOf(const Registers &r, int which) {
  const int16_t v = which == 0 ? r.a : which == 1 ? r.x : r.y;
  return Value{v, r.from[static_cast<size_t>(which)], (r.passed & regBit(which)) != 0};
}

// A read-modify-write: the new value of `old`, with the carry it leaves, for INC ... SMB.
int16_t modified(Op op, int16_t old, int bit, Registers &r) {
  if (!isKnown(old)) {
    // The shifts and rotates put a bit of the old value in the carry, so an unknown value makes it
    // unknown. The other operations leave the carry as it was.
    if (op == Op::Asl || op == Op::Lsr || op == Op::Rol || op == Op::Ror) {
      r.carry = kUnknown;
    }
    return kUnknown;
  }
  switch (op) {
  case Op::Inc:
    return static_cast<int16_t>((old + 1) & 0xFF);
  case Op::Dec:
    return static_cast<int16_t>((old - 1) & 0xFF);
  case Op::Asl:
    r.carry = static_cast<int8_t>(old >> 7);
    return static_cast<int16_t>((old << 1) & 0xFF);
  case Op::Lsr:
    r.carry = static_cast<int8_t>(old & 1);
    return static_cast<int16_t>(old >> 1);
  case Op::Rol: {
    // The old carry is read before it is overwritten. The new one comes from the old value alone,
    // so it is known even when the result is not: $81 with carry 0 gives $02 and carry 1.
    const int8_t c = r.carry;
    r.carry = static_cast<int8_t>(old >> 7);
    return isKnown(c) ? static_cast<int16_t>(((old << 1) | c) & 0xFF) : kUnknown;
  }
  case Op::Ror: {
    const int8_t c = r.carry;
    r.carry = static_cast<int8_t>(old & 1);
    // The carry enters at the top: $81 with carry 1 gives $40 | $80 = $C0, and bit 0 leaves carry
    // 1.
    return isKnown(c) ? static_cast<int16_t>((old >> 1) | (c << 7)) : kUnknown;
  }
  case Op::Tsb:
    return isKnown(r.a) ? static_cast<int16_t>(old | r.a) : kUnknown;
  case Op::Trb:
    return isKnown(r.a) ? static_cast<int16_t>(old & ~r.a & 0xFF) : kUnknown;
  case Op::Rmb:
    return static_cast<int16_t>(old & ~(1 << bit) & 0xFF);
  case Op::Smb:
    return static_cast<int16_t>(old | (1 << bit));
  default:
    return kUnknown;
  }
}

// A subtraction that keeps only the flags. Register $10 against $20 gives carry 0 and $F0, so
// negative 1 and zero 0.
void compare(Registers &r, Value regv, Value mv) {
  const int16_t reg = regv.v, m = mv.v;
  const bool passed = regv.passed || mv.passed;
  setBit(r.passed, kPassedCarry, passed);
  if (isKnown(reg) && isKnown(m)) {
    r.carry = reg >= m ? 1 : 0;
    setNZ(r, static_cast<int16_t>((reg - m) & 0xFF), passed);
  } else {
    r.carry = r.zero = r.negative = kUnknown;
  }
}

} // namespace

// The result points into r.known, so it is good only until the next change of the known bytes,
// which may shift the entries.
const KnownByte *knownByte(const Registers &r, uint16_t logical) {
  const KnownByte *begin = r.known.data();
  const KnownByte *end = begin + r.knownCount;
  const KnownByte *at = std::lower_bound(
      begin, end, logical, [](const KnownByte &k, uint16_t l) { return k.logical < l; });
  return at != end && at->logical == logical ? at : nullptr;
}

// Closes the gaps in place, which keeps the address order, and resets the freed entries to their
// default.
void forgetKnown(Registers &r, uint16_t first, uint16_t last) {
  uint8_t kept = 0;
  for (uint8_t i = 0; i < r.knownCount; ++i) {
    const KnownByte k = r.known[i];
    if (k.logical < first || k.logical > last) {
      r.known[kept++] = k;
    }
  }
  for (uint8_t i = kept; i < r.knownCount; ++i) {
    r.known[i] = KnownByte{};
  }
  r.knownCount = kept;
}

void forgetValues(Registers &r) {
  r.a = r.x = r.y = kUnknown;
  r.carry = r.zero = r.negative = kUnknown;
  r.from.fill(0);
  // The stack's values and depth stay, but their origins are dropped like those of the registers.
  r.stackFrom.fill(0);
  r.xToken = r.yToken = 0;
  r.known.fill(KnownByte{});
  // Set only when there were bytes to lose; a path without any keeps its earlier state of
  // clobbered.
  if (r.knownCount != 0) {
    r.clobbered = true;
  }
  r.knownCount = 0;
  r.memory.fill(kUnknown);
  r.setT = false;
  r.passed = 0;
}

// Known values stay usable for addresses, but branchTaken answers -1 on a marked one, so a branch
// is not settled by what one caller happened to pass.
void markPassed(Registers &r) {
  r.passed = kPassedAll;
  for (uint8_t i = 0; i < r.knownCount; ++i) {
    r.known[i].passed = true;
  }
}

int branchTaken(const Instruction &ins, const Registers &before, const MachineMemory &memory) {
  const bool nzPassed = (before.passed & kPassedNZ) != 0;
  const bool carryPassed = (before.passed & kPassedCarry) != 0;
  // Compares a flag with the value that takes the branch; an unknown or passed flag gives -1.
  const auto flag = [](int8_t f, int want, bool passed) {
    return isKnown(f) && !passed ? (f == want ? 1 : 0) : -1;
  };
  switch (ins.opcode) {
  case 0x80:
  case 0x44:
    return 1;
  case 0x10:
    return flag(before.negative, 0, nzPassed);
  case 0x30:
    return flag(before.negative, 1, nzPassed);
  case 0x90:
    return flag(before.carry, 0, carryPassed);
  case 0xB0:
    return flag(before.carry, 1, carryPassed);
  case 0xD0:
    return flag(before.zero, 0, nzPassed);
  case 0xF0:
    return flag(before.zero, 1, nzPassed);
  default:
    break;
  }
  if (isBitBranch(ins.opcode)) {
    const Value v = load(static_cast<uint16_t>(kZeroPage | ins.operands[0]), before, memory);
    if (!isKnown(v.v) || v.passed) {
      return -1;
    }
    // Bits 4 to 6 of the opcode number the tested bit: $3F (BBR3) and $BF (BBS3) both give 3. With
    // the byte $08 that bit is 1, so BBS3 is taken and BBR3 is not.
    const int bit = (v.v >> ((ins.opcode >> 4) & 7)) & 1;
    return (ins.opcode & 0x80) != 0 ? bit : 1 - bit; // BBS: set, BBR: clear
  }
  // BVC and BVS end here too, as the overflow flag has no case above.
  return -1;
}

void step(const Instruction &ins, uint16_t at, Registers &r, MachineMemory &memory, StepEffects &fx,
          uint16_t tracked) {
  // Cleared first, so a caller may reuse one StepEffects without seeing the previous instruction's
  // writes.
  fx = StepEffects{};
  // T holds for the one instruction after SET, so it is read and cleared before anything else; the
  // SET case below raises it again.
  const bool t = r.setT;
  r.setT = false;
  const uint8_t opcode = ins.opcode;
  const Op op = g_Ops.op[opcode];
  const uint8_t mode = ins.row->type;
  switch (op) {
  case Op::Lda:
  case Op::Ldx:
  case Op::Ldy: {
    const Value v = operandValue(ins, r, memory);
    setReg(r, op == Op::Lda ? 0 : op == Op::Ldx ? 1 : 2, v, at);
    setNZ(r, v.v, v.passed);
    return;
  }
  case Op::Adc:
  case Op::Sbc:
  case Op::And:
  case Op::Ora:
  case Op::Eor: {
    if (t) {
      // With T set the result goes to the zero-page byte at X, A is kept.
      forgetKnown(r, kZeroPage, kZeroPage | 0xFF);
      r.memory.fill(kUnknown);
      r.carry = r.zero = r.negative = kUnknown;
      fx.anywhere = true;
      fx.first = kZeroPage;
      fx.last = kZeroPage | 0xFF;
      return;
    }
    const Value m = operandValue(ins, r, memory);
    const bool usesCarry = op == Op::Adc || op == Op::Sbc;
    // The result is marked as passed when anything it was computed from is: A, the operand or, for
    // ADC and SBC, the carry.
    const bool passed =
        (r.passed & kPassedA) != 0 || m.passed || (usesCarry && (r.passed & kPassedCarry) != 0);
    if (usesCarry) {
      setBit(r.passed, kPassedCarry, passed);
    }
    int16_t result = kUnknown;
    if (isKnown(r.a) && isKnown(m.v)) {
      switch (op) {
      case Op::And:
        result = static_cast<int16_t>(r.a & m.v);
        break;
      case Op::Ora:
        result = static_cast<int16_t>(r.a | m.v);
        break;
      case Op::Eor:
        result = static_cast<int16_t>(r.a ^ m.v);
        break;
      case Op::Adc:
        if (isKnown(r.carry)) {
          // $F0 + $20 + carry 1 is $111: the result is $11 and the carry 1.
          const int sum = r.a + m.v + r.carry;
          result = static_cast<int16_t>(sum & 0xFF);
          r.carry = static_cast<int8_t>(sum >> 8);
        }
        break;
      default: // SBC
        if (isKnown(r.carry)) {
          // Carry 1 means no borrow: $10 - $20 with carry 1 is -$10, so the result is $F0 and the
          // carry 0.
          const int diff = r.a - m.v - (1 - r.carry);
          result = static_cast<int16_t>(diff & 0xFF);
          r.carry = diff >= 0 ? 1 : 0;
        }
        break;
      }
    } else if (op == Op::And && (r.a == 0 || m.v == 0)) {
      // Zero on either side settles an AND, whatever the unknown other side holds.
      result = 0;
    } else if (op == Op::Ora && (r.a == 0xFF || m.v == 0xFF)) {
      // Likewise $FF on either side settles an ORA.
      result = 0xFF;
    }
    // Only the arithmetic operations touch the carry; AND, ORA and EOR leave it as it was.
    if ((op == Op::Adc || op == Op::Sbc) && !isKnown(result)) {
      r.carry = kUnknown;
    }
    setReg(r, 0, Value{result, 0, passed}, at);
    setNZ(r, result, passed);
    return;
  }
  case Op::Cmp:
  case Op::Cpx:
  case Op::Cpy:
    compare(r, regOf(r, op == Op::Cmp ? 0 : op == Op::Cpx ? 1 : 2), operandValue(ins, r, memory));
    return;
  case Op::Bit: {
    const Value m = operandValue(ins, r, memory);
    setBit(r.passed, kPassedNZ, m.passed || (r.passed & kPassedA) != 0);
    r.zero = isKnown(r.a) && isKnown(m.v) ? ((r.a & m.v) == 0 ? 1 : 0) : kUnknown;
    // Negative is bit 7 of the memory byte, not of the AND, so it can be known while A is not.
    r.negative = isKnown(m.v) ? static_cast<int8_t>((m.v >> 7) & 1) : kUnknown;
    return;
  }
  case Op::Tst: {
    const Address a = addressOf(ins, r, memory);
    const Value mv = a.known ? load(a.at, r, memory) : Value{};
    const int16_t m = mv.v;
    setBit(r.passed, kPassedNZ, mv.passed);
    r.zero = isKnown(m) ? ((ins.operands[0] & m) == 0 ? 1 : 0) : kUnknown;
    r.negative = isKnown(m) ? static_cast<int8_t>((m >> 7) & 1) : kUnknown;
    return;
  }
  case Op::Sta:
  case Op::Stx:
  case Op::Sty:
  case Op::Stz: {
    const int which = op == Op::Sta ? 0 : op == Op::Stx ? 1 : 2;
    // STZ has no register: `which` falls to 2 for it, but is not used.
    const Value v = op == Op::Stz ? Value{0, 0, false} : regOf(r, which);
    storeTo(addressOf(ins, r, memory), v, r, memory, fx, tracked);
    return;
  }
  case Op::Inc:
  case Op::Dec:
  case Op::Asl:
  case Op::Lsr:
  case Op::Rol:
  case Op::Ror:
  case Op::Tsb:
  case Op::Trb:
  case Op::Rmb:
  case Op::Smb: {
    // RMB3 is $37 and SMB3 is $B7, both giving 3. For the other operations the number means
    // nothing and modified ignores it.
    const int bit = (opcode >> 4) & 7;
    const bool rotates = op == Op::Rol || op == Op::Ror;
    // Taken before the carry's mark is renewed below, since a rotate shifts the old carry into its
    // result.
    const bool carryPassed = (r.passed & kPassedCarry) != 0;
    if (mode == kModeAccumulator) {
      const bool passed = (r.passed & kPassedA) != 0 || (rotates && carryPassed);
      const int16_t v = modified(op, r.a, bit, r);
      if (op != Op::Inc && op != Op::Dec) {
        setBit(r.passed, kPassedCarry, passed);
      }
      setReg(r, 0, Value{v, 0, passed}, at);
      setNZ(r, v, passed);
      return;
    }
    const Address a = addressOf(ins, r, memory);
    const Value oldv = a.known ? load(a.at, r, memory) : Value{};
    const int16_t old = oldv.v;
    const bool passed = oldv.passed || (rotates && carryPassed) ||
                        ((op == Op::Tsb || op == Op::Trb) && (r.passed & kPassedA) != 0);
    const int16_t v = modified(op, old, bit, r);
    if (op == Op::Asl || op == Op::Lsr || rotates) {
      setBit(r.passed, kPassedCarry, passed);
    }
    if (op == Op::Tsb || op == Op::Trb) {
      // TSB and TRB test A against the byte as it was before the change.
      r.zero = isKnown(old) && isKnown(r.a) ? ((old & r.a) == 0 ? 1 : 0) : kUnknown;
      r.negative = kUnknown;
      setBit(r.passed, kPassedNZ, passed);
    } else if (op != Op::Rmb && op != Op::Smb) {
      // RMB and SMB are kept out because they leave the flags alone.
      setNZ(r, v, passed);
    }
    // An unknown result is stored as well, so that the byte's former value is no longer read.
    storeTo(a, Value{v, 0, passed}, r, memory, fx, tracked);
    return;
  }
  case Op::Other:
    break;
  }
  Value v;
  switch (opcode) {
  case 0x62: // CLA, CLX, CLY: the flags stay
    setReg(r, 0, Value{0, 0}, at);
    return;
  case 0x82:
    setReg(r, 1, Value{0, 0}, at);
    return;
  case 0xC2:
    setReg(r, 2, Value{0, 0}, at);
    return;
  case 0xAA: // TAX
    v = regOf(r, 0);
    setReg(r, 1, v, at);
    setNZ(r, v.v, v.passed);
    return;
  case 0x8A: // TXA
    v = regOf(r, 1);
    setReg(r, 0, v, at);
    setNZ(r, v.v, v.passed);
    return;
  case 0xA8: // TAY
    v = regOf(r, 0);
    setReg(r, 2, v, at);
    setNZ(r, v.v, v.passed);
    return;
  case 0x98: // TYA
    v = regOf(r, 2);
    setReg(r, 0, v, at);
    setNZ(r, v.v, v.passed);
    return;
  case 0x22:   // SAX
  case 0x42:   // SAY
  case 0x02: { // SXY
    const int p = opcode == 0x02 ? 1 : 0;
    const int q = opcode == 0x42 || opcode == 0x02 ? 2 : 1;
    // Both values are copied before either register is written; each takes its origin and mark
    // along to the other side.
    const Value vp = regOf(r, p);
    const Value vq = regOf(r, q);
    setReg(r, p, vq, at);
    setReg(r, q, vp, at);
    return;
  }
  case 0xE8:
  case 0xCA:
  case 0xC8:
  case 0x88: {
    const int which = opcode == 0xE8 || opcode == 0xCA ? 1 : 2;
    const int delta = opcode == 0xE8 || opcode == 0xC8 ? 1 : -1;
    const Value old = regOf(r, which);
    // INX, DEX, INY and DEY wrap within a byte: $FF + 1 is 0. The changed value no longer equals
    // the table byte it came from, so its origin is dropped.
    const int16_t nv = isKnown(old.v) ? static_cast<int16_t>((old.v + delta) & 0xFF) : kUnknown;
    setReg(r, which, Value{nv, 0, old.passed}, at);
    setNZ(r, nv, old.passed);
    return;
  }
  case 0x38:
    r.carry = 1;
    // The path set this value itself, so a branch on it may be decided.
    setBit(r.passed, kPassedCarry, false);
    return;
  case 0x18:
    r.carry = 0;
    setBit(r.passed, kPassedCarry, false);
    return;
  case 0x43: { // TMA: one register into A
    const uint8_t mask = ins.operands[0];
    int16_t value = kUnknown;
    // True for a mask with exactly one bit: $04 selects mpr[2]. For no bit or several, the value
    // stays unknown.
    if (mask != 0 && (mask & (mask - 1)) == 0) {
      value = r.mpr[static_cast<size_t>(__builtin_ctz(mask))];
    }
    setReg(r, 0, Value{value, 0, true}, at); // the caller's mapping
    return;
  }
  case 0x53: // TAM: every register of the mask; what the path kept of a remapped window goes
    for (size_t i = 0; i < 8; ++i) {
      if ((ins.operands[0] >> i) & 1) {
        // Mapping the same known bank again keeps the window's bytes. Two unknown banks need not
        // be the same, so an unknown A always forgets them. Bit 2 covers $4000 to $5FFF.
        if (r.mpr[i] != r.a || r.a == kUnknown) {
          forgetKnown(r, static_cast<uint16_t>(i << 13), static_cast<uint16_t>((i << 13) | 0x1FFF));
        }
        r.mpr[i] = r.a;
      }
    }
    return;
  case 0x48:
    push(r, regOf(r, 0));
    return;
  case 0xDA:
    push(r, regOf(r, 1));
    return;
  case 0x5A:
    push(r, regOf(r, 2));
    return;
  case 0x08:
    // The flags are pushed as one unknown byte, which keeps the depth right for later pulls; PLP
    // then makes the flags unknown.
    push(r, Value{});
    return;
  case 0x68:
  case 0xFA:
  case 0x7A: {
    const int which = opcode == 0x68 ? 0 : opcode == 0xFA ? 1 : 2;
    fx.pulledPastFrame = !pull(r, v);
    // fx tells of this one pull, while belowFrame stays set for the rest of the path.
    r.belowFrame = r.belowFrame || fx.pulledPastFrame;
    setReg(r, which, v, at);
    setNZ(r, v.v, v.passed);
    return;
  }
  case 0x28:
    fx.pulledPastFrame = !pull(r, v);
    r.belowFrame = r.belowFrame || fx.pulledPastFrame;
    r.carry = r.zero = r.negative = kUnknown;
    return;
  case 0x9A: // TXS: a stack of its own
    r.depth = 0;
    r.stack.fill(kUnknown);
    r.stackFrom.fill(0);
    // After TXS no earlier pushes can lie below, so a pull from the empty stack counts as past the
    // frame.
    r.looseStack = false;
    r.belowFrame = true;
    return;
  case 0xBA: // TSX
    setReg(r, 1, Value{}, at);
    setNZ(r, kUnknown, false);
    return;
  case 0xF4:
    r.setT = true;
    return;
  // Instructions without a case, jumps, calls and returns among them, change no values here; step
  // pushes no return address for a call.
  default:
    break;
  }
  if (mode == kModeBlockTransfer) {
    const uint8_t *o = ins.operands;
    fx.block = true;
    fx.blockOpcode = opcode;
    fx.source = static_cast<uint16_t>(o[0] | (o[1] << 8));
    fx.destination = static_cast<uint16_t>(o[2] | (o[3] << 8));
    fx.length = static_cast<uint16_t>(o[4] | (o[5] << 8));
    // A length of 0 means 65536 bytes.
    const uint32_t length = fx.length == 0 ? 0x10000u : fx.length;
    // The bytes written: from the destination on (TDD: down from it); TIA and TIN write one
    // or two addresses, in I/O mostly.
    uint32_t first = fx.destination;
    uint32_t last = std::min<uint32_t>(0xFFFF, fx.destination + length - 1);
    if (opcode == 0xC3) {
      // Downwards, destination $3FFF with length $1000 covers $3000 to $3FFF. A transfer longer
      // than the space below it is cut off at 0.
      first = fx.destination >= length - 1 ? fx.destination - (length - 1) : 0;
      last = fx.destination;
    } else if (opcode == 0xE3 || opcode == 0xD3) {
      last = std::min<uint32_t>(0xFFFF, fx.destination + 1u);
    }
    // The copied bytes are not followed here: the written range is only forgotten, and the
    // operands in fx let the tracer work out the copy.
    forgetKnown(r, static_cast<uint16_t>(first), static_cast<uint16_t>(last));
    forgetTracked(r, tracked, static_cast<uint16_t>(first), static_cast<uint16_t>(last));
    r.clobbered = true;
    fx.anywhere = true;
    fx.first = static_cast<uint16_t>(first);
    fx.last = static_cast<uint16_t>(last);
    return;
  }
}

} // namespace tarvolex
