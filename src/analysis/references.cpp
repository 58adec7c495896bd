#include "references.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "instruction.h"
#include "machine.h"

namespace tarvolex {

namespace {

constexpr const char *kKindNames[kReferenceKindCount] = {
    "abs", "zp", "imm_lo", "imm_hi", "imm_bank", "dw", "db_lo", "db_hi", "db_bank"};

// Whether an opcode writes A, X or Y (other than by the loads and transfers followed).
bool writesA(uint8_t op) {
  const uint8_t group = op >> 5, mode = op & 0x1F;
  const bool alu = group != 4 && group != 6 &&
                   (mode == 0x01 || mode == 0x05 || mode == 0x09 || mode == 0x0D || mode == 0x11 ||
                    mode == 0x12 || mode == 0x15 || mode == 0x19 || mode == 0x1D);
  return alu || op == 0x0A || op == 0x2A || op == 0x4A || op == 0x6A || op == 0x1A || op == 0x3A ||
         op == 0x68 || op == 0x62 || op == 0x43;
}
bool writesX(uint8_t op) {
  return op == 0xA6 || op == 0xAE || op == 0xB6 || op == 0xBE || op == 0xE8 || op == 0xCA ||
         op == 0xBA || op == 0xFA || op == 0x82;
}
bool writesY(uint8_t op) {
  return op == 0xA4 || op == 0xAC || op == 0xB4 || op == 0xBC || op == 0xC8 || op == 0x88 ||
         op == 0x7A || op == 0xC2;
}

// A register's value that came from one immediate byte.
struct Source {
  int32_t pos = -1; ///< image position of the immediate byte, -1: none
  int16_t value = kUnknown;
};

struct Store {
  uint16_t logical;
  Source from;
  bool paired = false; ///< half of a pair already
};

// Two immediate bytes that together hold an address.
struct Pair {
  uint32_t lo, hi;
  uint16_t value;
  std::array<int16_t, 8> mpr;
  int32_t storedAt = -1; ///< logical address of the low byte's store; -1 for a call
  int32_t callee = -1;   ///< own address of the routine called with them
  int8_t loReg = -1, hiReg = -1;
  Source bank;            ///< a bank number stored beside them
  uint8_t codeWindow = 0; ///< the window of the code that loads them
  bool bankNext = false;  ///< the bank stored to the byte after the pair's: a far pointer
};

struct Candidate {
  ReferenceKind kind;
  uint8_t bank;
  uint16_t logical;
  bool conflict = false;
};

struct Table {
  int32_t own; ///< own address of the first word
  std::array<int16_t, 8> mpr;
  int32_t pointer = -1; ///< where the halves read go, when they are stored side by side
};

// A value of A read from a table with an index (LDA table,X or table,Y).
struct TableRead {
  int32_t own = -1; ///< own address of the byte read at index 0
  uint16_t logical = 0;
};

} // namespace

const char *referenceKindName(ReferenceKind kind) { return kKindNames[static_cast<int>(kind)]; }

bool referenceFitsBytes(const Reference &r, const uint8_t *bytes, size_t size) {
  const bool word = r.kind == ReferenceKind::Abs || r.kind == ReferenceKind::Dw;
  if (r.at >= size || (word && r.at + 1 >= size)) {
    return false;
  }
  const uint8_t b = bytes[r.at];
  switch (r.kind) {
  case ReferenceKind::Abs:
  case ReferenceKind::Dw:
    return (b | (bytes[r.at + 1] << 8)) == r.logical;
  case ReferenceKind::Zp:
    return (r.logical & 0xFF00) == 0x2000 && b == (r.logical & 0xFF);
  case ReferenceKind::ImmLo:
  case ReferenceKind::DbLo:
    return b == (r.logical & 0xFF);
  case ReferenceKind::ImmHi:
  case ReferenceKind::DbHi:
    return b == (r.logical >> 8);
  case ReferenceKind::ImmBank:
  case ReferenceKind::DbBank:
    return b == r.bank;
  }
  return false;
}

struct ReferenceFinder::State {
  const ByteMap &bytes;
  std::array<int16_t, kPageCount> fileBank{}; ///< per physical page: its bank in the file, or -1

  // The instruction before, to know whether the next one follows it on one path.
  int32_t lastOwn = -1;
  uint32_t lastSize = 0;
  Source a, x, y;
  std::vector<Store> stores;                               ///< of the run of instructions so far
  int32_t runPair = -1;                                    ///< the pair the run stored last, or -1
  TableRead aTable;                                        ///< where A was read from, in this run
  std::vector<std::pair<uint16_t, TableRead>> tableStores; ///< of the run: (stored at, read)
  int storesSincePair = 0;
  uint8_t codeWindow = 0; ///< the window of the instruction observed
  std::vector<std::pair<int32_t, uint16_t>> indexedReads; ///< of the run: (own, operand)

  std::unordered_map<uint64_t, Candidate> operands; ///< by position << 4 | kind
  std::unordered_set<uint16_t> pointerUses;         ///< logical addresses read as pointers
  /// The bank a pointer's window held where the pointer was read with its value known, by
  /// pointer << 16 | value; kUseBanksDisagree where two paths had two banks.
  std::unordered_map<uint32_t, int16_t> useBanks;
  static constexpr int16_t kUseBanksDisagree = -2;
  std::vector<Pair> pairs;
  std::vector<Table> jumpTables;
  struct Unresolved {
    uint32_t at;
    uint16_t logical;
    std::array<int16_t, 8> mpr;
    bool zeroPage;
  };
  static constexpr size_t kUnresolvedLimit = 1u << 20;
  std::vector<Unresolved> unresolved; ///< operands whose window was not known
  std::vector<Table> wordTables;
  std::vector<std::pair<uint32_t, uint8_t>> banks; ///< immediate bytes mapped with TAM
  /// Per window, the banks any path had in it: where only one was ever seen, an operand of a
  /// path that does not know its window is taken to mean that one.
  std::array<std::bitset<256>, 8> windowBanks;
  std::array<int16_t, 8> onlyBank{};

