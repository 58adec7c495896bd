#include "tracer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "instruction.h"
#include "machine.h"
#include "opcodes.h"

namespace tarvolex {
namespace {

constexpr uint8_t kStatesPerAddress = 8; // segment starts decoded per address, over all paths
constexpr uint8_t kWidenedStates = 120;  // and then with every value forgotten
constexpr int kCallDepthLimit = 64;
constexpr int kJumpTableLimit = 128;     // X is 8 bits: at most 128 words
constexpr size_t kStoredValuesLimit = 8; // constants kept per stored byte
constexpr size_t kOriginsLimit = 4;      // tables kept per stored byte
constexpr size_t kCopiesLimit = 64;      // block copies into RAM kept
constexpr size_t kVirtualVisits = 64;    // states per address of code in RAM without own bytes
constexpr size_t kStopsLimit = 10000;    // path ends kept for the report

// A byte read from a table under an index not known: which table, and which index.
struct Origin {
  int32_t own = 0;      // the table's first byte
  uint16_t logical = 0; // where it was read
  uint8_t reg = 0;      // 1 X, 2 Y
  uint16_t token = 0;   // where the index got its value
  bool operator==(const Origin &) const = default;
};

struct StateKey {
  uint16_t logical;
  Registers regs;
  bool operator==(const StateKey &) const = default;
};

struct StateKeyHash {
  size_t operator()(const StateKey &k) const {
    uint64_t h = 1469598103934665603ull ^ k.logical;
    const auto mix = [&h](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
    const Registers &r = k.regs;
    for (const int16_t v : r.mpr) {
      mix(static_cast<uint16_t>(v));
    }
    mix(static_cast<uint16_t>(r.a));
    mix(static_cast<uint16_t>(r.x));
    mix(static_cast<uint16_t>(r.y));
    mix(r.depth);
    for (int i = 0; i < r.depth; ++i) {
      mix(static_cast<uint16_t>(r.stack[static_cast<size_t>(i)]));
      mix(r.stackFrom[static_cast<size_t>(i)]);
    }
    for (const int16_t v : r.memory) {
      mix(static_cast<uint16_t>(v));
    }
    mix(static_cast<uint32_t>((r.carry + 1) | ((r.zero + 1) << 2) | ((r.negative + 1) << 4) |
                              (r.looseStack << 6) | (r.clobbered << 7) | (r.setT << 8) |
                              (r.belowFrame << 9)));
    for (const uint32_t f : r.from) {
      mix(f);
    }
    mix(r.xToken | (static_cast<uint32_t>(r.yToken) << 16));
    mix(r.passed | (static_cast<uint32_t>(r.stackPassed) << 8));
    mix(r.knownCount);
    for (int i = 0; i < r.knownCount; ++i) {
      const KnownByte &b = r.known[static_cast<size_t>(i)];
      mix(b.logical | (static_cast<uint32_t>(static_cast<uint16_t>(b.value)) << 16));
      mix(b.from ^ (b.passed ? 0x80000000u : 0u));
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
  Unfollowed, // the bytes ahead are not known: RAM nothing stored into, a window not known
  Stop
};

struct Pending {
  int32_t own; // -1: bytes of RAM without own bytes (stored by the path)
  uint16_t logical;
  uint8_t size;
  bool undefined;
  bool skip;    // a branch never taken: its operand may be another instruction's first byte
  int16_t copy; // the copy in RAM it was read through, -1: none
};

// A store to an address with a known bank, or to a logical one (kUnmappedStore | logical).
struct Store {
  uint32_t key;
  int16_t value;
  uint32_t from;
};
constexpr uint32_t kUnmappedStore = 0x80000000u;

struct Copy {
  uint32_t destination; // physical, of RAM
  uint32_t length;
  int32_t source;   // own
  uint16_t logical; // of the destination, where the copy was made
};

struct Segment {
  std::vector<Pending> ins;
  std::vector<Registers> before; ///< registers before each instruction, with onInstruction
  End end = End::Reject;
  Instruction last; ///< the instruction that ended it (not for Reject, Unfollowed, Stop)
  uint16_t lastLogical = 0;
  int32_t lastOwn = -1;
  Registers regs;       ///< after its last instruction
  Registers lastBefore; ///< before its last instruction
  bool pulledPastFrame = false;
  uint8_t window = 0;
  const char *why = "";
  uint16_t whyAt = 0;
  StopCause unfollowed = StopCause::UnknownRamCall;
  std::vector<Store> stores;
  std::vector<std::pair<uint8_t, int16_t>> tams; ///< TAM masks with the value of A
  std::vector<Copy> copies;
  std::vector<std::pair<uint16_t, uint16_t>> clobbers; ///< writes of an address not known
};

struct CallResult {
  bool returns = false;
  bool complete = true;
  bool escapes = false; ///< some path pulls from or resets the caller's stack
  Registers joined;
  /// The RTS of the paths that pulled from below their own pushes: what they agree on (a hint
  /// of inline arguments says where such a return goes).
  bool escapedReturns = false;
  Registers escapedJoined;
};

void joinValue(int16_t &into, int16_t v) {
  if (into != v) {
    into = kUnknown;
  }
}

void joinFlag(int8_t &into, int8_t v) {
  if (into != v) {
    into = kUnknown;
  }
}

// What two paths both know.
void joinRegisters(Registers &into, const Registers &at) {
  for (size_t i = 0; i < 8; ++i) {
    joinValue(into.mpr[i], at.mpr[i]);
    joinValue(into.memory[i], at.memory[i]);
  }
  joinValue(into.a, at.a);
  joinValue(into.x, at.x);
  joinValue(into.y, at.y);
  joinFlag(into.carry, at.carry);
  joinFlag(into.zero, at.zero);
  joinFlag(into.negative, at.negative);
  for (size_t i = 0; i < 3; ++i) {
    if (into.from[i] != at.from[i]) {
      into.from[i] = 0;
    }
  }
  if (into.xToken != at.xToken) {
    into.xToken = 0;
    into.from[1] = 0;
  }
  if (into.yToken != at.yToken) {
    into.yToken = 0;
    into.from[2] = 0;
  }
  into.clobbered = into.clobbered || at.clobbered;
  into.setT = false;
  into.passed = static_cast<uint8_t>(into.passed | at.passed);
  into.stackPassed = static_cast<uint8_t>(into.stackPassed | at.stackPassed);
  uint8_t kept = 0;
  for (uint8_t i = 0; i < into.knownCount; ++i) {
    KnownByte k = into.known[i];
    const KnownByte *other = knownByte(at, k.logical);
    if (other != nullptr && other->value == k.value && other->from == k.from) {
      k.passed = k.passed || other->passed;
      into.known[kept++] = k;
    } else {
      into.clobbered = true;
    }
  }
  for (uint8_t i = kept; i < kKnownBytes; ++i) {
    into.known[i] = KnownByte{};
  }
  into.clobbered = into.clobbered || at.knownCount > kept;
  into.knownCount = kept;
}

void join(CallResult &r, const Registers &at) {
  if (!r.returns) {
    r.returns = true;
    r.joined = at;
    return;
  }
  joinRegisters(r.joined, at);
}

enum class TableKind : uint8_t { Words, RtsWords };

// A table of code addresses to follow: words (lo, lo+1) `stride` apart, or a table of low bytes
// and one of high bytes; RTS tables hold each address less one.
struct Table {
  uint16_t logical; ///< JMP (abs,X): the table; JMP (abs): the pointer
  Registers regs;
  TableKind kind = TableKind::Words;
  int32_t lo = -1, hi = -1; ///< own first bytes of the low and high bytes (origin tables)
  uint16_t after = 0;       ///< JMP (abs,X): the address after the instruction
  int32_t at = -1;          ///< the jump's own address, for the report
  uint16_t words = 0;       ///< as many words as a hint says; 0: while they hold up
};

const char *stopName(StopCause c) {
  switch (c) {
  case StopCause::UnknownWindow:
    return "window not known";
  case StopCause::UnstoredPointer:
    return "pointer not stored";
  case StopCause::UnknownRamCall:
    return "RAM holding nothing known";
  case StopCause::Rejected:
    return "rejected";
  case StopCause::Limit:
    return "limit";
  case StopCause::LoggedData:
    return "logged data";
  }
  return "";
}

class Tracer : public MachineMemory {
public:
  Tracer(const TraceInput &input, ByteMap &bytes, TraceResult &result)
      : input_(input), bytes_(bytes), result_(result) {
    for (const ExternalCall &e : input.externals) {
      externals_.insert(e.logical);
    }
  }

  void run() {
    for (const EntryPoint &entry : input_.entries) {
      const int32_t own = ownAt(entry.logical, entry.registers);
      if (own == kNoBank) {
        addUnknownCall(entry.logical, entry.name);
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
    // Interrupt handlers last, with the banks the rest of the code always maps, and with the
    // bytes of RAM that every store gave one value.
    interruptPhase_ = true;
    for (EntryPoint &entry : interrupts_) {
      fillBanks(entry.registers);
    }
    traceEntries(true);
    followTablesAndPointers();
    followHooks();
    followTablesAndPointers();
    reportPointers();
    reportUnusedHints();
    for (size_t i = 0; i < copies_.size(); ++i) {
      const auto [first, last] = copyFound_[i];
      if (first < last) {
        const Copy &c = copies_[i];
        result_.ramCode.push_back(RamCode{first, static_cast<uint32_t>(last - first),
                                          static_cast<uint16_t>(c.logical + (first - c.source))});
      }
    }
  }

  // MachineMemory: what a path reads beyond its own known bytes.
  int16_t read(uint16_t logical, const Registers &regs) const override {
    const int16_t bank = regs.mpr[logical >> 13];
    if (bank == kUnknown || bank == 0xFF) {
      return kUnknown;
    }
    const uint32_t physical = (static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu);
    const int32_t own = ownAtPhysical(physical);
    if (own >= 0) {
      if (input_.ownBytesWritable && (regs.clobbered || !loadedByte(own))) {
        return kUnknown;
      }
      return static_cast<int16_t>(readByte(bytes_.memoryMap(), static_cast<uint32_t>(own)));
    }
    return kUnknown;
  }

  bool keeps(uint16_t logical, const Registers &regs) const override {
    const int16_t bank = regs.mpr[logical >> 13];
    if (bank == kUnknown) {
      return true;
    }
    if (bank == 0xFF) {
      return false;
    }
    const uint32_t physical = (static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu);
    if (copyAt(physical) != nullptr) {
      return true;
    }
    return bytes_.canonical(physical) < 0 || input_.ownBytesWritable;
  }

  uint32_t tableByte(uint16_t base, uint8_t reg, uint16_t token, const Registers &regs) override {
    const int32_t own = ownAt(base, regs);
    if (own < 0 || token == 0) {
      return 0;
    }
    const Origin o{own, base, reg, token};
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(own)) << 34) |
                         (static_cast<uint64_t>(base) << 18) | (static_cast<uint64_t>(reg) << 16) |
                         token;
    const auto [it, added] = originIds_.try_emplace(key, origins_.size() + 1);
    if (added) {
      origins_.push_back(o);
    }
    return static_cast<uint32_t>(it->second);
  }

private:
  static constexpr int32_t kNoBank = -2;

  struct StoredValues {
    std::vector<uint8_t> values; ///< constants stored, each once
    std::vector<uint32_t> from;  ///< tables whose bytes were stored, each once
    std::vector<uint16_t> pairs; ///< words stored with the next byte in one segment
    bool unknown = false;        ///< some store wrote a value not known
    bool alone = false;          ///< some known store had no partner byte in its segment
  };

  bool loadedByte(int32_t own) const { return !input_.loaded || input_.loaded(own); }

  // The copy in RAM that a logical address shows under `regs`, -1: none.
  int16_t copyIndex(uint16_t logical, const Registers &regs) const {
    const int16_t bank = regs.mpr[logical >> 13];
    if (copies_.empty() || bank == kUnknown) {
      return -1;
    }
    const uint32_t physical = (static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu);
    const Copy *c = copyAt(physical);
    return c == nullptr ? -1 : static_cast<int16_t>(c - copies_.data());
  }

  const Copy *copyAt(uint32_t physical) const {
    for (const Copy &c : copies_) {
      if (physical >= c.destination && physical < c.destination + c.length) {
        return &c;
      }
    }
    return nullptr;
  }

  // The own byte at a physical address: a copy in RAM stands for its source.
  int32_t ownAtPhysical(uint32_t physical) const {
    if (!copies_.empty()) {
      if (const Copy *c = copyAt(physical)) {
        return c->source + static_cast<int32_t>(physical - c->destination);
      }
    }
    return bytes_.canonical(physical);
  }

  // The own physical address of a logical one under `regs`: -1 when it shows no own byte,
  // kNoBank when its window's bank is not known.
  int32_t ownAt(uint16_t logical, const Registers &regs) const {
    const int16_t bank = regs.mpr[logical >> 13];
    if (bank == kUnknown) {
      return kNoBank;
    }
    return ownAtPhysical((static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu));
  }

  void fillBanks(Registers &regs) const {
    for (size_t i = 0; i < 8; ++i) {
      if (regs.mpr[i] == kUnknown && !mprValues_[i].several) {
        regs.mpr[i] = mprValues_[i].value;
      }
    }
  }

  void traceEntries(bool interrupts) {
    for (const EntryPoint &entry : interrupts ? interrupts_ : input_.entries) {
      if (entry.interrupt != interrupts) {
        continue;
      }
      const int32_t own = ownAt(entry.logical, entry.registers);
      if (own >= 0) {
        traceRoutine(entry.logical, entry.registers, 0);
      } else {
        addStop(own == kNoBank ? StopCause::UnknownWindow : StopCause::UnknownRamCall, -1,
                entry.logical, entry.registers, entry.logical,
                static_cast<int8_t>(own == kNoBank ? entry.logical >> 13 : -1), "an entry point");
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

  // The interrupt hooks outside the image: each pointer stored there is an interrupt handler.
  void followHooks() {
    if (input_.entries.empty()) {
      return;
    }
    for (const uint16_t hook : input_.interruptHooks) {
      Table t;
      t.logical = hook;
      t.regs = input_.entries.front().registers;
      forgetValues(t.regs);
      t.regs.depth = 0;
      fillBanks(t.regs);
      t.kind = TableKind::Words;
      t.at = -2; // an interrupt: no stop when nothing was stored
      pointers_.push_back(t);
    }
  }

  // Every JMP (abs) whose pointer gave no target the path could follow.
  void reportPointers() {
    for (const Table &p : pointers_) {
      if (p.at == -2) {
        continue; // an interrupt hook nothing stored into
      }
      const int16_t bank = bankOf(p.regs, p.logical >> 13);
      if (bank == kUnknown) {
        addStop(StopCause::UnknownWindow, p.at, p.after, p.regs, p.logical,
                static_cast<int8_t>(p.logical >> 13), "the window of the pointer");
        continue;
      }
      const uint32_t key = (static_cast<uint32_t>(bank) << 13) | (p.logical & 0x1FFFu);
      if (pointerFound_.count(key) == 0) {
        addStop(StopCause::UnstoredPointer, p.at, p.after, p.regs, p.logical, -1,
                bytes_.canonical(key) >= 0 && !input_.ownBytesWritable
                    ? "the word there in the image leads to no code"
                    : "no traced code stores a pointer there that the map can follow");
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

  // One path end of the report, once per place, cause and what it needs.
  void addStop(StopCause cause, int32_t physical, uint16_t logical, const Registers &regs,
               uint16_t needed, int8_t window, const std::string &detail) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(physical)) << 32) |
                         (static_cast<uint64_t>(logical) << 16) | needed;
    if (result_.stops.size() >= kStopsLimit ||
        !stopsSeen_[static_cast<size_t>(cause)].insert(key).second) {
      return;
    }
    PathStop s;
    s.physical = physical;
    s.logical = logical;
    s.cause = cause;
    s.registers = regs;
    s.needed = needed;
    s.window = window;
    s.detail = detail.empty() ? stopName(cause) : detail;
    result_.stops.push_back(std::move(s));
  }

  // A target that a path cannot follow: a window whose bank it does not know, or memory that
  // holds nothing known. True when it was one (and reported).
  bool stopAtTarget(uint16_t target, const Registers &regs, int32_t site, uint16_t siteLogical,
                    const char *what) {
    const int32_t own = ownAt(target, regs);
    if (own >= 0 || (own == -1 && knownByte(regs, target) != nullptr)) {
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
    const int32_t at = ownAt(s.whyAt, s.regs);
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
    const int32_t at = ownAt(s.whyAt, s.regs);
    std::snprintf(line, sizeof line, "the path from $%04x", start);
    addStop(StopCause::LoggedData, at >= 0 ? at : -1, s.whyAt, s.regs, 0, -1, line);
  }

  // A load of RAM in an interrupt handler: a byte that every traced store gave one and the same
  // known value, and that no write of an address not known may have reached, has that value
  // (a far callback's bank). Only the register gets it: no branch is decided on it.
  void storedByAll(const Instruction &ins, const Registers &before, Registers &after) const {
    int16_t *reg = nullptr;
    switch (ins.opcode) {
    case 0xAD: // LDA abs, zp
    case 0xA5:
      reg = &after.a;
      break;
    case 0xAE: // LDX
    case 0xA6:
      reg = &after.x;
      break;
    case 0xAC: // LDY
    case 0xA4:
      reg = &after.y;
      break;
    default:
      return;
    }
    if (*reg != kUnknown) {
      return;
    }
    const uint16_t logical = ins.row->size == 2
                                 ? static_cast<uint16_t>(0x2000 | ins.operands[0])
                                 : static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
    const int16_t bank = before.mpr[logical >> 13];
    if (bank == kUnknown || bank == 0xFF || knownByte(before, logical) != nullptr) {
      return;
    }
    const uint32_t physical = (static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu);
    if (bytes_.canonical(physical) >= 0 || stored_.count(kUnmappedStore | logical) != 0) {
      return;
    }
    for (const auto &[first, last] : clobbers_) {
      if (logical >= first && logical <= last) {
        return;
      }
    }
    const auto found = stored_.find(physical);
    if (found != stored_.end() && !found->second.unknown && found->second.from.empty() &&
        found->second.values.size() == 1) {
      *reg = found->second.values[0];
    }
  }

  // The key of the stored values of a logical address under the path's MPRs.
  static uint32_t storeKey(uint16_t logical, const Registers &regs) {
    const int16_t bank = regs.mpr[logical >> 13];
    if (bank == kUnknown) {
      return kUnmappedStore | logical;
    }
    return (static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFFu);
  }

  // Keeps what a store wrote into memory that is not the image's ROM, for the pointers that
  // indirect jumps go through and for what interrupt handlers read.
  void noteStore(const StepEffects &fx, const Registers &before, Segment &s) const {
    if (fx.anywhere) {
      s.clobbers.emplace_back(fx.first, fx.last);
    }
    if (!fx.stored) {
      return;
    }
    const int16_t bank = before.mpr[fx.storeAt >> 13];
    if (bank == 0xFF) {
      return;
    }
    const uint32_t key = storeKey(fx.storeAt, before);
    if (bank != kUnknown && bytes_.canonical(key) >= 0 && !input_.ownBytesWritable &&
        copyAt(key) == nullptr) {
      return;
    }
    s.stores.push_back(Store{key, fx.storeValue, fx.storeFrom});
  }

  // A block transfer from own bytes into RAM: that RAM shows those bytes from now on.
  void noteCopy(const StepEffects &fx, const Registers &before, Segment &s) const {
    if (!fx.block || (fx.blockOpcode != 0x73 && fx.blockOpcode != 0xC3) || fx.length == 0) {
      return;
    }
    uint32_t src = fx.source;
    uint32_t dst = fx.destination;
    const uint32_t length = fx.length;
    if (fx.blockOpcode == 0xC3) { // TDD: down from both
      if (src + 1 < length || dst + 1 < length) {
        return;
      }
      src = src + 1 - length;
      dst = dst + 1 - length;
    }
    if ((src >> 13) != ((src + length - 1) >> 13) || (dst >> 13) != ((dst + length - 1) >> 13)) {
      return; // across windows: not kept
    }
    const int32_t from = ownAt(static_cast<uint16_t>(src), before);
    const int16_t bank = before.mpr[dst >> 13];
    if (from < 0 || bank == kUnknown || bank == 0xFF) {
      return;
    }
    const uint32_t to = (static_cast<uint32_t>(bank) << 13) | (dst & 0x1FFFu);
    const int32_t toOwn = bytes_.canonical(to);
    if (toOwn >= 0 && (!input_.ownBytesWritable || loadedByte(toOwn))) {
      return; // over own bytes that are there: what they hold is not a copy of another
    }
    s.copies.push_back(Copy{to, length, from, static_cast<uint16_t>(dst)});
  }

  // The bytes of the instruction at `at` under `regs`: what the path stored there first, else
  // the own bytes (through a copy in RAM). `owns` gets the own address of each (-1: none).
  // False when one is not known, with the cause.
  // An operand byte the path stored with a value not known reads as 0, its bit set in `blind`.
  bool fetch(uint16_t at, const Registers &regs, uint8_t *bytes, int32_t *owns, uint8_t &size,
             uint8_t &blind, StopCause &cause, const char *&why) const {
    size = 1;
    blind = 0;
    for (uint8_t i = 0; i < size; ++i) {
      const uint16_t logical = static_cast<uint16_t>(at + i);
      if (i > 0 && (logical >> 13) != (at >> 13)) {
        why = "an instruction across the end of its window";
        cause = StopCause::Rejected;
        return false;
      }
      int32_t own = ownAt(logical, regs);
      if (own == kNoBank) {
        cause = StopCause::UnknownWindow;
        return false;
      }
      if (own >= 0 && input_.ownBytesWritable && !loadedByte(own)) {
        own = -1; // RAM nothing was loaded into: only what the path stored there
      }
      if (const KnownByte *k = knownByte(regs, logical)) {
        if (k->value == kUnknown && i == 0) {
          cause = StopCause::UnknownRamCall;
          return false;
        }
        bytes[i] = static_cast<uint8_t>(k->value == kUnknown ? 0 : k->value);
        blind = static_cast<uint8_t>(blind | (k->value == kUnknown ? 1u << i : 0u));
      } else if (own >= 0) {
        bytes[i] = static_cast<uint8_t>(readByte(bytes_.memoryMap(), static_cast<uint32_t>(own)));
      } else {
        cause = StopCause::UnknownRamCall;
        return false;
      }
      owns[i] = own;
      if (i == 0) {
        size = pce_opcode[bytes[0]].size;
      }
    }
    return true;
  }

  // Decodes one segment from `start` without marking anything.
  void decode(uint16_t start, const Registers &in, Segment &s) {
    s.ins.clear();
    s.before.clear();
    s.regs = in;
    s.pulledPastFrame = false;
    s.stores.clear();
    s.tams.clear();
    s.copies.clear();
    s.clobbers.clear();
    s.window = static_cast<uint8_t>(start >> 13);
    s.lastOwn = -1;
    int undefined = 0;
    uint16_t at = start;
    const auto reject = [&s](const char *why, uint16_t where) {
      s.end = End::Reject;
      s.why = why;
      s.whyAt = where;
    };
    uint8_t bytes[8] = {};
    int32_t owns[8] = {};
    for (;;) {
      applyWindowHints(at, s.regs);
      uint8_t size = 0;
      uint8_t blind = 0;
      StopCause cause = StopCause::UnknownRamCall;
      const char *why = "";
      if (!fetch(at, s.regs, bytes, owns, size, blind, cause, why)) {
        if (cause == StopCause::Rejected) {
          reject(why, at);
        } else if (at != start && (at >> 13) != (s.lastLogical >> 13)) {
          reject("code running off the end of its window", at);
        } else {
          // A window whose bank is not known (a TAM of its own window), RAM holding nothing
          // known: no evidence against what came before.
          s.end = End::Unfollowed;
          s.unfollowed = cause;
          s.whyAt = at;
        }
        return;
      }
      const Instruction ins = decodeBytes(bytes, at);
      const int32_t own = owns[0];
      if (blind != 0 &&
          (ins.branch != BranchKind::None || ins.opcode == 0x6C || ins.opcode == 0x7C)) {
        // A jump whose target the path patched with a value not known.
        s.end = End::Unfollowed;
        s.unfollowed = StopCause::UnstoredPointer;
        s.whyAt = at;
        return;
      }
      const bool isUndefined = ins.row->type == kModeUndefined;
      const int taken = ins.branch == BranchKind::Relative ? branchTaken(ins, s.regs, *this) : -1;
      const bool skip = taken == 0 && size == 2;
      if (own >= 0) {
        const ByteKind first = bytes_.kind(own);
        if (first == ByteKind::Operand && !bytes_.skipped(own)) {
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
      }
      for (uint8_t i = 1; i < size; ++i) {
        if (owns[i] < 0) {
          continue;
        }
        const ByteKind k = bytes_.kind(owns[i]);
        if (k == ByteKind::Data) {
          reject("data", at);
          return;
        }
        if (k == ByteKind::CodeStart && !(skip && i == 1) && !bytes_.skipped(owns[i])) {
          reject("an instruction found before", at);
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
      if (taken != 0 && ins.branch == BranchKind::Relative && ins.target > at &&
          ins.target < at + size) {
        reject("a branch into its own bytes", at);
        return;
      }
      s.ins.push_back(Pending{own, at, size, isUndefined, skip, copyIndex(at, s.regs)});
      if (input_.onInstruction) {
        s.before.push_back(s.regs);
      }
      s.lastBefore = s.regs;
      StepEffects fx;
      step(ins, at, s.regs, *this, fx, input_.trackedMemory);
      if (blind != 0) {
        // Operands not known: what the instruction read or wrote is not known either.
        if (ins.opcode == kOpcodeTAM) {
          s.regs.mpr.fill(kUnknown);
        }
        forgetValues(s.regs);
        fx.anywhere = true;
        fx.stored = false;
        fx.block = false;
        fx.first = 0;
        fx.last = 0xFFFF;
      }
      if (interruptPhase_) {
        storedByAll(ins, s.lastBefore, s.regs);
      }
      noteStore(fx, s.lastBefore, s);
      noteCopy(fx, s.lastBefore, s);
      if (ins.opcode == kOpcodeTAM) {
        s.tams.emplace_back(ins.operands[0], s.lastBefore.a);
      }
      if (fx.pulledPastFrame || ins.opcode == 0x9A) {
        s.pulledPastFrame = true; // TXS: a new stack, no plain return to the caller
      }
      s.last = ins;
      s.lastLogical = at;
      s.lastOwn = own;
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
      case 0x44:
        s.end = End::Call;
        return;
      default:
        break;
      }
      if (ins.branch == BranchKind::Relative && taken != 0) {
        s.end = taken == 1 ? End::Always : End::Branch;
        return;
      }
      if (ins.nextLogical < at) {
        reject("code running off the end of the address space", at);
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
    // The last store of the segment to each byte, for the pairs of a pointer's two bytes.
    std::unordered_map<uint32_t, int16_t> last;
    for (const Store &st : s.stores) {
      last[st.key] = st.value;
      StoredValues &v = stored_[st.key];
      if (st.value == kUnknown && st.from != 0) {
        if (std::find(v.from.begin(), v.from.end(), st.from) == v.from.end()) {
          if (v.from.size() < kOriginsLimit) {
            v.from.push_back(st.from);
          } else {
            v.unknown = true;
          }
        }
      } else if (st.value == kUnknown) {
        v.unknown = true;
      } else if (std::find(v.values.begin(), v.values.end(), st.value) == v.values.end()) {
        if (v.values.size() < kStoredValuesLimit) {
          v.values.push_back(static_cast<uint8_t>(st.value));
        } else {
          v.unknown = true;
        }
      }
    }
    for (const auto &[key, value] : last) {
      if (value == kUnknown) {
        continue;
      }
      const auto next = last.find(key + 1);
      const auto prev = key > 0 ? last.find(key - 1) : last.end();
      StoredValues &v = stored_[key];
      if (next != last.end() && next->second != kUnknown) {
        const uint16_t word = static_cast<uint16_t>(value | (next->second << 8));
        if (std::find(v.pairs.begin(), v.pairs.end(), word) == v.pairs.end()) {
          if (v.pairs.size() < kStoredValuesLimit) {
            v.pairs.push_back(word);
          } else {
            v.alone = true;
          }
        }
      } else if (prev == last.end() || prev->second == kUnknown) {
        v.alone = true;
      }
    }
    for (const auto &range : s.clobbers) {
      if (clobbers_.size() < kCopiesLimit) {
        clobbers_.push_back(range);
      } else {
        clobbers_.back() = {0, 0xFFFF};
      }
    }
    for (const Copy &c : s.copies) {
      if (copies_.size() < kCopiesLimit) {
        copies_.push_back(c);
        copyFound_.emplace_back(INT32_MAX, INT32_MIN);
      }
    }
    for (size_t n = 0; n < s.ins.size(); ++n) {
      const Pending &p = s.ins[n];
      if (p.own < 0) {
        continue;
      }
      if (input_.onInstruction && !p.undefined) {
        input_.onInstruction(p.own, p.logical, s.before[n]);
      }
      if (p.copy >= 0) {
        auto &[from, to] = copyFound_[static_cast<size_t>(p.copy)];
        from = std::min(from, p.own);
        to = std::max(to, p.own + p.size);
      }
      if (p.undefined) {
        if (bytes_.kind(p.own) != ByteKind::Data &&
            bytes_.mark(p.own, ByteKind::Data, ByteSource::Traced)) {
          ++result_.stats.undefinedSkipped;
        }
        continue;
      }
      bytes_.mark(p.own, ByteKind::CodeStart, ByteSource::Traced);
      for (uint8_t i = 1; i < p.size; ++i) {
        const int32_t own = p.own + i;
        if ((own >> 13) != (p.own >> 13)) {
          break;
        }
        if (p.skip) {
          // Read, never run: the first byte of another instruction may stand here.
          if (bytes_.kind(own) == ByteKind::Unknown) {
            bytes_.mark(own, ByteKind::Operand, ByteSource::Traced);
          }
          bytes_.markSkipped(own);
          continue;
        }
        if (bytes_.kind(own) != ByteKind::CodeStart) {
          bytes_.mark(own, ByteKind::Operand, ByteSource::Traced);
        }
      }
    }
    for (const Pending &p : s.ins) {
      if (p.own < 0) {
        continue;
      }
      const int page = p.own >> 13;
      const uint8_t window = static_cast<uint8_t>(p.logical >> 13);
      if (!bytes_.noteWindow(page, window)) {
        const auto seen = std::make_pair(page, window);
        if (bytes_.window(page) != window &&
            std::find(result_.otherWindows.begin(), result_.otherWindows.end(), seen) ==
                result_.otherWindows.end()) {
          result_.otherWindows.push_back(seen);
        }
      }
      break;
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
    forgetValues(r);
    return r;
  }

  // A byte as a path reads it: what it stored, else memory.
  int16_t pathByte(uint16_t logical, const Registers &regs) const {
    if (const KnownByte *k = knownByte(regs, logical)) {
      return k->value;
    }
    return read(logical, regs);
  }

  CallResult traceRoutine(uint16_t entry, const Registers &in, int depth) {
    const StateKey key{entry, in};
    if (const auto found = memo_.find(key); found != memo_.end()) {
      return found->second;
    }
    CallResult result;
    if (depth > kCallDepthLimit || inProgress_.count(key) != 0) {
      const int32_t own = ownAt(entry, in);
      addStop(StopCause::Limit, own >= 0 ? own : -1, entry, in, 0, -1,
              depth > kCallDepthLimit ? "calls nested deeper than the map follows"
                                      : "a call into a routine that is being traced with the "
                                        "same registers");
      ++result_.stats.limitHits;
      result.complete = false;
      return result;
    }
    inProgress_.insert(key);

    std::vector<StateKey> work{key};
    std::unordered_set<StateKey, StateKeyHash> seen{key};
    std::unordered_map<uint16_t, uint8_t> depthAt;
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
      Registers regs = at.regs;
      applyWindowHints(at.logical, regs);
      const int32_t own = ownAt(at.logical, regs);
      if (own == kNoBank) {
        ++result_.stats.unknownWindowEnds;
        result.complete = false;
        addUnknownCall(at.logical, std::string());
        continue; // reported where the path went there
      }
      // A loop that moves the stack: below the path's own pushes its depth is not known.
      const auto [d, added] = depthAt.try_emplace(at.logical, regs.depth);
      if (!added && d->second != regs.depth && !regs.looseStack) {
        regs.looseStack = true;
        if (!seen.insert(StateKey{at.logical, regs}).second) {
          continue;
        }
      }
      if (own >= 0 && !bytes_.countVisit(own, kStatesPerAddress)) {
        // Past the limit an address is followed again only with what every state that came
        // here agrees on (the join only loses values, so few states are left): the MPRs and
        // the stack's depth as they are, the stack's values forgotten.
        const Registers before = regs;
        const auto [acc, first] = joinedAt_.try_emplace(own, regs);
        if (!first) {
          joinRegisters(acc->second, regs);
          regs = acc->second;
          regs.mpr = before.mpr;
          regs.depth = before.depth;
          regs.looseStack = before.looseStack;
          regs.belowFrame = before.belowFrame;
        }
        regs.stack.fill(kUnknown);
        regs.stackFrom.fill(0);
        regs.stackPassed = 0;
        if (regs != before && !seen.insert(StateKey{at.logical, regs}).second) {
          continue; // followed with these already
        }
        if (!bytes_.countVisit(own, kStatesPerAddress + kWidenedStates)) {
          ++result_.stats.limitHits;
          result.complete = false;
          addStop(StopCause::Limit, own, at.logical, regs, 0, -1,
                  "more states at one address than the map follows");
          continue;
        }
      } else if (own < 0 && ++virtualVisits_[at.logical] > kVirtualVisits) {
        ++result_.stats.limitHits;
        result.complete = false;
        continue;
      }
      decode(at.logical, regs, s);
      if (s.end == End::Reject) {
        if (std::strcmp(s.why, "BRK") == 0) {
          ++result_.stats.brkEnds;
        }
        warn(s, at.logical, own);
        result.complete = false;
        continue;
      }
      if (s.end == End::Unfollowed && s.ins.empty()) {
        result.complete = false; // reported where the path went there
        continue;
      }
      commit(s);
      if (s.pulledPastFrame) {
        result.escapes = true;
      }
      const Instruction &last = s.last;
      const bool nextInRange = last.nextLogical > s.lastLogical;
      switch (s.end) {
      case End::Return:
        returnFrom(s, result, follow);
        break;
      case End::Rti:
        break;
      case End::Stop:
        warnEvidence(s, at.logical, own);
        break;
      case End::Reject:
        break;
      case End::Unfollowed:
        result.complete = false;
        addStop(s.unfollowed, s.lastOwn, s.lastLogical, s.regs, s.whyAt,
                static_cast<int8_t>(s.unfollowed == StopCause::UnknownWindow ? s.whyAt >> 13 : -1),
                s.unfollowed == StopCause::UnknownWindow ? "the window of the code itself"
                : s.unfollowed == StopCause::UnstoredPointer
                    ? "a jump whose target the path patched"
                    : "code running into RAM");
        break;
      case End::Jump:
        if (externals_.count(last.target) == 0) {
          stopAtTarget(last.target, s.regs, s.lastOwn, s.lastLogical, "a jump");
          follow(last.target, s.regs);
        }
        break;
      case End::Indirect:
      case End::JumpTable: {
        const uint16_t operand = static_cast<uint16_t>(last.operands[0] | (last.operands[1] << 8));
        if (s.end == End::JumpTable) {
          // The table's other words are where other calls with other indexes go: followed
          // as a table, whether the path knows its own index or not.
          result.complete = false;
          Table t;
          t.logical = operand;
          t.regs = s.regs;
          t.after = last.nextLogical;
          t.at = s.lastOwn;
          tables_.push_back(t);
          if (s.lastBefore.x == kUnknown || isJumpRow(t)) {
            break; // a row of JMPs: followed as code, its operands are no words of data
          }
        }
        const uint16_t pointer =
            s.end == End::JumpTable ? static_cast<uint16_t>(operand + s.lastBefore.x) : operand;
        if (!jumpThroughKnown(pointer, s, follow)) {
          ++result_.stats.indirectEnds;
          result.complete = false;
          Table t;
          t.logical = pointer;
          t.regs = s.regs;
          t.at = s.lastOwn;
          t.after = s.lastLogical;
          pointers_.push_back(t);
        }
        break;
      }
      case End::Always:
        stopAtTarget(last.target, s.regs, s.lastOwn, s.lastLogical, "a branch");
        follow(last.target, s.regs);
        break;
      case End::Branch:
        stopAtTarget(last.target, s.regs, s.lastOwn, s.lastLogical, "a branch");
        follow(last.target, s.regs);
        if (nextInRange) {
          follow(last.nextLogical, s.regs);
        }
        break;
      case End::Call: {
        Registers after;
        bool plain = true;
        uint16_t returnAt = last.nextLogical;
        if (call(last.target, s.regs, returnAt, depth, after, plain, s) && nextInRange &&
            returnAt >= last.nextLogical) {
          follow(returnAt, after);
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

  // JMP (abs) through two bytes the path knows; false when it does not know them.
  template <class Follow>
  bool jumpThroughKnown(uint16_t pointer, const Segment &s, Follow &follow) {
    const int16_t lo = pathByte(pointer, s.lastBefore);
    const int16_t hi = pathByte(static_cast<uint16_t>(pointer + 1), s.lastBefore);
    if (lo == kUnknown || hi == kUnknown) {
      return false;
    }
    for (const uint16_t at : {pointer, static_cast<uint16_t>(pointer + 1)}) {
      if (knownByte(s.lastBefore, at) != nullptr) {
        continue;
      }
      const int32_t own = ownAt(at, s.lastBefore);
      if (own >= 0) {
        const ByteKind k = bytes_.kind(own);
        if (k == ByteKind::CodeStart || k == ByteKind::Operand) {
          return false; // a word that is code: not a pointer
        }
        bytes_.mark(own, ByteKind::Data, ByteSource::JumpTable);
      }
    }
    const uint16_t target = static_cast<uint16_t>(lo | (hi << 8));
    ++result_.stats.pointerTargets;
    const int32_t own = ownAt(target, s.regs);
    if (own >= 0) {
      addRoutine(own, target, RoutineOrigin::Pointer, std::string());
    }
    follow(target, s.regs);
    return true;
  }

  // An RTS: a return, or with two bytes the routine pushed itself on the stack a jump to that
  // word + 1.
  template <class Follow> void returnFrom(const Segment &s, CallResult &result, Follow &follow) {
    const Registers &r = s.regs;
    if (r.belowFrame) {
      result.escapes = true;
      if (!result.escapedReturns) {
        result.escapedReturns = true;
        result.escapedJoined = r;
      } else {
        joinRegisters(result.escapedJoined, r);
      }
      return;
    }
    if (r.looseStack || r.depth == 0) {
      join(result, r);
      return;
    }
    if (r.depth == 1) {
      result.escapes = true; // one byte of the caller's return address
      return;
    }
    Registers after = r;
    const size_t top = r.depth - 1u;
    const int16_t lo = r.stack[top], hi = r.stack[top - 1];
    const uint32_t fromLo = r.stackFrom[top], fromHi = r.stackFrom[top - 1];
    after.depth = static_cast<uint8_t>(r.depth - 2);
    after.stack[top] = after.stack[top - 1] = kUnknown;
    after.stackFrom[top] = after.stackFrom[top - 1] = 0;
    if (lo != kUnknown && hi != kUnknown) {
      follow(static_cast<uint16_t>((lo | (hi << 8)) + 1), after);
      return;
    }
    result.complete = false;
    if (lo == kUnknown && hi == kUnknown && fromLo != 0 && fromHi != 0) {
      const Origin &ol = origins_[fromLo - 1];
      const Origin &oh = origins_[fromHi - 1];
      if (ol.reg == oh.reg && ol.token == oh.token) {
        Table t;
        t.kind = TableKind::RtsWords;
        t.regs = after;
        t.lo = ol.own;
        t.hi = oh.own;
        t.logical = ol.logical;
        t.at = s.lastOwn;
        tables_.push_back(t);
        return;
      }
    }
    addStop(StopCause::UnstoredPointer, s.lastOwn, s.lastLogical, r, 0, -1,
            "RTS to a pushed word not known");
  }

  // Follows a call; returns whether the path goes on after it, with `after` the registers.
  // `plain` turns false when the callee does not return plainly to its caller.
  // `returnAt` moves past the inline bytes a hint says the callee takes.
  bool call(uint16_t target, const Registers &regs, uint16_t &returnAt, int depth, Registers &after,
            bool &plain, const Segment &s) {
    if (externals_.count(target) != 0) {
      result_.externalCalls.push_back(ExternalCallSite{target, returnAt, regs});
      after = regs;
      forgetValues(after);
      after.clobbered = true; // it may write anywhere (a cd_read loads over the program's bytes)
      if (input_.externalEffect) {
        input_.externalEffect(target, regs, returnAt, after);
      }
      return true;
    }
    const int32_t own = ownAt(target, regs);
    stopAtTarget(target, regs, s.lastOwn, s.lastLogical, "a call");
    if (own == kNoBank) {
      addUnknownCall(target, std::string());
      ++result_.stats.unknownWindowEnds;
      after = afterUnfollowedCall(regs, returnAt);
      return true;
    }
    Registers calleeIn = regs;
    calleeIn.depth = 0;
    calleeIn.stack.fill(kUnknown);
    calleeIn.stackFrom.fill(0);
    calleeIn.looseStack = false;
    calleeIn.belowFrame = false;
    calleeIn.stackPassed = 0;
    markPassed(calleeIn);
    if (own >= 0 && bytes_.visits(own) >= kStatesPerAddress) {
      forgetValues(calleeIn);
    }
    if (own >= 0) {
      addRoutine(own, target, RoutineOrigin::Call, std::string());
    }
    if (const RoutineHint *hint = routineHint(target, own)) {
      return hintedCall(*hint, target, regs, calleeIn, returnAt, depth, after);
    }
    const CallResult r = traceRoutine(target, calleeIn, depth + 1);
    if (r.escapes) {
      plain = false;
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
    after.stackFrom = regs.stackFrom;
    after.looseStack = regs.looseStack;
    after.belowFrame = regs.belowFrame;
    after.stackPassed = regs.stackPassed;
    // What the callee got from its caller is, here, what the caller had: its own or passed.
    after.passed = static_cast<uint8_t>(after.passed & regs.passed);
    for (uint8_t i = 0; i < after.knownCount; ++i) {
      KnownByte &k = after.known[i];
      const KnownByte *mine = knownByte(regs, k.logical);
      k.passed = k.passed && mine != nullptr && mine->passed;
    }
    // The return lands in the caller's window: its bank and MPR7's are the caller's when the
    // callee's returns do not say.
    for (const size_t w : {static_cast<size_t>(returnAt >> 13), size_t{7}}) {
      if (after.mpr[w] == kUnknown) {
        after.mpr[w] = regs.mpr[w];
      }
    }
    return true;
  }

  // The hint of the routine at `logical` (own address `own`, -1 when it has none), or nullptr.
  const RoutineHint *routineHint(uint16_t logical, int32_t own) {
    if (input_.routineHints.empty()) {
      return nullptr;
    }
    if (routineHintsAt_.empty()) {
      for (size_t i = 0; i < input_.routineHints.size(); ++i) {
        routineHintsAt_.emplace(input_.routineHints[i].logical, i);
      }
    }
    size_t first = SIZE_MAX; // of several, the first of the file
    const auto [from, to] = routineHintsAt_.equal_range(logical);
    for (auto it = from; it != to; ++it) {
      const RoutineHint &h = input_.routineHints[it->second];
      if ((h.physical < 0 || h.physical == own) && it->second < first) {
        first = it->second;
      }
    }
    if (first == SIZE_MAX) {
      return nullptr;
    }
    usedRoutineHints_.insert(first);
    return &input_.routineHints[first];
  }

  // A call of a routine the user described: its table, what it returns with and where.
  bool hintedCall(const RoutineHint &hint, uint16_t target, const Registers &regs,
                  const Registers &calleeIn, uint16_t &returnAt, int depth, Registers &after) {
    if (hint.tableWords != 0) {
      // Before the routine's own paths: its JMP (abs,X) has these words, no more.
      Table t;
      t.logical = hint.tableLogical;
      t.regs = calleeIn;
      t.words = hint.tableWords;
      tables_.push_back(t);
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
    const bool plainly = r.complete && r.returns && (!r.escapes || hint.inlineBytes != 0);
    const bool escaped = r.complete && !r.returns && r.escapedReturns && hint.inlineBytes != 0;
    after = plainly   ? r.joined
            : escaped ? r.escapedJoined
                      : afterUnfollowedCall(regs, returnAt);
    if (hint.keepsMprs) {
      after.mpr = regs.mpr;
    }
    after.depth = regs.depth;
    after.stack = regs.stack;
    after.stackFrom = regs.stackFrom;
    after.looseStack = regs.looseStack;
    after.belowFrame = regs.belowFrame;
    after.stackPassed = regs.stackPassed;
    after.passed = 0;
    for (uint8_t i = 0; i < hint.inlineBytes; ++i) {
      const int32_t own = ownAt(static_cast<uint16_t>(returnAt + i), regs);
      if (own >= 0) {
        bytes_.mark(own, ByteKind::Data, ByteSource::Traced);
      }
    }
    returnAt = static_cast<uint16_t>(returnAt + hint.inlineBytes);
    return true;
  }

  // The banks that window hints give where the path does not know them: for the window of the
  // code itself (its bank found from the hint's range), then for the others.
  void applyWindowHints(uint16_t logical, Registers &regs) {
    if (input_.windowHints.empty()) {
      return;
    }
    for (size_t i = 0; i < input_.windowHints.size(); ++i) {
      const WindowHint &h = input_.windowHints[i];
      const size_t w = logical >> 13;
      if (h.window == w && regs.mpr[w] == kUnknown) {
        const int32_t own = bytes_.canonical((uint32_t{h.bank} << 13) | (logical & 0x1FFFu));
        if (own >= h.physicalFrom && own <= h.physicalTo) {
          regs.mpr[w] = h.bank;
          usedWindowHints_.insert(i);
        }
      }
    }
    const int32_t own = ownAt(logical, regs);
    if (own < 0) {
      return;
    }
    for (size_t i = 0; i < input_.windowHints.size(); ++i) {
      const WindowHint &h = input_.windowHints[i];
      if (h.window < 8 && own >= h.physicalFrom && own <= h.physicalTo) {
        usedWindowHints_.insert(i); // applies where the code in its range runs
        if (regs.mpr[h.window] == kUnknown) {
          regs.mpr[h.window] = h.bank;
        }
      }
    }
  }

  void reportUnusedHints() {
    std::vector<int> lines;
    for (size_t i = 0; i < input_.routineHints.size(); ++i) {
      if (usedRoutineHints_.count(i) == 0) {
        lines.push_back(input_.routineHints[i].line);
      }
    }
    for (size_t i = 0; i < input_.windowHints.size(); ++i) {
      if (usedWindowHints_.count(i) == 0) {
        lines.push_back(input_.windowHints[i].line);
      }
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    result_.unusedHintLines = lines;
  }

  // A byte a jump table may hold: nothing said yet, or data by outside evidence.
  bool tableWordFree(int32_t own) const {
    const ByteKind k = bytes_.kind(own);
    return k == ByteKind::Unknown ||
           (k == ByteKind::Data && bytes_.source(own) >= kExternalEvidence) ||
           (k == ByteKind::Data && bytes_.source(own) == ByteSource::JumpTable);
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
      const StoredValues &f = found->second;
      v.unknown = v.unknown || f.unknown;
      v.alone = v.alone || f.alone;
      for (const uint8_t value : f.values) {
        if (std::find(v.values.begin(), v.values.end(), value) == v.values.end()) {
          v.values.push_back(value);
        }
      }
      for (const uint32_t from : f.from) {
        if (std::find(v.from.begin(), v.from.end(), from) == v.from.end()) {
          v.from.push_back(from);
        }
      }
      for (const uint16_t pair : f.pairs) {
        if (std::find(v.pairs.begin(), v.pairs.end(), pair) == v.pairs.end()) {
          v.pairs.push_back(pair);
        }
      }
    }
    return v;
  }

  // Whether a target's first stretch of code holds up.
  bool holdsUp(uint16_t target, const Registers &regs) {
    Segment probe;
    decode(target, regs, probe);
    return probe.end != End::Reject && probe.end != End::Unfollowed && !probe.ins.empty();
  }

  // Follows one target found through a table or a pointer; false when it does not hold up.
  bool followTarget(uint16_t target, const Registers &regs, RoutineOrigin origin) {
    const int32_t own = ownAt(target, regs);
    if (own == kNoBank) {
      addUnknownCall(target, std::string());
      return false;
    }
    if (!holdsUp(target, regs)) {
      return false;
    }
    if (own >= 0) {
      addRoutine(own, target, origin, std::string());
    }
    traceRoutine(target, regs, 0);
    return true;
  }

  // The targets of a JMP (abs) that the path did not know: the word at abs when it lies in the
  // image (its bytes are data), or the pointers that traced code stored there: one known value
  // per byte, known pairs stored together, or the words of a table the bytes were read from.
  // Nothing is believed when some store wrote a value not known. Returns whether a new target
  // was followed.
  bool followPointer(const Table &jump) {
    const uint16_t logicalHi = static_cast<uint16_t>(jump.logical + 1);
    const int16_t bank = bankOf(jump.regs, jump.logical >> 13);
    const int16_t bankHi = bankOf(jump.regs, logicalHi >> 13);
    if (bank == kUnknown || bankHi == kUnknown) {
      return false;
    }
    const uint32_t lo = (static_cast<uint32_t>(bank) << 13) | (jump.logical & 0x1FFFu);
    const uint32_t hi = (static_cast<uint32_t>(bankHi) << 13) | (logicalHi & 0x1FFFu);
    Registers regs = jump.regs;
    regs.mpr[jump.logical >> 13] = bank;
    std::vector<uint16_t> targets;
    const int32_t ownLo = ownAtPhysical(lo);
    const int32_t ownHi = ownAtPhysical(hi);
    bool found = false;
    if (ownLo >= 0 && ownHi >= 0 && !input_.ownBytesWritable) {
      const ByteKind kl = bytes_.kind(ownLo);
      const ByteKind kh = bytes_.kind(ownHi);
      if (kl == ByteKind::CodeStart || kl == ByteKind::Operand || kh == ByteKind::CodeStart ||
          kh == ByteKind::Operand) {
        return false;
      }
      targets.push_back(
          static_cast<uint16_t>(readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownLo)) |
                                (readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownHi)) << 8)));
    } else {
      const StoredValues l = storedAt(lo, jump.logical);
      const StoredValues h = storedAt(hi, logicalHi);
      if (l.unknown || h.unknown) {
        return false;
      }
      if (l.values.size() == 1 && h.values.size() == 1) {
        targets.push_back(static_cast<uint16_t>(l.values[0] | (h.values[0] << 8)));
      } else if (!l.values.empty() && !l.alone && !h.alone) {
        // Every value of each byte came with the other byte's: the pairs are the pointers.
        bool covered = true;
        for (const uint8_t v : l.values) {
          covered = covered && std::any_of(l.pairs.begin(), l.pairs.end(),
                                           [v](uint16_t w) { return (w & 0xFF) == v; });
        }
        for (const uint8_t v : h.values) {
          covered = covered && std::any_of(l.pairs.begin(), l.pairs.end(),
                                           [v](uint16_t w) { return (w >> 8) == v; });
        }
        if (covered) {
          targets = l.pairs;
        }
      }
      for (const uint32_t fl : l.from) {
        for (const uint32_t fh : h.from) {
          const Origin &ol = origins_[fl - 1];
          const Origin &oh = origins_[fh - 1];
          if (ol.reg == oh.reg && ol.token == oh.token) {
            Table t;
            t.kind = TableKind::Words;
            t.regs = regs;
            t.lo = ol.own;
            t.hi = oh.own;
            t.logical = ol.logical;
            if (followWords(t, 0)) {
              found = true;
              pointerFound_.insert(lo);
            }
          }
        }
      }
    }
    for (uint16_t target : targets) {
      if (!pointersDone_.insert((static_cast<uint64_t>(lo) << 16) | target).second) {
        pointerFound_.insert(lo);
        continue;
      }
      Registers at = regs;
      farTarget(target, lo, jump.logical, at);
      if (!followTarget(target, at, RoutineOrigin::Pointer)) {
        continue;
      }
      if (ownLo >= 0 && !input_.ownBytesWritable) {
        bytes_.mark(ownLo, ByteKind::Data, ByteSource::JumpTable);
        bytes_.mark(ownHi, ByteKind::Data, ByteSource::JumpTable);
      }
      ++result_.stats.pointerTargets;
      pointerFound_.insert(lo);
      found = true;
    }
    return found;
  }

  // A pointer word below $2000 under the hardware bank is no address code runs at: a far
  // pointer, an offset into the bank stored in the byte before the word. With one known bank
  // of the image stored there, the target becomes that offset in the window where the bank's
  // code was found, with the bank mapped there; any other word is left as it is.
  void farTarget(uint16_t &target, uint32_t lo, uint16_t logical, Registers &regs) const {
    if (target >= 0x2000 || (regs.mpr[0] != kUnknown && regs.mpr[0] != 0xFF) ||
        (lo & 0x1FFFu) == 0) {
      return;
    }
    const StoredValues b = storedAt(lo - 1, static_cast<uint16_t>(logical - 1));
    if (b.unknown || !b.from.empty() || b.values.size() != 1) {
      return;
    }
    const int32_t own = ownAtPhysical(static_cast<uint32_t>(b.values[0]) << 13);
    if (own < 0) {
      return;
    }
    const uint8_t window = bytes_.window(own >> 13);
    if (window == kNoWindow || window == 0 || window == 7) {
      return;
    }
    target = static_cast<uint16_t>((window << 13) | target);
    regs.mpr[window] = b.values[0];
  }

  static uint64_t wordsKey(const Table &t, int plus) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(t.lo)) << 32) |
           (static_cast<uint64_t>(static_cast<uint32_t>(t.hi)) << 1) | static_cast<uint64_t>(plus);
  }

  // The words of a table: low bytes from t.lo, high bytes from t.hi (t.lo + 1: words; else a
  // table of low bytes and one of high bytes), each address + `plus`, while they hold up.
  bool followWords(const Table &t, int plus) {
    const int stride = t.hi == t.lo + 1 ? 2 : 1;
    const int count = t.words != 0    ? t.words
                      : stride == 2 ? kJumpTableLimit
                                    : std::min(256, std::abs(t.hi - t.lo));
    if (!tablesSeen_.insert(wordsKey(t, plus)).second) {
      return false;
    }
    Registers regs = t.regs;
    regs.a = regs.x = kUnknown;
    regs.from[0] = regs.from[1] = 0;
    regs.xToken = 0;
    int entries = 0;
    for (int i = 0; i < count; ++i) {
      const int32_t ownLo = t.lo + stride * i;
      const int32_t ownHi = t.hi + stride * i;
      if ((ownLo >> 13) != (t.lo >> 13) || (ownHi >> 13) != (t.hi >> 13) || !tableWordFree(ownLo) ||
          !tableWordFree(ownHi)) {
        break;
      }
      const uint16_t target = static_cast<uint16_t>(
          (readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownLo)) |
           (readByte(bytes_.memoryMap(), static_cast<uint32_t>(ownHi)) << 8)) +
          plus);
      const int32_t own = ownAt(target, regs);
      if (own < 0 || own == ownLo || own == ownHi) {
        break;
      }
      // An entry is believed only when its first stretch of code holds up.
      if (!holdsUp(target, regs)) {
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
    }
    return entries > 0;
  }

  // A row of JMP abs right after a JMP (abs,X) whose table starts in the row's first operand:
  // the row is code, each JMP a way the jump goes.
  bool followRow(const Table &t) {
    Registers regs = t.regs;
    regs.a = regs.x = kUnknown;
    int entries = 0;
    for (int i = 0; i < kJumpTableLimit; ++i) {
      const uint16_t at = static_cast<uint16_t>(t.after + 3 * i);
      const int32_t own = ownAt(at, regs);
      if (own < 0 || (at >> 13) != (t.after >> 13) ||
          readByte(bytes_.memoryMap(), static_cast<uint32_t>(own)) != kOpcodeJMP) {
        break;
      }
      if (!holdsUp(at, regs)) {
        break;
      }
      addRoutine(own, at, RoutineOrigin::JumpTable, std::string());
      ++entries;
      traceRoutine(at, regs, 0);
    }
    if (entries > 0) {
      ++result_.stats.jumpTables;
      result_.stats.jumpTableEntries += static_cast<uint64_t>(entries);
    }
    return entries > 0;
  }

  // A JMP (abs,X) whose table starts in the operand of a JMP abs right after it.
  bool isJumpRow(const Table &table) const {
    const int32_t rowStart = ownAt(table.after, table.regs);
    return table.logical == static_cast<uint16_t>(table.after + 1) && rowStart >= 0 &&
           readByte(bytes_.memoryMap(), static_cast<uint32_t>(rowStart)) == kOpcodeJMP;
  }

  void followTable(const Table &table) {
    if (table.kind == TableKind::RtsWords) {
      followWords(table, 1);
      return;
    }
    const int32_t at = ownAt(table.logical, table.regs);
    const uint16_t site = static_cast<uint16_t>(table.after - 3);
    if (at < 0) {
      if (at == kNoBank) {
        addStop(StopCause::UnknownWindow, table.at, site, table.regs, table.logical,
                static_cast<int8_t>(table.logical >> 13), "the window of the table");
      } else {
        addStop(StopCause::UnstoredPointer, table.at, site, table.regs, table.logical, -1,
                "a table of words outside the image");
      }
      return;
    }
    if (isJumpRow(table)) {
      const int32_t rowStart = ownAt(table.after, table.regs);
      if (tablesSeen_.insert((static_cast<uint64_t>(static_cast<uint32_t>(rowStart)) << 32) | 3)
              .second) {
        followRow(table);
      }
      return;
    }
    Table t = table;
    t.lo = at;
    t.hi = at + 1;
    const bool fresh = tablesSeen_.count(wordsKey(t, 0)) == 0;
    if (!followWords(t, 0) && fresh) {
      addStop(StopCause::UnstoredPointer, table.at, site, table.regs, table.logical, -1,
              "no word of the table leads to code");
    }
  }

  const TraceInput &input_;
  ByteMap &bytes_;
  TraceResult &result_;
  std::unordered_set<uint16_t> externals_;
  std::unordered_set<int32_t> routineAt_;
  std::unordered_set<uint16_t> unknownAt_;
  std::unordered_set<uint64_t> warned_;
  std::array<std::unordered_set<uint64_t>, 6> stopsSeen_; ///< per StopCause: places reported
  std::unordered_map<StateKey, CallResult, StateKeyHash> memo_;
  std::unordered_set<StateKey, StateKeyHash> inProgress_;
  std::vector<Table> tables_;
  std::unordered_set<uint64_t> tablesSeen_;
  size_t tablesDone_ = 0;
  struct MprValues {
    int16_t value = kUnknown; ///< the bank every TAM found gave it
    bool several = false;     ///< TAMs gave it different or unknown banks
  };
  std::array<MprValues, 8> mprValues_{};
  std::vector<EntryPoint> interrupts_;
  std::vector<Table> pointers_; ///< JMP (abs): where the pointer is, with the path's registers
  std::unordered_set<uint64_t> pointersDone_;
  std::unordered_set<uint32_t> pointerFound_;
  std::unordered_map<uint32_t, StoredValues> stored_; ///< by physical address
  std::vector<Copy> copies_;
  std::vector<std::pair<int32_t, int32_t>> copyFound_;  ///< own code found through each copy
  std::vector<std::pair<uint16_t, uint16_t>> clobbers_; ///< logical ranges written, not known where
  std::vector<Origin> origins_;
  std::unordered_map<uint64_t, size_t> originIds_; ///< index + 1 in origins_ of each origin
  std::unordered_map<uint16_t, size_t> virtualVisits_;
  std::unordered_map<int32_t, Registers> joinedAt_; ///< what the states past the limit agree on
  bool interruptPhase_ = false;
  std::unordered_set<size_t> usedRoutineHints_;
  std::unordered_multimap<uint16_t, size_t> routineHintsAt_; ///< by logical address
  std::unordered_set<size_t> usedWindowHints_;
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
