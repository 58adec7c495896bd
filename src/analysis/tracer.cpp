#include "tracer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "instruction.h"
#include "opcodes.h"

namespace tarvolex {
namespace {

constexpr uint8_t kStatesPerAddress = 8; // segment starts decoded per address, over all paths
constexpr uint8_t kWidenedStates = 120;   // and then with A, X and Y unknown
constexpr int kCallDepthLimit = 64;
constexpr int kJumpTableLimit = 128; // X is 8 bits: at most 128 words
constexpr size_t kStoredValuesLimit = 8; // constants kept per stored byte

// Which of A, X, Y an instruction writes, when the tracker has no rule of its own for it.
struct Writes {
  std::array<uint8_t, 256> mask{}; // bit 0 A, bit 1 X, bit 2 Y
  Writes() {
    static const char *const writesA[] = {"LDA", "ADC", "SBC", "AND", "ORA", "EOR", "PLA",
                                          "TXA", "TYA", "CLA", "SAX", "SAY", "TMA"};
    static const char *const writesX[] = {"LDX", "TAX", "TSX", "PLX", "INX",
                                          "DEX", "CLX", "SAX", "SXY"};
    static const char *const writesY[] = {"LDY", "TAY", "PLY", "INY", "DEY", "CLY", "SAY", "SXY"};
    for (int op = 0; op < 256; ++op) {
      const Opcode &row = pce_opcode[static_cast<size_t>(op)];
      const auto is = [&row](const char *name) { return std::strncmp(row.name, name, 3) == 0; };
      uint8_t m = 0;
      for (const char *n : writesA) {
        m |= is(n) ? 1 : 0;
      }
      for (const char *n : writesX) {
        m |= is(n) ? 2 : 0;
      }
      for (const char *n : writesY) {
        m |= is(n) ? 4 : 0;
      }
      // ASL A, LSR A, ROL A, ROR A, INC A, DEC A
      if (row.type == kModeAccumulator) {
        m |= 1;
      }
      mask[static_cast<size_t>(op)] = m;
    }
  }
};
const Writes g_Writes;

int16_t plusOne(int16_t v, int delta) {
  return v == kUnknown ? kUnknown : static_cast<int16_t>((v + delta) & 0xFF);
}

void push(Registers &r, int16_t value) {
  if (r.depth == kStackDepth) {
    // The oldest value falls off; a pull that far down reads unknown.
    for (int i = 1; i < kStackDepth; ++i) {
      r.stack[static_cast<size_t>(i - 1)] = r.stack[static_cast<size_t>(i)];
    }
    --r.depth;
  }
  r.stack[r.depth++] = value;
}

// Pulls a value; false when the path's own pushes are used up (the pull reaches into the
// caller's frame: its return address).
bool pull(Registers &r, int16_t &value) {
  if (r.depth == 0) {
    value = kUnknown;
    return false;
  }
  value = r.stack[--r.depth];
  r.stack[r.depth] = kUnknown;
  return true;
}

// Which instructions write memory, and how: a direct store of a register, another write to
// one address, or a write that can reach any address (indexed, through a pointer, a block).
enum class MemoryWrite : uint8_t { None, Store, Modify, Anywhere };

// The addressing modes (rows of pce_opstring) that name one address.
constexpr uint8_t kModeZeroPageDirect = 7;
constexpr uint8_t kModeAbsoluteDirect = 14;

struct MemoryWrites {
  std::array<MemoryWrite, 256> kind{};
  MemoryWrites() {
    static const char *const stores[] = {"STA", "STX", "STY", "STZ"};
    static const char *const modifies[] = {"INC", "DEC", "ASL", "LSR", "ROL",
                                           "ROR", "TSB", "TRB", "RMB", "SMB"};
    for (int op = 0; op < 256; ++op) {
      const Opcode &row = pce_opcode[static_cast<size_t>(op)];
      const auto is = [&row](const char *name) { return std::strncmp(row.name, name, 3) == 0; };
      bool store = false;
      bool modify = false;
      for (const char *n : stores) {
        store = store || is(n);
      }
      for (const char *n : modifies) {
        modify = modify || is(n);
      }
      MemoryWrite k = MemoryWrite::None;
      if (row.type == kModeBlockTransfer) {
        k = MemoryWrite::Anywhere;
      } else if ((store || modify) && row.type != kModeAccumulator && row.type != kModeImplied) {
        const bool direct = row.type == kModeZeroPageDirect || row.type == kModeAbsoluteDirect;
        k = !direct ? MemoryWrite::Anywhere : store ? MemoryWrite::Store : MemoryWrite::Modify;
      }
      kind[static_cast<size_t>(op)] = k;
    }
    kind[0xF4] = MemoryWrite::Anywhere; // SET: the next instruction works on zero page at X
  }
};
const MemoryWrites g_MemoryWrites;

// What an instruction does to the tracked bytes at `tracked`, with the registers before it.
void trackMemory(const Instruction &ins, Registers &r, uint16_t tracked) {
  const MemoryWrite kind = g_MemoryWrites.kind[ins.opcode];
  if (kind == MemoryWrite::None) {
    return;
  }
  if (kind == MemoryWrite::Anywhere) {
    r.memory.fill(kUnknown);
    return;
  }
  const uint16_t address = ins.row->type == kModeZeroPageDirect
                               ? static_cast<uint16_t>(0x2000 | ins.operands[0])
                               : static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
  if (address < tracked || address >= tracked + r.memory.size()) {
    return;
  }
  int16_t value = kUnknown;
  if (kind == MemoryWrite::Store) {
    const char *name = ins.row->name;
    value = name[2] == 'A' ? r.a : name[2] == 'X' ? r.x : name[2] == 'Y' ? r.y : 0;
  }
  r.memory[address - tracked] = value;
}

// Applies one instruction to what the path knows. Returns false when it pulled from the
// caller's frame.
bool step(const Instruction &ins, Registers &r, uint16_t tracked) {
  if (tracked != 0) {
    trackMemory(ins, r, tracked);
  }
  const uint8_t op = ins.opcode;
  const int16_t imm = ins.operands[0];
  int16_t v = 0;
  switch (op) {
  case 0xA9:
    r.a = imm;
    return true;
  case 0xA2:
    r.x = imm;
    return true;
  case 0xA0:
    r.y = imm;
    return true;
  case 0x62:
    r.a = 0;
    return true;
  case 0x82:
    r.x = 0;
    return true;
  case 0xC2:
    r.y = 0;
    return true;
  case 0xAA:
    r.x = r.a;
    return true;
  case 0x8A:
    r.a = r.x;
    return true;
  case 0xA8:
    r.y = r.a;
    return true;
  case 0x98:
    r.a = r.y;
    return true;
  case 0x22:
    std::swap(r.a, r.x);
    return true;
  case 0x42:
    std::swap(r.a, r.y);
    return true;
  case 0x02:
    std::swap(r.x, r.y);
    return true;
  case 0x1A:
    r.a = plusOne(r.a, 1);
    return true;
  case 0x3A:
    r.a = plusOne(r.a, -1);
    return true;
  case 0xE8:
    r.x = plusOne(r.x, 1);
    return true;
  case 0xCA:
    r.x = plusOne(r.x, -1);
    return true;
  case 0xC8:
    r.y = plusOne(r.y, 1);
    return true;
  case 0x88:
    r.y = plusOne(r.y, -1);
    return true;
  case 0x43: { // TMA: one register into A
    const uint8_t mask = static_cast<uint8_t>(imm);
    r.a = kUnknown;
    if (mask != 0 && (mask & (mask - 1)) == 0) {
      r.a = r.mpr[static_cast<size_t>(__builtin_ctz(mask))];
    }
    return true;
  }
  case 0x53: // TAM: every register of the mask
    for (int i = 0; i < 8; ++i) {
      if ((imm >> i) & 1) {
        r.mpr[static_cast<size_t>(i)] = r.a;
      }
    }
    return true;
  case 0x48:
    push(r, r.a);
    return true;
  case 0xDA:
    push(r, r.x);
    return true;
  case 0x5A:
    push(r, r.y);
    return true;
  case 0x08:
    push(r, kUnknown);
    return true;
  case 0x68: {
    const bool ok = pull(r, v);
    r.a = v;
    return ok;
  }
  case 0xFA: {
    const bool ok = pull(r, v);
    r.x = v;
    return ok;
  }
  case 0x7A: {
    const bool ok = pull(r, v);
    r.y = v;
    return ok;
  }
  case 0x28:
    return pull(r, v);
  case 0x9A: // TXS: a stack of its own
    r.depth = 0;
    r.stack.fill(kUnknown);
    return true;
  default:
    break;
  }
  const uint8_t m = g_Writes.mask[op];
  if (m & 1) {
    r.a = kUnknown;
  }
  if (m & 2) {
    r.x = kUnknown;
  }
  if (m & 4) {
    r.y = kUnknown;
  }
  return true;
}

struct StateKey {
  uint16_t logical;
  Registers regs;
  bool operator==(const StateKey &) const = default;
};

struct StateKeyHash {
  size_t operator()(const StateKey &k) const {
    uint64_t h = 1469598103934665603ull ^ k.logical;
    const auto mix = [&h](int16_t v) { h = (h ^ static_cast<uint16_t>(v)) * 1099511628211ull; };
    for (const int16_t v : k.regs.mpr) {
      mix(v);
    }
    mix(k.regs.a);
    mix(k.regs.x);
    mix(k.regs.y);
    mix(k.regs.depth);
    for (int i = 0; i < k.regs.depth; ++i) {
      mix(k.regs.stack[static_cast<size_t>(i)]);
    }
    return static_cast<size_t>(h);
  }
};

enum class End : uint8_t {
  Return,
  Rti,
  Jump,
  Indirect,
  JumpTable,
  Branch,
  Always,
  Call,
  Reject,
  Unfollowed,
  Stop
};

struct Pending {
  int32_t own;
  uint8_t size;
  bool undefined;
  uint16_t logical;
};

// A store to an absolute address: where it lands and the value (kUnknown when not known).
// `physical` is kUnmappedStore | logical when the bank of its window was not known.
struct Store {
  uint32_t physical;
  int16_t value;
};
constexpr uint32_t kUnmappedStore = 0x80000000u;

// The register an absolute store writes (STA, STX, STY, STZ), -1 for any other opcode.
int storedRegister(uint8_t opcode) {
  switch (opcode) {
  case 0x8D:
    return 0;
  case 0x8E:
    return 1;
  case 0x8C:
    return 2;
  case 0x9C:
    return 3;
  default:
    return -1;
  }
}

struct Segment {
  std::vector<Pending> ins;
  End end = End::Reject;
  Instruction last; ///< the instruction that ended it (not for Reject, Unfollowed, Stop)
  uint16_t lastLogical = 0;
  Registers regs; ///< after its last instruction
  bool pulledPastFrame = false;
  uint8_t window = 0;
  const char *why = "";
  uint16_t whyAt = 0;
  std::vector<Store> stores; ///< stores of the segment to absolute addresses outside the image
  std::vector<std::pair<uint8_t, int16_t>> tams; ///< TAM masks with the value of A
  std::vector<Registers> before; ///< per instruction, what the path knew before it (observed only)
};

struct CallResult {
  bool returns = false;
  bool complete = true;
  bool escapes = false; ///< pulls from or resets the caller's stack: the return is not plain
  Registers joined;
};

void join(CallResult &r, const Registers &at) {
  if (!r.returns) {
    r.returns = true;
    r.joined = at;
    return;
  }
  for (size_t i = 0; i < 8; ++i) {
    if (r.joined.mpr[i] != at.mpr[i]) {
      r.joined.mpr[i] = kUnknown;
    }
  }
  if (r.joined.a != at.a) {
    r.joined.a = kUnknown;
  }
  if (r.joined.x != at.x) {
    r.joined.x = kUnknown;
  }
  if (r.joined.y != at.y) {
    r.joined.y = kUnknown;
  }
  for (size_t i = 0; i < r.joined.memory.size(); ++i) {
    if (r.joined.memory[i] != at.memory[i]) {
      r.joined.memory[i] = kUnknown;
    }
  }
}

struct Table {
  uint16_t logical;
  Registers regs;
  int32_t site = -1; ///< the jump's own address, for the report of where tracing stopped
  uint16_t siteLogical = 0;
  uint16_t words = 0; ///< as many words as a hint says; 0: while they hold up
};

class Tracer {
public:
  Tracer(const TraceInput &input, ByteMap &bytes, TraceResult &result)
      : input_(input), bytes_(bytes), result_(result) {
    for (const ExternalCall &e : input.externals) {
      externals_.insert(e.logical);
    }
    routineHintUsed_.assign(input.routineHints.size(), false);
    for (size_t i = 0; i < input.routineHints.size(); ++i) {
      routineHintsAt_.emplace(input.routineHints[i].logical, i);
    }
    windowHintUsed_.assign(input.windowHints.size(), false);
  }