  explicit State(const ByteMap &b) : bytes(b) {
    fileBank.fill(-1);
    onlyBank.fill(kUnknown); // known only once every path is through
    const std::vector<int> &own = b.ownPages();
    for (size_t i = 0; i < own.size(); ++i) {
      fileBank[static_cast<size_t>(own[i])] = static_cast<int16_t>(i);
    }
  }

  // The image position of an own address.
  uint32_t position(int32_t own) const {
    return (static_cast<uint32_t>(fileBank[static_cast<size_t>(own >> 13)]) << 13) |
           (static_cast<uint32_t>(own) & 0x1FFF);
  }

  // The bank an address points into under `mpr`: a file bank, RAM, the hardware page, or -1.
  int resolveBank(uint16_t logical, const std::array<int16_t, 8> &mpr) const {
    int16_t bank = mpr[logical >> 13];
    if (bank == kUnknown) {
      bank = onlyBank[logical >> 13];
    }
    if (bank == kUnknown) {
      return -1;
    }
    if (bank >= 0xF8 && bank <= 0xFB) {
      return bank;
    }
    if (bank == kHardwareBank) {
      return bank;
    }
    const int32_t own = bytes.canonical((static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFF));
    return own < 0 ? -1 : fileBank[static_cast<size_t>(own >> 13)];
  }

  void note(uint32_t at, ReferenceKind kind, int bank, uint16_t logical) {
    const uint64_t key = uint64_t{at} << 4 | static_cast<uint64_t>(kind);
    const auto [it, added] =
        operands.emplace(key, Candidate{kind, static_cast<uint8_t>(bank), logical});
    if (!added && (it->second.bank != bank || it->second.logical != logical)) {
      it->second.conflict = true;
    }
  }

  void operand(uint32_t at, uint16_t logical, const Registers &r, bool zeroPage) {
    if (zeroPage) {
      if (r.mpr[1] == kUnknown || (r.mpr[1] >= 0xF8 && r.mpr[1] <= 0xFB)) {
        note(at, ReferenceKind::Zp, r.mpr[1] == kUnknown ? kRamBank : r.mpr[1],
             static_cast<uint16_t>(0x2000 | logical));
      }
      return;
    }
    const int bank = resolveBank(logical, r.mpr);
    if (bank >= 0) {
      // The vectors are where the hardware reads them: a number, whatever the window.
      if (bank == fileBank[0] && logical >= 0xFFF6 && r.mpr[7] == 0) {
        return;
      }
      note(at, ReferenceKind::Abs, bank, logical);
    } else if (r.mpr[logical >> 13] == kUnknown && unresolved.size() < kUnresolvedLimit) {
      unresolved.push_back({at, logical, r.mpr, false});
    }
  }

  // A pointer read where the path knows its two bytes and the bank of the window they point
  // into: that bank is what the pointer means there, whatever it was where it was built.
  void pointerUse(uint8_t zp, const Registers &r) {
    const KnownByte *lo = knownByte(r, static_cast<uint16_t>(0x2000 | zp));
    const KnownByte *hi = knownByte(r, static_cast<uint16_t>(0x2000 | ((zp + 1) & 0xFF)));
    if (lo == nullptr || hi == nullptr || lo->value < 0 || hi->value < 0) {
      return;
    }
    const uint16_t value = static_cast<uint16_t>(lo->value | (hi->value << 8));
    if (r.mpr[value >> 13] == kUnknown) {
      return;
    }
    const int bank = resolveBank(value, r.mpr);
    if (bank < 0) {
      return;
    }
    const uint32_t key = uint32_t{0x2000u | zp} << 16 | value;
    const auto [it, added] = useBanks.emplace(key, static_cast<int16_t>(bank));
    if (!added && it->second != bank) {
      it->second = kUseBanksDisagree;
    }
  }

  void store(uint16_t logical, const Source &from, const Registers &r) {
    std::erase_if(stores, [logical](const Store &s) { return s.logical == logical; });
    if (from.pos < 0) {
      return;
    }
    for (Store &s : stores) {
      if (!s.paired && (s.logical + 1 == logical || s.logical == logical + 1)) {
        s.paired = true;
        const bool low = s.logical < logical;
        const Source &lo = low ? s.from : from;
        const Source &hi = low ? from : s.from;
        Pair p{static_cast<uint32_t>(lo.pos),
               static_cast<uint32_t>(hi.pos),
               static_cast<uint16_t>(lo.value | (hi.value << 8)),
               r.mpr,
               low ? s.logical : logical,
               -1,
               -1,
               -1,
               Source(),
               codeWindow};
        pairs.push_back(p);
        runPair = static_cast<int32_t>(pairs.size() - 1);
        storesSincePair = 0;
        stores.push_back(Store{logical, from, true});
        return;
      }
    }
    // A bank number stored just after the pair it belongs to.
    if (runPair >= 0 && storesSincePair++ < 2 && pairs[static_cast<size_t>(runPair)].bank.pos < 0) {
      Pair &pair = pairs[static_cast<size_t>(runPair)];
      pair.bank = from;
      pair.bankNext = from.pos >= 0 && pair.storedAt >= 0 && logical == pair.storedAt + 2;
    }
    stores.push_back(Store{logical, from, false});
    if (stores.size() > 16) {
      stores.erase(stores.begin());
    }
  }

  void observe(int32_t own, uint16_t logical, const Registers &r) {
    const Instruction ins =
        decodeInstruction(bytes.memoryMap(), static_cast<uint32_t>(own), logical);
    const uint32_t size = ins.row->size;
    if (own != lastOwn + static_cast<int32_t>(lastSize) || lastOwn < 0) {
      a = x = y = Source();
      stores.clear();
      indexedReads.clear();
      runPair = -1;
      aTable = TableRead();
      tableStores.clear();
    }
    lastOwn = own;
    lastSize = size;
    for (size_t w = 0; w < 8; ++w) {
      if (r.mpr[w] != kUnknown) {
        windowBanks[w].set(static_cast<size_t>(r.mpr[w]));
      }
    }
    // A source stays only while the register keeps its value.
    for (auto [src, value] : {std::pair<Source *, int16_t>{&a, r.a}, {&x, r.x}, {&y, r.y}}) {
      if (src->value != value || value == kUnknown) {
        *src = Source();
      }
    }
    const uint32_t at = position(own);
    const uint8_t op = ins.opcode;
    codeWindow = static_cast<uint8_t>(logical >> 13);
    const uint16_t word = static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
    switch (ins.row->type) {
    case 14: // abs
    case 15: // [abs]
    case 16: // abs,X
    case 17: // abs,Y
    case 21: // [abs,X]
      operand(at + 1, word, r, false);
      if (op == 0x6C) {
        pointerUses.insert(word);
      }
      if (op == 0x7C || ins.row->type == 16 || ins.row->type == 17) {
        const int32_t target = resolveOwn(word, r.mpr);
        if (target >= 0 && op == 0x7C) {
          jumpTables.push_back(Table{target, r.mpr});
        } else if (target >= 0) {
          for (const auto &[other, address] : indexedReads) {
            if (address + 1 == word || address == word + 1) {
              wordTables.push_back(Table{address < word ? other : target, r.mpr});
            }
          }
          indexedReads.emplace_back(target, word);
        }
      }
      break;
    case kModeImmediateAbsolute:
    case kModeImmediateAbsoluteX:
      operand(at + 2, static_cast<uint16_t>(ins.operands[1] | (ins.operands[2] << 8)), r, false);
      break;
    case kModeBlockTransfer:
      operand(at + 1, word, r, false);
      operand(at + 3, static_cast<uint16_t>(ins.operands[2] | (ins.operands[3] << 8)), r, false);
      break;
    case kModeImmediateZeroPage:
    case kModeImmediateZeroPageX:
      operand(at + 2, ins.operands[1], r, true);
      break;
    case 7:
    case 8:
    case 9:
    case kModeBitBranch:
      operand(at + 1, ins.operands[0], r, true);
      break;
    case 10:
    case 11:
    case 12:
      operand(at + 1, ins.operands[0], r, true);
      pointerUses.insert(static_cast<uint16_t>(0x2000 | ins.operands[0]));
      pointerUse(ins.operands[0], r);
      break;
    default:
      break;
    }
    switch (op) {
    case 0x85:
    case 0x8D:
      store(op == 0x85 ? 0x2000 | ins.operands[0] : word, a, r);
      break;
    case 0x86:
    case 0x8E:
      store(op == 0x86 ? 0x2000 | ins.operands[0] : word, x, r);
      break;
    case 0x84:
    case 0x8C:
      store(op == 0x84 ? 0x2000 | ins.operands[0] : word, y, r);
      break;
    case 0x64:
    case 0x9C:
      store(op == 0x64 ? 0x2000 | ins.operands[0] : word, Source(), r);
      break;
    case 0x99: // STA abs,Y and abs,X with a known index: the byte it lands on
    case 0x9D: {
      const int16_t index = op == 0x99 ? r.y : r.x;
      if (index != kUnknown) {
        store(static_cast<uint16_t>(word + index), a, r);
      }
      break;
    }
    case kOpcodeJSR: {
      const int32_t callee = resolveOwn(ins.target, r.mpr);
      const Source *regs[3] = {&a, &x, &y};
      // Which register holds which half is decided later, from the callee or the target.
      static constexpr int8_t kOrders[6][2] = {{1, 0}, {0, 1}, {1, 2}, {2, 1}, {0, 2}, {2, 0}};
      for (const auto &order : kOrders) {
        const Source &lo = *regs[order[0]];
        const Source &hi = *regs[order[1]];
        if (lo.pos >= 0 && hi.pos >= 0) {
          Pair p{static_cast<uint32_t>(lo.pos),
                 static_cast<uint32_t>(hi.pos),
                 static_cast<uint16_t>(lo.value | (hi.value << 8)),
                 r.mpr,
                 -1,
                 callee,
                 order[0],
                 order[1],
                 Source(),
                 codeWindow};
          pairs.push_back(p);
        }
      }
      break;
    }
    case kOpcodeTAM:
      if (a.pos >= 0 && std::has_single_bit(ins.operands[0])) {
        banks.emplace_back(static_cast<uint32_t>(a.pos), static_cast<uint8_t>(a.value));
      }
      break;
    default:
      break;
    }
    // Halves of a table's words stored side by side: a table of pointers, when the two bytes
    // they go to are read as one.
    if ((op == 0x85 || op == 0x8D) && aTable.own >= 0) {
      const uint16_t to = op == 0x85 ? static_cast<uint16_t>(0x2000 | ins.operands[0]) : word;
      for (const auto &[stored, read] : tableStores) {
        if (stored + 1 == to && read.logical + 1 == aTable.logical) {
          wordTables.push_back(Table{read.own, r.mpr, stored});
        }
      }
      tableStores.emplace_back(to, aTable);
    }
    if (op == 0xBD || op == 0xB9) {
      aTable = TableRead{resolveOwn(word, r.mpr), word};
    } else if (writesA(op) || op == 0xA9 || op == 0x8A || op == 0x98 || op == 0x22 || op == 0x42) {
      aTable = TableRead();
    }
    // What the instruction leaves in the registers, for the next one.
    const Source imm{static_cast<int32_t>(at + 1), ins.operands[0]};
    switch (op) {
    case 0xA9:
      a = imm;
      break;
    case 0xA2:
      x = imm;
      break;
    case 0xA0:
      y = imm;
      break;
    case 0xAA:
      x = a;
      break;
    case 0x8A:
      a = x;
      break;
    case 0xA8:
      y = a;
      break;
    case 0x98:
      a = y;
      break;
    case 0x22:
      std::swap(a, x);
      break;
    case 0x42:
      std::swap(a, y);
      break;
    case 0x02:
      std::swap(x, y);
      break;
    default:
      if (writesA(op)) {
        a = Source();
      }
      if (writesX(op)) {
        x = Source();
      }
      if (writesY(op)) {
        y = Source();
      }
      break;
    }
    if (ins.branch != BranchKind::None || ins.isReturn || op == 0x6C || op == 0x7C) {
      lastOwn = -1;
    }
  }