  void run() {
    for (const EntryPoint &entry : input_.entries) {
      const int32_t own = resolve(entry.logical, entry.registers);
      if (own == kNoBank) {
        addUnknownCall(entry.logical, entry.name);
        addStop(StopCause::UnknownWindow, -1, entry.logical, entry.registers, entry.logical,
                static_cast<int8_t>(entry.logical >> 13), "an entry point");
      } else if (own >= 0) {
        addRoutine(own, entry.logical, RoutineOrigin::Entry, entry.name);
      }
    }
    for (const EntryPoint &entry : input_.entries) {
      if (entry.interrupt) {
        interrupts_.push_back(entry);
      }
    }
    traceEntries(false);
    followTablesAndPointers();
    // Interrupt handlers last, with the banks the rest of the code always maps.
    for (EntryPoint &entry : interrupts_) {
      for (size_t i = 0; i < 8; ++i) {
        if (entry.registers.mpr[i] == kUnknown && !mprValues_[i].several) {
          entry.registers.mpr[i] = mprValues_[i].value;
        }
      }
    }
    traceEntries(true);
    followTablesAndPointers();
    reportPointersNotFollowed();
    for (size_t i = 0; i < routineHintUsed_.size(); ++i) {
      if (!routineHintUsed_[i]) {
        result_.unusedHintLines.push_back(input_.routineHints[i].line);
      }
    }
    for (size_t i = 0; i < windowHintUsed_.size(); ++i) {
      if (!windowHintUsed_[i]) {
        result_.unusedHintLines.push_back(input_.windowHints[i].line);
      }
    }
    std::sort(result_.unusedHintLines.begin(), result_.unusedHintLines.end());
  }

private:
  static constexpr int32_t kNoBank = -2;