  int32_t resolveOwn(uint16_t logical, const std::array<int16_t, 8> &mpr) const {
    int16_t bank = mpr[logical >> 13];
    if (bank == kUnknown) {
      bank = onlyBank[logical >> 13];
    }
    if (bank == kUnknown) {
      return -1;
    }
    return bytes.canonical((static_cast<uint32_t>(bank) << 13) | (logical & 0x1FFF));
  }
};

ReferenceFinder::ReferenceFinder(const ByteMap &bytes) : state_(std::make_unique<State>(bytes)) {}
ReferenceFinder::~ReferenceFinder() = default;

std::function<void(int32_t, uint16_t, const Registers &)> ReferenceFinder::observer() {
  State *s = state_.get();
  return [s](int32_t own, uint16_t logical, const Registers &r) { s->observe(own, logical, r); };
}

namespace {

// Which of A (0), X (1), Y (2) a routine keeps as the low and the high byte of a pointer: it
// stores them to two bytes that are read as a pointer, before its first branch. {-1, -1}: none.
std::pair<int8_t, int8_t> pointerArguments(const ByteMap &bytes, int32_t own,
                                           const std::unordered_set<uint16_t> &pointerUses) {
  int8_t held[3] = {0, 1, 2}; // what each register holds: an argument, or -1
  std::unordered_map<uint16_t, int8_t> stored;
  for (int n = 0; n < 24 && own >= 0; ++n) {
    if (bytes.kind(own) != ByteKind::CodeStart) {
      break;
    }
    const Instruction ins = decodeInstruction(bytes.memoryMap(), static_cast<uint32_t>(own), 0);
    const uint8_t op = ins.opcode;
    const uint16_t word = static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
    const uint16_t zp = static_cast<uint16_t>(0x2000 | ins.operands[0]);
    switch (op) {
    case 0x85:
      stored[zp] = held[0];
      break;
    case 0x86:
      stored[zp] = held[1];
      break;
    case 0x84:
      stored[zp] = held[2];
      break;
    case 0x8D:
      stored[word] = held[0];
      break;
    case 0x8E:
      stored[word] = held[1];
      break;
    case 0x8C:
      stored[word] = held[2];
      break;
    case 0xAA:
      held[1] = held[0];
      break;
    case 0x8A:
      held[0] = held[1];
      break;
    case 0xA8:
      held[2] = held[0];
      break;
    case 0x98:
      held[0] = held[2];
      break;
    case 0x22:
      std::swap(held[0], held[1]);
      break;
    case 0x42:
      std::swap(held[0], held[2]);
      break;
    case 0x02:
      std::swap(held[1], held[2]);
      break;
    case 0x48:
    case 0x68:
    case 0xDA:
    case 0xFA:
    case 0x5A:
    case 0x7A:
    case 0x08:
    case 0x28:
    case 0x18:
    case 0x38:
    case 0x78:
    case 0x58:
    case 0xEA:
    case 0xD8:
    case 0xF8:
      break;
    default:
      // Anything else that writes a register loses what it held.
      if (op == 0xA9 || op == 0xA5 || op == 0xAD || op == 0xB5 || op == 0xBD || op == 0xB9 ||
          op == 0xB1 || op == 0xB2 || op == 0x62 || (op & 0x1F) == 0x09 || (op & 0x1F) == 0x1A) {
        held[0] = -1;
      }
      if (op == 0xA2 || op == 0xA6 || op == 0xAE || op == 0xE8 || op == 0xCA || op == 0x82) {
        held[1] = -1;
      }
      if (op == 0xA0 || op == 0xA4 || op == 0xAC || op == 0xC8 || op == 0x88 || op == 0xC2) {
        held[2] = -1;
      }
      break;
    }
    if (ins.branch != BranchKind::None || ins.isReturn || op == 0x6C || op == 0x7C) {
      break;
    }
    own += ins.row->size;
  }
  for (const auto &[logical, reg] : stored) {
    if (reg < 0 || pointerUses.count(logical) == 0) {
      continue;
    }
    const auto hi = stored.find(static_cast<uint16_t>(logical + 1));
    if (hi != stored.end() && hi->second >= 0 && hi->second != reg) {
      return {reg, hi->second};
    }
  }
  return {-1, -1};
}

} // namespace

std::vector<Reference> ReferenceFinder::finish(const TraceResult &trace, const MapLayout &layout) {
  State &s = *state_;
  // The operands seen with their window unknown, now that every path's banks are known.
  for (size_t w = 0; w < 8; ++w) {
    s.onlyBank[w] = kUnknown;
    if (s.windowBanks[w].count() == 1) {
      for (size_t b = 0; b < 256; ++b) {
        if (s.windowBanks[w].test(b)) {
          s.onlyBank[w] = static_cast<int16_t>(b);
        }
      }
    }
  }
  // Taken out first: an operand still not resolved goes back into the list it is read from.
  const auto unresolved = std::move(s.unresolved);
  s.unresolved.clear();
  for (const auto &[at, logical, mpr, zeroPage] : unresolved) {
    Registers r;
    r.mpr = mpr;
    s.operand(at, logical, r, zeroPage);
  }
  const ByteMap &bytes = s.bytes;
  // What counts as a place a pointer may point at: routines, labels, instructions and the
  // starts of the data stretches.
  std::unordered_set<int32_t> places;
  std::unordered_map<uint16_t, std::vector<int32_t>> placesByLogical;
  for (const Routine &r : trace.routines) {
    places.insert(r.physical);
    placesByLogical[r.logical].push_back(r.physical);
  }
  for (const LabelEntry &l : layout.labels) {
    if (l.physical >= 0) {
      const int32_t own = bytes.canonical(static_cast<uint32_t>(l.physical));
      if (own >= 0) {
        places.insert(own);
        auto &list = placesByLogical[l.logical];
        if (std::find(list.begin(), list.end(), own) == list.end()) {
          list.push_back(own);
        }
      }
    }
  }
  for (const Section &sec : layout.sections) {
    if (sec.type != code) {
      const int32_t own =
          bytes.canonical(static_cast<uint32_t>(sectionPhysicalAddress(sec.bank, sec.org)));
      if (own >= 0) {
        places.insert(own);
      }
    }
  }
  const auto isPlace = [&](int32_t own) {
    return own >= 0 && (places.count(own) != 0 || bytes.kind(own) == ByteKind::CodeStart);
  };

  // Immediate pairs with their evidence.
  std::unordered_map<int32_t, std::pair<int8_t, int8_t>> arguments;
  std::unordered_set<uint32_t> pairedCall; // low bytes of calls already settled
  // The pairs stored first: a byte that is half of a pointer stored is no half of the
  // registers a call is made with after it.
  std::unordered_set<uint32_t> storedHalves;
  std::vector<const Pair *> pairOrder;
  pairOrder.reserve(s.pairs.size());
  for (const Pair &p : s.pairs) {
    pairOrder.push_back(&p);
  }
  std::stable_partition(pairOrder.begin(), pairOrder.end(),
                        [](const Pair *p) { return p->storedAt >= 0; });
  for (const Pair *stored : pairOrder) {
    const Pair &p = *stored;
    int bank = s.resolveBank(p.value, p.mpr);
    // A bank number stored beside a pointer into a data window says which bank it means,
    // whatever the window holds now: the code it is handed to maps that bank.
    const uint8_t window = static_cast<uint8_t>(p.value >> 13);
    const bool dataWindow = window >= 2 && window <= 6 && window != p.codeWindow;
    if ((bank < 0 || (dataWindow && p.bankNext)) && p.bank.pos >= 0) {
      const int32_t own =
          bytes.canonical((static_cast<uint32_t>(p.bank.value) << 13) | (p.value & 0x1FFFu));
      if (own >= 0 && s.fileBank[static_cast<size_t>(own >> 13)] == p.bank.value) {
        bank = p.bank.value;
      }
    }
    // Where the pointer is read, the window's bank there decides; two banks there, neither.
    if (p.storedAt >= 0) {
      const auto use = s.useBanks.find(static_cast<uint32_t>(p.storedAt) << 16 | p.value);
      if (use != s.useBanks.end()) {
        if (use->second == State::kUseBanksDisagree) {
          continue;
        }
        bank = use->second;
      }
    }
    if (bank < 0 || bank == kHardwareBank) {
      continue;
    }
    const bool own = bank < 0xF8;
    const int32_t target =
        own ? (bytes.ownPages()[static_cast<size_t>(bank)] << 13) | (p.value & 0x1FFF) : -1;
    // A window's first byte is also a round number ($4000, $e000): only its use says more.
    bool evidence = own && isPlace(target) && (p.value & 0x1FFF) != 0;
    // Low, high and a bank of the image stored side by side, into a data window: a far pointer.
    evidence = evidence || (own && p.bankNext && dataWindow && bank == p.bank.value &&
                            (p.value & 0x1FFF) != 0);
    if (p.storedAt >= 0) {
      evidence = evidence || s.pointerUses.count(static_cast<uint16_t>(p.storedAt)) != 0;
    } else {
      if (pairedCall.count(p.lo) != 0 || pairedCall.count(p.hi) != 0 ||
          storedHalves.count(p.lo) != 0 || storedHalves.count(p.hi) != 0) {
        continue;
      }
      auto it = arguments.find(p.callee);
      if (it == arguments.end() && p.callee >= 0) {
        it = arguments.emplace(p.callee, pointerArguments(bytes, p.callee, s.pointerUses)).first;
      }
      if (it != arguments.end() && it->second.first >= 0) {
        // The callee says which register is which half: only that order counts.
        if (it->second != std::make_pair(p.loReg, p.hiReg)) {
          continue;
        }
        evidence = true;
      }
      if (!evidence) {
        continue;
      }
      pairedCall.insert(p.lo);
      pairedCall.insert(p.hi);
    }
    if (!evidence || (!own && p.storedAt < 0)) {
      continue;
    }
    s.note(p.lo, ReferenceKind::ImmLo, bank, p.value);
    s.note(p.hi, ReferenceKind::ImmHi, bank, p.value);
    if (p.storedAt >= 0) {
      storedHalves.insert(p.lo);
      storedHalves.insert(p.hi);
    }
    if (p.bank.pos >= 0 && own && p.bank.value == bank) {
      s.note(static_cast<uint32_t>(p.bank.pos), ReferenceKind::ImmBank, bank, p.value);
    }
  }
  for (const auto &[at, bank] : s.banks) {
    const int32_t own = bytes.canonical(uint32_t{bank} << 13);
    if (own >= 0 && s.fileBank[static_cast<size_t>(own >> 13)] == bank) {
      // The address of the bank's first byte where it is listed.
      uint16_t listed = 0x4000;
      for (const BankFigures &b : layout.banks) {
        if (b.page == bank) {
          listed = b.org;
        }
      }
      s.note(at, ReferenceKind::ImmBank, bank, listed);
    }
  }

  // What the proven operands point at counts as a place too: a table of pointers to texts.
  for (const auto &[key, c] : s.operands) {
    if (!c.conflict && c.bank < bytes.ownPages().size() &&
        (c.kind == ReferenceKind::Abs || c.kind == ReferenceKind::ImmLo)) {
      places.insert((bytes.ownPages()[c.bank] << 13) | (c.logical & 0x1FFF));
    }
  }

  // Words: the vectors, jump tables, tables read as pointers, runs that point at routines.
  // Which image positions hold a word already, one flag per byte: the runs below ask it of
  // every data byte.
  std::vector<bool> wordAt(bytes.ownPages().size() << 13);
  const auto addWord = [&](int32_t own, const std::array<int16_t, 8> &mpr) {
    const uint16_t value =
        static_cast<uint16_t>(readByte(bytes.memoryMap(), static_cast<uint64_t>(own)) |
                              (readByte(bytes.memoryMap(), static_cast<uint64_t>(own) + 1) << 8));
    const int bank = s.resolveBank(value, mpr);
    if (bank < 0 || bank >= 0xF8) {
      return false;
    }
    s.note(s.position(own), ReferenceKind::Dw, bank, value);
    if (const uint32_t at = s.position(own); at < wordAt.size()) {
      wordAt[at] = true;
    }
    return true;
  };
  for (const int page : bytes.ownPages()) {
    for (int32_t o = 0; o + 1 < 0x2000; o += 2) {
      const int32_t own = (page << 13) | o;
      if (bytes.source(own) == ByteSource::Vector && bytes.source(own + 1) == ByteSource::Vector) {
        std::array<int16_t, 8> mpr;
        mpr.fill(kUnknown);
        mpr[7] = 0;
        addWord(own, mpr);
      }
    }
  }
  // A jump table's words: those the tracer followed, or else (a table it did not follow, its
  // index being known) each word up to the first that points at no instruction found.
  for (const Table &t : s.jumpTables) {
    for (int32_t own = t.own; own >= 0 && (own & 0x1FFF) < 0x1FFF && own < t.own + 512; own += 2) {
      const bool followed = bytes.source(own) == ByteSource::JumpTable;
      if (bytes.kind(own) == ByteKind::CodeStart || bytes.kind(own) == ByteKind::Operand ||
          bytes.kind(own + 1) == ByteKind::CodeStart || bytes.kind(own + 1) == ByteKind::Operand) {
        break;
      }
      const uint16_t value =
          static_cast<uint16_t>(readByte(bytes.memoryMap(), static_cast<uint64_t>(own)) |
                                (readByte(bytes.memoryMap(), static_cast<uint64_t>(own) + 1) << 8));
      const int32_t target = s.resolveOwn(value, t.mpr);
      if ((!followed && (target < 0 || bytes.kind(target) != ByteKind::CodeStart)) ||
          !addWord(own, t.mpr)) {
        break;
      }
    }
  }
  for (const Table &t : s.wordTables) {
    int firstWindow = -1;
    for (int32_t own = t.own; (own & 0x1FFF) < 0x1FFF && own < t.own + 512; own += 2) {
      if (bytes.kind(own) == ByteKind::CodeStart || bytes.kind(own + 1) == ByteKind::CodeStart) {
        break;
      }
      const uint16_t value =
          static_cast<uint16_t>(readByte(bytes.memoryMap(), static_cast<uint64_t>(own)) |
                                (readByte(bytes.memoryMap(), static_cast<uint64_t>(own) + 1) << 8));
      // Read as pointers into one window: each word that points into it. Otherwise each must
      // point at a place.
      const bool pointers =
          t.pointer >= 0 && s.pointerUses.count(static_cast<uint16_t>(t.pointer)) != 0;
      const int32_t target = s.resolveOwn(value, t.mpr);
      if (pointers && own == t.own) {
        firstWindow = value >> 13;
      }
      const bool fits = pointers
                            ? target >= 0 && (value >> 13) == firstWindow &&
                                  (value & 0x1FFF) != 0 && bytes.kind(target) != ByteKind::Operand
                            : isPlace(target);
      if (!fits || !addWord(own, t.mpr)) {
        break;
      }
    }
  }
  // Runs of words in data that each name one routine or label: at least three, one window.
  // The one place each logical address names, or -1 where it names none or several.
  std::vector<int32_t> onlyPlace(0x10000, -1);
  for (const auto &[logical, list] : placesByLogical) {
    if (list.size() == 1) {
      onlyPlace[logical] = list.front();
    }
  }
  std::vector<int32_t> targets;
  for (const int page : bytes.ownPages()) {
    const uint8_t *b = bytes.memoryMap()->page[page].base; // an own page: all its bytes
    // Most words of data name no place: that is asked first, of the bytes alone.
    const auto place = [&](int32_t o, int &window) {
      const uint16_t value = static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
      const int32_t only = onlyPlace[value];
      if (only < 0) {
        return -1;
      }
      const int32_t at = (page << 13) | o;
      const ByteKind k0 = bytes.kind(at), k1 = bytes.kind(at + 1);
      if (k0 == ByteKind::CodeStart || k0 == ByteKind::Operand || k1 == ByteKind::CodeStart ||
          k1 == ByteKind::Operand || wordAt[s.position(at)]) {
        return -1;
      }
      if (window >= 0 && window != value >> 13) {
        return -1;
      }
      window = value >> 13;
      return only;
    };
    const int32_t *only = onlyPlace.data();
    for (int32_t o = 0; o + 1 < 0x2000;) {
      {
        const uint8_t *bytesOfPage = b; // a copy the loop may keep in a register
        int32_t next = o;
        while (next + 1 < 0x2000 && only[bytesOfPage[next] | (bytesOfPage[next + 1] << 8)] < 0) {
          ++next;
        }
        o = next;
      }
      if (o + 1 >= 0x2000) {
        break;
      }
      int window = -1;
      int32_t end = o;
      targets.clear();
      while (end + 1 < 0x2000) {
        const int32_t t = place(end, window);
        if (t < 0) {
          break;
        }
        targets.push_back(t);
        end += 2;
      }
      if (targets.size() >= 3) {
        for (size_t i = 0; i < targets.size(); ++i) {
          const int32_t off = o + 2 * static_cast<int32_t>(i);
          const uint16_t value = static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
          s.note(s.position((page << 13) | off), ReferenceKind::Dw,
                 s.fileBank[static_cast<size_t>(targets[i] >> 13)], value);
        }
        o = end;
      } else {
        ++o;
      }
    }
  }

  // One reference per position: where two claim a byte, neither is proven.
  std::vector<Reference> found;
  for (const auto &[key, c] : s.operands) {
    if (!c.conflict) {
      found.push_back(Reference{static_cast<uint32_t>(key >> 4), c.kind, c.bank, c.logical});
    }
  }
  std::sort(found.begin(), found.end(), [](const Reference &l, const Reference &r) {
    return l.at != r.at ? l.at < r.at : l.kind < r.kind;
  });
  std::vector<Reference> refs;
  for (size_t i = 0; i < found.size();) {
    size_t j = i + 1;
    while (j < found.size() && found[j].at == found[i].at) {
      ++j;
    }
    if (j == i + 1) {
      refs.push_back(found[i]);
    }
    i = j;
  }
  return refs;
}

std::map<uint32_t, std::vector<uint32_t>> referrersByTarget(const std::vector<Reference> &refs) {
  std::map<uint32_t, std::vector<uint32_t>> out;
  for (const Reference &r : refs) {
    if (r.bank < 0xF8 && r.kind != ReferenceKind::ImmBank && r.kind != ReferenceKind::DbBank) {
      out[targetPosition(r)].push_back(r.at);
    }
  }
  return out;
}

std::string referencesText(const std::vector<Reference> &refs, const std::string &image,
                           const std::vector<uint16_t> &listedAt) {
  std::string text = "; references of " + image +
                     " found by tarvolex-map\n"
                     "; WHERE KIND TARGET: the byte at WHERE holds the address TARGET (its part\n"
                     "; KIND); both are bank:address in hexadecimal\n";
  // "bb:aaaa kind bb:aaaa" a line, put together by hand: formatting each line costs more than
  // finding the references.
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto hex = [&text](unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      text += kDigits[(value >> shift) & 15];
    }
  };
  text.reserve(text.size() + refs.size() * 24);
  for (const Reference &r : refs) {
    const uint32_t bank = r.at >> 13;
    const uint16_t base = bank < listedAt.size() ? listedAt[bank] : 0;
    int bankDigits = 2;
    while (bankDigits < 8 && (bank >> (4 * bankDigits)) != 0) {
      ++bankDigits;
    }
    hex(bank, bankDigits);
    text += ':';
    hex((base & 0xE000u) | (r.at & 0x1FFFu), 4);
    text += ' ';
    text += referenceKindName(r.kind);
    text += ' ';
    hex(r.bank, 2);
    text += ':';
    hex(r.logical, 4);
    text += '\n';
  }
  return text;
}

namespace {

constexpr std::string_view kKindViews[kReferenceKindCount] = {
    "abs", "zp", "imm_lo", "imm_hi", "imm_bank", "dw", "db_lo", "db_hi", "db_bank"};

constexpr std::array<int8_t, 256> makeHexDigits() {
  std::array<int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[static_cast<size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                                     : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                     : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                                            : int8_t{-1};
  }
  return digits;
}
constexpr std::array<int8_t, 256> kHexDigits = makeHexDigits();

inline int hexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// bank:address, 1-2 and 1-4 hexadecimal digits.
bool parseAddress(std::string_view word, unsigned *bank, unsigned *logical) {
  if (word.size() == 7 && word[2] == ':') { // bb:aaaa, as the map writes it
    int d[6] = {hexDigit(word[0]), hexDigit(word[1]), hexDigit(word[3]),
                hexDigit(word[4]), hexDigit(word[5]), hexDigit(word[6])};
    if ((d[0] | d[1] | d[2] | d[3] | d[4] | d[5]) >= 0) {
      *bank = static_cast<unsigned>(d[0] << 4 | d[1]);
      *logical = static_cast<unsigned>(d[2] << 12 | d[3] << 8 | d[4] << 4 | d[5]);
      return true;
    }
    return false;
  }
  const size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || word.size() - colon - 1 < 1 ||
      word.size() - colon - 1 > 4) {
    return false;
  }
  unsigned parts[2] = {0, 0};
  for (size_t i = 0; i < word.size(); ++i) {
    if (i == colon) {
      continue;
    }
    const int d = hexDigit(word[i]);
    if (d < 0) {
      return false;
    }
    unsigned &part = parts[i < colon ? 0 : 1];
    part = part << 4 | static_cast<unsigned>(d);
  }
  *bank = parts[0];
  *logical = parts[1];
  return true;
}

} // namespace