  struct StoredValues {
    std::vector<uint8_t> values; ///< constants stored, each once
    bool unknown = false;        ///< some store wrote a value not known
  };

  void traceEntries(bool interrupts) {
    for (const EntryPoint &entry : interrupts ? interrupts_ : input_.entries) {
      if (entry.interrupt != interrupts) {
        continue;
      }
      if (resolve(entry.logical, entry.registers) >= 0) {
        traceRoutine(entry.logical, entry.registers, 0);
      }
    }
  }

  // Jump tables and pointers after the direct paths, whose finds come first. What they reach
  // can store more pointers and meet more tables, so this goes on until nothing new is found.
  // (Each is copied: following it can add more.)
  void followTablesAndPointers() {
    for (bool progress = true; progress;) {
      progress = false;
      for (; tablesDone_ < tables_.size(); ++tablesDone_) {
        const Table table = tables_[tablesDone_];
        followTable(table);
        progress = true;
      }
      for (size_t p = 0; p < pointers_.size(); ++p) {
        const Table jump = pointers_[p];
        progress = followPointer(jump) || progress;
      }
    }
  }

  // The own physical address of a logical one under `regs`: -1 when it shows no own byte,
  // kNoBank when its window's bank is not known.
  int32_t resolve(uint16_t logical, const Registers &regs) const {
    const int16_t bank = regs.mpr[logical >> 13];
    if (bank == kUnknown) {
      return kNoBank;
    }
    return bytes_.canonical((static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu));
  }