bool findSharedBytes(const std::vector<Reference> &refs, const std::vector<int> &lines,
                     int *lineNumber, std::string *error) {
  for (size_t i = 1; i < refs.size(); ++i) {
    const Reference &previous = refs[i - 1];
    const uint32_t size =
        previous.kind == ReferenceKind::Abs || previous.kind == ReferenceKind::Dw ? 2 : 1;
    if (previous.at + size > refs[i].at) {
      *lineNumber = std::max(lines[i], lines[i - 1]);
      *error = "this byte has a reference already, on line " +
               std::to_string(std::min(lines[i], lines[i - 1]));
      return false;
    }
  }
  return true;
}

bool parseReferences(std::string_view text, uint32_t banks, std::vector<Reference> *refs,
                     std::vector<int> *lines, int *lineNumber, std::string *error, int firstLine) {
  std::vector<std::pair<Reference, int>> out;
  out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const std::string_view all(text);
  size_t start = 0;
  int number = firstLine - 1;
  bool sorted = true;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) {
      end = all.size();
    }
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    ++number;
    if (const size_t comment = line.find(';'); comment != std::string_view::npos) {
      line = line.substr(0, comment);
    }
    std::string_view words[4];
    size_t count = 0;
    size_t i = 0;
    // The form the map writes, "bb:aaaa kind bb:aaaa", without looking at each character twice.
    if (line.size() >= 17 && line[2] == ':' && line[7] == ' ') {
      const size_t space = line.find(' ', 8);
      if (space != std::string_view::npos && space + 8 == line.size() && line[space + 3] == ':') {
        words[0] = line.substr(0, 7);
        words[1] = line.substr(8, space - 8);
        words[2] = line.substr(space + 1);
        count = 3;
        i = line.size();
      }
    }
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
        ++i;
      }
      const size_t from = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        ++i;
      }
      if (i > from) {
        if (count < 4) {
          words[count] = line.substr(from, i - from);
        }
        ++count;
      }
    }
    if (count == 0) {
      continue;
    }
    const auto fail = [&](const std::string &why) {
      *lineNumber = number;
      *error = why;
      return false;
    };
    // A word of the line between quotes, then the reason (built in steps: g++ 12 warns wrongly
    // about "'" + string).
    const auto quoted = [](std::string_view word, const char *why) {
      std::string said(1, '\'');
      said.append(word);
      said += why;
      return said;
    };
    if (count != 3) {
      return fail("expected WHERE KIND TARGET, three words");
    }
    unsigned bank = 0, logical = 0;
    if (!parseAddress(words[0], &bank, &logical)) {
      return fail(quoted(words[0], "' is not bank:address in hexadecimal"));
    }
    if (bank >= banks) {
      char why[80];
      std::snprintf(why, sizeof why, "bank %02x is not in the image: it has banks 00 to %02x", bank,
                    banks - 1);
      return fail(why);
    }
    Reference r;
    r.at = (bank << 13) | (logical & 0x1FFF);
    int kind = 0;
    while (kind < kReferenceKindCount && words[1] != kKindViews[kind]) {
      ++kind;
    }
    if (kind == kReferenceKindCount) {
      return fail(quoted(words[1],
                         "' is no kind: abs, zp, imm_lo, imm_hi, imm_bank, dw, db_lo, db_hi, "
                         "db_bank"));
    }
    r.kind = static_cast<ReferenceKind>(kind);
    if (!parseAddress(words[2], &bank, &logical)) {
      return fail(quoted(words[2], "' is not bank:address in hexadecimal"));
    }
    if (!imageBank(bank, banks) && !(bank >= 0xF8 && bank <= 0xFB) && bank != kHardwareBank) {
      char why[96];
      std::snprintf(why, sizeof why,
                    "target bank %02x is none of the image's (00 to %02x), RAM (f8) or the "
                    "hardware (ff)",
                    bank, banks - 1);
      return fail(why);
    }
    if ((r.kind == ReferenceKind::ImmBank || r.kind == ReferenceKind::DbBank) &&
        !imageBank(bank, banks)) {
      return fail("a bank number must name a bank of the image");
    }
    r.bank = static_cast<uint8_t>(bank);
    r.logical = static_cast<uint16_t>(logical);
    if (r.kind == ReferenceKind::Zp && (r.logical & 0xFF00) != 0x2000) {
      return fail("a zero-page target lies at 2000-20ff");
    }
    const uint32_t size = r.kind == ReferenceKind::Abs || r.kind == ReferenceKind::Dw ? 2 : 1;
    if ((r.at & 0x1FFF) + size > 0x2000) {
      return fail("a word cannot run past the end of its bank");
    }
    sorted = sorted && (out.empty() || out.back().first.at < r.at);
    out.emplace_back(r, number);
  }
  if (!sorted) {
    std::stable_sort(out.begin(), out.end(),
                     [](const auto &l, const auto &r) { return l.first.at < r.first.at; });
  }
  // Two lines for one byte: the later line is the bad one.
  for (size_t i = 1; i < out.size(); ++i) {
    const auto &[previous, previousLine] = out[i - 1];
    const auto &[r, line] = out[i];
    const uint32_t size =
        previous.kind == ReferenceKind::Abs || previous.kind == ReferenceKind::Dw ? 2 : 1;
    if (previous.at + size > r.at) {
      *lineNumber = std::max(line, previousLine);
      *error = "this byte has a reference already, on line " +
               std::to_string(std::min(line, previousLine));
      return false;
    }
  }
  refs->reserve(refs->size() + out.size());
  for (const auto &[r, n] : out) {
    refs->push_back(r);
    if (lines != nullptr) {
      lines->push_back(n);
    }
  }
  return true;
}

} // namespace tarvolex