  // One path end of the report, once per place, cause and what it needs.
  void addStop(StopCause cause, int32_t physical, uint16_t logical, const Registers &regs,
               uint16_t needed, int8_t window, std::string detail) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(physical)) << 32) |
                         (static_cast<uint64_t>(logical) << 16) | needed;
    if (!stopped_[static_cast<size_t>(cause)].insert(key).second) {
      return;
    }
    result_.stops.push_back(
        PathStop{physical, logical, cause, regs, needed, window, std::move(detail)});
  }

  // A target that a path cannot follow: a window whose bank it does not know, or memory that
  // is not the image's. True when it was one (and reported).
  bool stopAtTarget(uint16_t target, const Registers &regs, int32_t site, uint16_t siteLogical,
                    const char *what) {
    const int32_t own = resolve(target, regs);
    if (own >= 0) {
      return false;
    }
    if (own == kNoBank) {
      addStop(StopCause::UnknownWindow, site, siteLogical, regs, target,
              static_cast<int8_t>(target >> 13), what);
    } else {
      addStop(StopCause::UnknownRamCall, site, siteLogical, regs, target, -1, what);
    }
    return true;
  }

  // Every JMP (abs) whose pointer gave no target the path could follow.
  void reportPointersNotFollowed() {
    for (const Table &jump : pointers_) {
      const int16_t bank = bankOf(jump.regs, jump.logical >> 13);
      if (bank == kUnknown) {
        addStop(StopCause::UnknownWindow, jump.site, jump.siteLogical, jump.regs, jump.logical,
                static_cast<int8_t>(jump.logical >> 13), "the window of the pointer");
        continue;
      }
      const uint32_t lo = (static_cast<uint32_t>(bank) << 13) | (jump.logical & 0x1FFFu);
      if (pointerFollowed_.count(lo) == 0) {
        addStop(StopCause::UnstoredPointer, jump.site, jump.siteLogical, jump.regs, jump.logical,
                -1,
                bytes_.canonical(lo) >= 0 ? "the word there in the image leads to no code"
                                          : "no traced code stores one value into both bytes");
      }
    }
  }

  void addRoutine(int32_t own, uint16_t logical, RoutineOrigin origin, const std::string &name) {
    if (routineAt_.insert(own).second) {
      result_.routines.push_back(Routine{own, logical, origin, name});
    }
  }

  void addUnknownCall(uint16_t logical, const std::string &name) {
    if (unknownAt_.insert(logical).second) {
      result_.unknownCalls.push_back(UnknownCall{logical, name});
    }
  }

  void warn(const Segment &s, uint16_t start, int32_t own) {
    const uint64_t key = (static_cast<uint64_t>(own) << 16) | s.whyAt;
    if (!warned_.insert(key).second) {
      return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "dropped the path from $%04x (bank %02x): %s at $%04x", start,
                  static_cast<unsigned>(own >> 13), s.why, s.whyAt);
    result_.warnings.emplace_back(line);
    ++result_.stats.segmentsDropped;
    const int32_t at = resolve(s.whyAt, s.regs);
    std::snprintf(line, sizeof line, "%s (the path from $%04x)", s.why, start);
    addStop(StopCause::Rejected, at >= 0 ? at : -1, s.whyAt, s.regs, 0, -1, line);
  }

  void warnEvidence(const Segment &s, uint16_t start, int32_t own) {
    const uint64_t key = (static_cast<uint64_t>(own) << 16) | s.whyAt | (uint64_t{1} << 63);
    if (!warned_.insert(key).second) {
      return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "the path from $%04x (bank %02x) ends at %s at $%04x", start,
                  static_cast<unsigned>(own >> 13), s.why, s.whyAt);
    result_.warnings.emplace_back(line);
    ++result_.stats.loggedDataEnds;
    const int32_t at = resolve(s.whyAt, s.regs);
    std::snprintf(line, sizeof line, "the path from $%04x", start);
    addStop(StopCause::LoggedData, at >= 0 ? at : -1, s.whyAt, s.regs, 0, -1, line);
  }

  // Keeps an absolute store into memory that is not the image's (RAM, mostly): the pointers
  // that code stores there as constants are what its indirect jumps go through.
  void noteStore(const Instruction &ins, Segment &s) const {
    const int reg = storedRegister(ins.opcode);
    if (reg < 0) {
      return;
    }
    const uint16_t logical = static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
    const int16_t value = reg == 0 ? s.regs.a : reg == 1 ? s.regs.x : reg == 2 ? s.regs.y : 0;
    const int16_t bank = s.regs.mpr[logical >> 13];
    if (bank == kUnknown) {
      s.stores.push_back(Store{kUnmappedStore | logical, value});
      return;
    }
    const uint32_t physical = (static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu);
    if (bytes_.canonical(physical) >= 0) {
      return;
    }
    s.stores.push_back(Store{physical, value});
  }

  // A window whose bank the path does not know takes the bank a hint gives it over the code
  // at `own`.
  void applyWindowHints(int32_t own, Registers &regs) const {
    for (size_t i = 0; i < input_.windowHints.size(); ++i) {
      const WindowHint &h = input_.windowHints[i];
      if (own >= h.physicalFrom && own <= h.physicalTo) {
        windowHintUsed_[i] = true;
        if (regs.mpr[h.window] == kUnknown) {
          regs.mpr[h.window] = h.bank;
        }
      }
    }
  }

  // The hint for the routine at `logical`, own address `own`, or null; it counts as used.
  const RoutineHint *routineHint(uint16_t logical, int32_t own) {
    const RoutineHint *found = nullptr;
    size_t first = SIZE_MAX;
    const auto [from, to] = routineHintsAt_.equal_range(logical);
    for (auto it = from; it != to; ++it) {
      const RoutineHint &h = input_.routineHints[it->second];
      if ((h.physical < 0 || h.physical == own) && it->second < first) {
        first = it->second; // of several, the first of the file
        found = &h;
      }
    }
    if (found != nullptr) {
      routineHintUsed_[first] = true;
    }
    return found;
  }

  // Decodes one segment from `start` without marking anything.
  void decode(uint16_t start, const Registers &in, Segment &s) const {
    s.ins.clear();
    s.regs = in;
    s.pulledPastFrame = false;
    s.stores.clear();
    s.tams.clear();
    s.before.clear();
    s.window = static_cast<uint8_t>(start >> 13);
    int undefined = 0;
    uint16_t at = start;
    const auto reject = [&s](const char *why, uint16_t where) {
      s.end = End::Reject;
      s.why = why;
      s.whyAt = where;
    };
    for (;;) {
      const int32_t own = resolve(at, s.regs);
      if (own < 0) {
        // Only a TAM of the segment's own window can get here after the first instruction.
        s.end = End::Unfollowed;
        return;
      }
      applyWindowHints(own, s.regs);
      const Instruction ins = decodeInstruction(bytes_.memoryMap(), static_cast<uint32_t>(own), at);
      const uint8_t size = ins.row->size;
      if ((at & 0x1FFF) + size > 0x2000) {
        reject("an instruction across the end of its window", at);
        return;
      }
      const bool isUndefined = ins.row->type == kModeUndefined;
      const ByteKind first = bytes_.kind(own);
      if (first == ByteKind::Operand) {
        reject("the middle of an instruction", at);
        return;
      }
      if (first == ByteKind::Data) {
        const ByteSource source = bytes_.source(own);
        if (source >= kExternalEvidence) {
          s.end = End::Stop;
          s.why = source == ByteSource::User ? "data of the hints file" : "logged data";
          s.whyAt = at;
          return;
        }
        if (!(isUndefined && source == ByteSource::Traced)) {
          reject("data", at);
          return;
        }
      }
      for (uint8_t i = 1; i < size; ++i) {
        const ByteKind k = bytes_.kind(own + i);
        if (k == ByteKind::CodeStart || k == ByteKind::Data) {
          reject(k == ByteKind::Data ? "data" : "an instruction found before", at);
          return;
        }
      }
      if (isUndefined && ++undefined >= 2) {
        reject("a second undefined opcode", at);
        return;
      }
      if (ins.opcode == 0x00) {
        reject("BRK", at);
        return;
      }
      // BBS7 <$ff with offset $ff, which every byte of $ff filler decodes to, branches into
      // itself: no instruction starts there.
      if (ins.branch == BranchKind::Relative &&
          static_cast<uint16_t>(ins.target - at) < static_cast<uint16_t>(size) &&
          ins.target != at) {
        reject("a branch into its own bytes", at);
        return;
      }
      s.ins.push_back(Pending{own, size, isUndefined, at});
      if (input_.onInstruction) {
        s.before.push_back(s.regs);
      }
      noteStore(ins, s);
      if (ins.opcode == kOpcodeTAM) {
        s.tams.emplace_back(ins.operands[0], s.regs.a);
      }
      if (!step(ins, s.regs, input_.trackedMemory)) {
        s.pulledPastFrame = true;
      }
      if (ins.opcode == 0x9A && s.regs.depth == 0) {
        s.pulledPastFrame = true; // a new stack: no plain return to the caller
      }
      s.last = ins;
      s.lastLogical = at;
      switch (ins.opcode) {
      case 0x60:
        s.end = End::Return;
        return;
      case 0x40:
        s.end = End::Rti;
        return;
      case 0x4C:
        s.end = End::Jump;
        return;
      case 0x6C:
        s.end = End::Indirect;
        return;
      case 0x7C:
        s.end = End::JumpTable;
        return;
      case 0x20:
        s.end = End::Call;
        return;
      case 0x44:
        s.end = End::Call;
        return;
      case 0x80:
        s.end = End::Always;
        return;
      default:
        break;
      }
      if (ins.branch == BranchKind::Relative) {
        s.end = End::Branch;
        return;
      }
      if ((ins.nextLogical >> 13) != (at >> 13) || ins.nextLogical < at) {
        reject("code running off the end of its window", at);
        return;
      }
      at = ins.nextLogical;
    }
  }

  void commit(const Segment &s) {
    for (const auto &[mask, value] : s.tams) {
      for (size_t i = 0; i < 8; ++i) {
        if ((mask >> i) & 1) {
          MprValues &m = mprValues_[i];
          if (value == kUnknown || (m.value != kUnknown && m.value != value)) {
            m.several = true;
          }
          m.value = value;
        }
      }
    }
    for (const Store &st : s.stores) {
      StoredValues &v = stored_[st.physical];
      if (st.value == kUnknown) {
        v.unknown = true;
      } else if (v.values.size() < kStoredValuesLimit) {
        bool known = false;
        for (const uint8_t have : v.values) {
          known = known || have == st.value;
        }
        if (!known) {
          v.values.push_back(static_cast<uint8_t>(st.value));
        }
      } else {
        v.unknown = true;
      }
    }
    if (input_.onInstruction) {
      for (size_t i = 0; i < s.ins.size(); ++i) {
        if (!s.ins[i].undefined) {
          input_.onInstruction(s.ins[i].own, s.ins[i].logical, s.before[i]);
        }
      }
    }
    for (const Pending &p : s.ins) {
      if (p.undefined) {
        if (bytes_.kind(p.own) != ByteKind::Data &&
            bytes_.mark(p.own, ByteKind::Data, ByteSource::Traced)) {
          ++result_.stats.undefinedSkipped;
        }
        continue;
      }
      bytes_.mark(p.own, ByteKind::CodeStart, ByteSource::Traced);
      for (uint8_t i = 1; i < p.size; ++i) {
        bytes_.mark(p.own + i, ByteKind::Operand, ByteSource::Traced);
      }
    }
    if (!s.ins.empty()) {
      const int page = s.ins.front().own >> 13;
      if (!bytes_.noteWindow(page, s.window)) {
        const auto seen = std::make_pair(page, s.window);
        bool known = false;
        for (const auto &o : result_.otherWindows) {
          known = known || o == seen;
        }
        if (!known) {
          result_.otherWindows.push_back(seen);
        }
      }
    }
  }

  // What the caller knows after a call whose callee could not be followed to its end.
  static Registers afterUnfollowedCall(const Registers &before, uint16_t returnAt) {
    Registers r = before;
    const size_t own = returnAt >> 13;
    for (size_t i = 0; i < 7; ++i) {
      if (i != own) {
        r.mpr[i] = kUnknown;
      }
    }
    r.a = r.x = r.y = kUnknown;
    r.memory.fill(kUnknown);
    return r;
  }

  CallResult traceRoutine(uint16_t entry, const Registers &in, int depth) {
    const StateKey key{entry, in};
    if (const auto found = memo_.find(key); found != memo_.end()) {
      return found->second;
    }
    CallResult result;
    if (depth > kCallDepthLimit || inProgress_.count(key) != 0) {
      ++result_.stats.limitHits;
      result.complete = false;
      const int32_t own = resolve(entry, in);
      addStop(StopCause::Limit, own >= 0 ? own : -1, entry, in, 0, -1,
              depth > kCallDepthLimit ? "calls nested deeper than the map follows"
                                      : "a call into a routine that is being traced with the "
                                        "same registers");
      return result;
    }
    inProgress_.insert(key);

    std::vector<StateKey> work{key};
    std::unordered_set<StateKey, StateKeyHash> seen{key};
    const auto follow = [&](uint16_t logical, const Registers &regs) {
      StateKey k{logical, regs};
      if (seen.insert(k).second) {
        work.push_back(std::move(k));
      }
    };
    Segment s;
    while (!work.empty()) {
      const StateKey at = std::move(work.back());
      work.pop_back();
      const int32_t own = resolve(at.logical, at.regs);
      if (own == kNoBank) {
        ++result_.stats.unknownWindowEnds;
        result.complete = false;
        continue;
      }
      if (own < 0) {
        result.complete = false;
        continue;
      }
      Registers regs = at.regs;
      if (!bytes_.countVisit(own, kStatesPerAddress)) {
        // Past the limit an address is followed again only with A, X and Y forgotten, which
        // leaves few states: the MPRs and the stack.
        regs.a = regs.x = regs.y = kUnknown;
        regs.memory.fill(kUnknown);
        if (regs != at.regs && !seen.insert(StateKey{at.logical, regs}).second) {
          continue; // followed with these already
        }
        if (!bytes_.countVisit(own, kStatesPerAddress + kWidenedStates)) {
          ++result_.stats.limitHits;
          result.complete = false;
          addStop(StopCause::Limit, own, at.logical, regs, 0, -1,
                  "more states at one address than the map follows");
          continue;
        }
      }
      decode(at.logical, regs, s);
      if (s.end == End::Reject) {
        if (std::strcmp(s.why, "BRK") == 0) {
          ++result_.stats.brkEnds;
        }
        warn(s, at.logical, own);
        continue;
      }
      commit(s);
      if (s.pulledPastFrame) {
        result.escapes = true;
      }
      const Instruction &last = s.last;
      switch (s.end) {
      case End::Return:
        join(result, s.regs);
        break;
      case End::Rti:
        break;
      case End::Stop:
        warnEvidence(s, at.logical, own);
        break;
      case End::Reject:
        result.complete = false;
        break;
      case End::Unfollowed:
        result.complete = false;
        if (!s.ins.empty()) {
          const uint16_t next = static_cast<uint16_t>(s.lastLogical + s.ins.back().size);
          addStop(StopCause::UnknownWindow, s.ins.back().own, s.lastLogical, s.regs, next,
                  static_cast<int8_t>(next >> 13), "the window of the code itself");
        }
        break;
      case End::Jump:
        if (externals_.count(last.target) == 0) {
          stopAtTarget(last.target, s.regs, s.ins.back().own, s.lastLogical, "a jump");
          follow(last.target, s.regs);
        }
        break;
      case End::Indirect: {
        ++result_.stats.indirectEnds;
        result.complete = false;
        const uint16_t pointer = static_cast<uint16_t>(last.operands[0] | (last.operands[1] << 8));
        pointers_.push_back(Table{pointer, s.regs, s.ins.back().own, s.lastLogical});
        break;
      }
      case End::JumpTable: {
        result.complete = false;
        const uint16_t table = static_cast<uint16_t>(last.operands[0] | (last.operands[1] << 8));
        tables_.push_back(Table{table, s.regs, s.ins.back().own, s.lastLogical});
        break;
      }
      case End::Always:
        stopAtTarget(last.target, s.regs, s.ins.back().own, s.lastLogical, "a branch");
        follow(last.target, s.regs);
        break;
      case End::Branch:
        stopAtTarget(last.target, s.regs, s.ins.back().own, s.lastLogical, "a branch");
        follow(last.target, s.regs);
        if ((last.nextLogical >> 13) == (s.lastLogical >> 13) && last.nextLogical > s.lastLogical) {
          follow(last.nextLogical, s.regs);
        }
        break;
      case End::Call: {
        Registers after;
        bool plain = true;
        uint16_t returnTo = last.nextLogical;
        if (call(last.target, s.regs, returnTo, depth, after, plain, s.ins.back().own,
                 s.lastLogical) &&
            (returnTo >> 13) == (s.lastLogical >> 13) && returnTo > s.lastLogical) {
          follow(returnTo, after);
        }
        // A callee that returns elsewhere than after its call (it takes the return address
        // off the stack: inline arguments) may still return to this routine's caller.
        result.complete = result.complete && plain;
        break;
      }
      }
    }
    inProgress_.erase(key);
    memo_.emplace(key, result);
    return result;
  }

  // Follows a call; returns whether the path goes on after it, at `returnAt` (a hint of inline
  // arguments moves it past them), with `after` the registers. `plain` turns false when the
  // callee does not return plainly to its caller.
  bool call(uint16_t target, const Registers &regs, uint16_t &returnAt, int depth, Registers &after,
            bool &plain, int32_t site, uint16_t siteLogical) {
    if (externals_.count(target) != 0) {
      result_.externalCalls.push_back(ExternalCallSite{target, returnAt, regs});
      after = regs;
      after.a = after.x = after.y = kUnknown;
      after.memory.fill(kUnknown);
      if (input_.externalEffect) {
        input_.externalEffect(target, regs, returnAt, after);
      }
      return true;
    }
    const int32_t own = resolve(target, regs);
    stopAtTarget(target, regs, site, siteLogical, "a call");
    if (own == kNoBank) {
      addUnknownCall(target, std::string());
      ++result_.stats.unknownWindowEnds;
      after = afterUnfollowedCall(regs, returnAt);
      return true;
    }
    if (own < 0) {
      after = afterUnfollowedCall(regs, returnAt);
      return true;
    }
    Registers calleeIn = regs;
    calleeIn.depth = 0;
    calleeIn.stack.fill(kUnknown);
    if (bytes_.visits(own) >= kStatesPerAddress) {
      calleeIn.a = calleeIn.x = calleeIn.y = kUnknown;
      calleeIn.memory.fill(kUnknown);
    }
    addRoutine(own, target, RoutineOrigin::Call, std::string());
    if (const RoutineHint *hint = routineHint(target, own)) {
      return hintedCall(*hint, target, regs, calleeIn, returnAt, depth, after);
    }
    const CallResult r = traceRoutine(target, calleeIn, depth + 1);
    if (r.escapes) {
      plain = false;
      return false;
    }
    if (!r.complete) {
      after = afterUnfollowedCall(regs, returnAt);
      return true;
    }
    if (!r.returns) {
      return false;
    }
    after = r.joined;
    after.depth = regs.depth;
    after.stack = regs.stack;
    return true;
  }

  // A call of a routine the user described: its table, what it returns with and where.
  bool hintedCall(const RoutineHint &hint, uint16_t target, const Registers &regs,
                  const Registers &calleeIn, uint16_t &returnAt, int depth, Registers &after) {
    if (hint.tableWords != 0) {
      tables_.push_back(Table{hint.tableLogical, calleeIn, -1, 0, hint.tableWords});
    }
    const CallResult r = traceRoutine(target, calleeIn, depth + 1);
    if (hint.neverReturns) {
      return false;
    }
    if (hint.inlineBytes == 0 && !hint.keepsMprs && (r.escapes || (r.complete && !r.returns))) {
      return false; // nothing said of its return
    }
    // A routine said to take inline arguments takes its return address off the stack: what its
    // returns agree on holds after the call all the same.
    const bool known = r.complete && r.returns && (!r.escapes || hint.inlineBytes != 0);
    after = known ? r.joined : afterUnfollowedCall(regs, returnAt);
    after.depth = regs.depth;
    after.stack = regs.stack;
    if (hint.keepsMprs) {
      after.mpr = regs.mpr;
    }
    for (uint8_t i = 0; i < hint.inlineBytes; ++i) {
      const int32_t own = resolve(static_cast<uint16_t>(returnAt + i), regs);
      if (own >= 0) {
        bytes_.mark(own, ByteKind::Data, ByteSource::Traced);
      }
    }
    returnAt = static_cast<uint16_t>(returnAt + hint.inlineBytes);
    return true;
  }

  // A byte a jump table may hold: nothing said yet, or data by outside evidence.
  bool tableWordFree(int32_t own) const {
    const ByteKind k = bytes_.kind(own);
    return k == ByteKind::Unknown ||
           (k == ByteKind::Data && bytes_.source(own) >= kExternalEvidence);
  }

  // The bank in an MPR: what the path knows, else the one bank every TAM found gave it.
  int16_t bankOf(const Registers &regs, size_t mpr) const {
    if (regs.mpr[mpr] != kUnknown || mprValues_[mpr].several) {
      return regs.mpr[mpr];
    }
    return mprValues_[mpr].value;
  }

  // What traced stores put at a physical address, with the stores to its logical address
  // made where the bank was not known (they may have landed there).
  StoredValues storedAt(uint32_t physical, uint16_t logical) const {
    StoredValues v;
    for (const uint32_t key : {physical, kUnmappedStore | logical}) {
      const auto found = stored_.find(key);
      if (found == stored_.end()) {
        continue;
      }
      v.unknown = v.unknown || found->second.unknown;
      for (const uint8_t value : found->second.values) {
        if (std::find(v.values.begin(), v.values.end(), value) == v.values.end()) {
          v.values.push_back(value);
        }
      }
    }
    return v;
  }

  // The targets of a JMP (abs): the word at abs when it lies in the image (its bytes are
  // data), or the pointers that traced code stored there as constants. A pointer is believed
  // only when no traced store wrote an unknown value into either byte, and the target's first
  // stretch of code holds up. Returns whether a new target was followed.
  bool followPointer(const Table &jump) {
    const uint16_t logicalHi = static_cast<uint16_t>(jump.logical + 1);
    const int16_t bank = bankOf(jump.regs, jump.logical >> 13);
    const int16_t bankHi = bankOf(jump.regs, logicalHi >> 13);
    if (bank == kUnknown || bankHi == kUnknown) {
      return false;
    }
    const uint32_t lo = (static_cast<uint32_t>(bank) << 13) | (jump.logical & 0x1FFFu);
    const uint32_t hi =
        (static_cast<uint32_t>(bankHi) << 13) | (static_cast<uint16_t>(jump.logical + 1) & 0x1FFFu);
    std::vector<uint16_t> targets;
    const int32_t ownLo = bytes_.canonical(lo);
    const int32_t ownHi = bytes_.canonical(hi);
    if (ownLo >= 0 && ownHi >= 0) {
      const ByteKind kl = bytes_.kind(ownLo);
      const ByteKind kh = bytes_.kind(ownHi);
      if (kl == ByteKind::CodeStart || kl == ByteKind::Operand || kh == ByteKind::CodeStart ||
          kh == ByteKind::Operand) {
        return false;
      }
      targets.push_back(
          static_cast<uint16_t>(readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownLo)) |
                                (readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownHi)) << 8)));
    } else if (ownLo < 0 && ownHi < 0) {
      const StoredValues l = storedAt(lo, jump.logical);
      const StoredValues h = storedAt(hi, logicalHi);
      if (l.unknown || h.unknown || l.values.size() != 1 || h.values.size() != 1) {
        return false; // a pointer of several values: which byte goes with which is not known
      }
      targets.push_back(static_cast<uint16_t>(l.values[0] | (h.values[0] << 8)));
    } else {
      return false;
    }
    bool found = false;
    Segment probe;
    for (const uint16_t target : targets) {
      if (!pointersDone_.insert((static_cast<uint64_t>(lo) << 16) | target).second) {
        continue;
      }
      const int32_t own = resolve(target, jump.regs);
      if (own == kNoBank) {
        addUnknownCall(target, std::string());
        pointerFollowed_.insert(lo); // its target is reported as one in an unknown window
        stopAtTarget(target, jump.regs, jump.site, jump.siteLogical, "the pointer's target");
        continue;
      }
      if (own < 0) {
        continue;
      }
      decode(target, jump.regs, probe);
      if (probe.end == End::Reject || probe.end == End::Unfollowed || probe.ins.empty()) {
        continue;
      }
      if (ownLo >= 0) {
        bytes_.mark(ownLo, ByteKind::Data, ByteSource::JumpTable);
        bytes_.mark(ownHi, ByteKind::Data, ByteSource::JumpTable);
      }
      addRoutine(own, target, RoutineOrigin::Pointer, std::string());
      pointerFollowed_.insert(lo);
      ++result_.stats.pointerTargets;
      traceRoutine(target, jump.regs, 0);
      found = true;
    }
    return found;
  }

  void followTable(const Table &table) {
    const int32_t at = resolve(table.logical, table.regs);
    if (at < 0) {
      if (at == kNoBank) {
        addStop(StopCause::UnknownWindow, table.site, table.siteLogical, table.regs, table.logical,
                static_cast<int8_t>(table.logical >> 13), "the window of the table");
      } else {
        addStop(StopCause::UnstoredPointer, table.site, table.siteLogical, table.regs,
                table.logical, -1, "a table of words outside the image");
      }
      return;
    }
    if (!tablesSeen_.insert(at).second) {
      return;
    }
    Registers regs = table.regs;
    regs.a = regs.x = kUnknown;
    int entries = 0;
    Segment probe;
    const int words = table.words != 0 ? table.words : kJumpTableLimit;
    for (int i = 0; i < words; ++i) {
      const uint16_t lo = static_cast<uint16_t>(table.logical + 2 * i);
      const uint16_t hi = static_cast<uint16_t>(lo + 1);
      const int32_t ownLo = resolve(lo, regs);
      const int32_t ownHi = resolve(hi, regs);
      if (ownLo < 0 || ownHi != ownLo + 1 || !tableWordFree(ownLo) || !tableWordFree(ownHi)) {
        break;
      }
      const uint16_t target =
          static_cast<uint16_t>(readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownLo)) |
                                (readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownHi)) << 8));
      const int32_t own = resolve(target, regs);
      // A table of the size a hint says is data to its end, whatever its words point at.
      if (table.words != 0) {
        bytes_.mark(ownLo, ByteKind::Data, ByteSource::JumpTable);
        bytes_.mark(ownHi, ByteKind::Data, ByteSource::JumpTable);
      }
      if (own < 0 || (own >= ownLo && own <= ownHi)) {
        if (table.words != 0) {
          continue;
        }
        break;
      }
      // An entry is believed only when its first stretch of code holds up.
      decode(target, regs, probe);
      if (probe.end == End::Reject || probe.end == End::Unfollowed || probe.ins.empty()) {
        if (table.words != 0) {
          continue;
        }
        break;
      }
      bytes_.mark(ownLo, ByteKind::Data, ByteSource::JumpTable);
      bytes_.mark(ownHi, ByteKind::Data, ByteSource::JumpTable);
      addRoutine(own, target, RoutineOrigin::JumpTable, std::string());
      ++entries;
      traceRoutine(target, regs, 0);
    }
    if (entries > 0) {
      ++result_.stats.jumpTables;
      result_.stats.jumpTableEntries += static_cast<uint64_t>(entries);
    } else {
      addStop(StopCause::UnstoredPointer, table.site, table.siteLogical, table.regs, table.logical,
              -1, "no word of the table leads to code");
    }
  }

  const TraceInput &input_;
  ByteMap &bytes_;
  TraceResult &result_;
  std::unordered_set<uint16_t> externals_;
  std::unordered_set<int32_t> routineAt_;
  std::unordered_set<uint16_t> unknownAt_;
  std::unordered_set<uint64_t> warned_;
  std::unordered_map<StateKey, CallResult, StateKeyHash> memo_;
  std::unordered_set<StateKey, StateKeyHash> inProgress_;
  std::vector<Table> tables_;
  std::unordered_set<int32_t> tablesSeen_;
  size_t tablesDone_ = 0;
  struct MprValues {
    int16_t value = kUnknown; ///< the bank every TAM found gave it
    bool several = false;     ///< TAMs gave it different or unknown banks
  };
  std::array<MprValues, 8> mprValues_{};
  std::vector<EntryPoint> interrupts_;
  // Which hints applied: a window hint is used from decode(), which changes nothing else.
  std::vector<bool> routineHintUsed_;
  std::unordered_multimap<uint16_t, size_t> routineHintsAt_; ///< by logical address
  mutable std::vector<bool> windowHintUsed_;
  std::vector<Table> pointers_; ///< JMP (abs): where the pointer is, with the path's registers
  std::unordered_set<uint64_t> pointersDone_;
  std::unordered_map<uint32_t, StoredValues> stored_;   ///< by physical address
  std::unordered_set<uint32_t> pointerFollowed_;        ///< pointers (low byte) that gave a target
  std::array<std::unordered_set<uint64_t>, 6> stopped_; ///< per StopCause: places reported
};

} // namespace

Registers resetRegisters() {
  Registers r;
  r.mpr[7] = 0;
  return r;
}

TraceResult traceCode(const TraceInput &input, ByteMap &bytes) {
  TraceResult result;
  Tracer tracer(input, bytes, result);
  tracer.run();
  return result;
}

} // namespace tarvolex
