#include "decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "message.h"

namespace tarvolex {

namespace {

constexpr uint8_t kRTI = 0x40;
constexpr uint8_t kRTS = 0x60;
constexpr uint8_t kJSR = 0x20;
constexpr uint8_t kJMP = 0x4C;
constexpr uint8_t kTAM = 0x53;
constexpr uint8_t kTMA = 0x43;
constexpr uint16_t kWindowMask = 0xE000; // the 8 KiB window of a logical address
constexpr uint16_t kOffsetMask = 0x1FFF; // the offset inside it

constexpr std::array<BranchKind, 256> makeBranchKinds() {
  std::array<BranchKind, 256> kinds{};
  for (int op = 0; op < 256; ++op) {
    kinds[op] = (op & 0x0F) == 0x0F ? BranchKind::Relative : BranchKind::None;
  }
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x90, 0xB0, 0xD0, 0xF0, 0x44}) {
    kinds[op] = BranchKind::Relative;
  }
  kinds[kJSR] = BranchKind::Absolute;
  kinds[kJMP] = BranchKind::Absolute;
  return kinds;
}
constexpr std::array<BranchKind, 256> kBranchKinds = makeBranchKinds();

// BBR/BBS test a zero-page byte before branching: their displacement is the second operand.
constexpr bool isBitBranch(uint8_t opcode) { return (opcode & 0x0F) == 0x0F; }

// Modes whose first operand byte stands alone (immediate or zero page) before 16-bit values.
constexpr bool firstOperandAlone(uint8_t mode) {
  return mode == kModeImmediateZeroPage || mode == kModeImmediateZeroPageX ||
         mode == kModeImmediateAbsolute || mode == kModeImmediateAbsoluteX ||
         mode == kModeZeroPageAbsolute || mode == kModeBitBranch;
}

// TAM/TMA show the mapping register their one-bit mask selects; no bit shows as 8.
uint8_t lowestSetBit(uint8_t mask) {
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
constexpr int kNarrowHoles = 2;                   // the operands of nearly every instruction
constexpr uint8_t kSpareHole = kPlanText - 2;     // where unused pairs go, past every line's text
constexpr uint8_t kOpcodeValue = 0;               // a pair showing the opcode byte
constexpr uint8_t kFirstOperandValue = 1;         // a pair showing operand byte k: 1 + k
constexpr uint8_t kRegisterValue = 8;             // a pair showing TAM/TMA's register
constexpr size_t kValues = 16;

struct alignas(64) LinePlan {
  char text[kPlanText] = {};
  uint8_t length = 0;        ///< a branch or jump: up to its target; otherwise the whole line
  uint8_t at[kHoles] = {};   ///< where each pair of digits goes
  uint8_t from[kHoles] = {}; ///< the value it shows (see kOpcodeValue and after)
  uint8_t size = 1;          ///< instruction length
  BranchKind branch = BranchKind::None;
  uint8_t displacementAt = 0; ///< byte of a relative branch (from the opcode) with its displacement
  bool isReturn = false;     ///< RTI or RTS
  bool plain = false;        ///< false: the formats hold more than "%02x"; written with snprintf
  bool wide = false;         ///< more than kNarrowHoles pairs
  bool showsRegister = false; ///< a pair shows kRegisterValue (TAM, TMA)
  bool simple = false;       ///< plain, no branch or jump, every pair shows a byte as it is
};

// Adds one format to the plan: literal text around one "%02x", showing value `from`.
bool addFormat(LinePlan &plan, int &holes, const char *format, uint8_t from) {
  bool converted = false;
  for (const char *c = format; *c != '\0'; ++c) {
    if (plan.length + size_t{2} > kSpareHole || holes == kHoles) {
      return false;
    }
    if (*c != '%') {
      plan.text[plan.length++] = *c;
    } else if (!converted && std::strncmp(c, "%02x", 4) == 0) {
      plan.at[holes] = plan.length;
      plan.from[holes] = from;
      plan.text[plan.length++] = '0';
      plan.text[plan.length++] = '0';
      converted = true;
      c += 3;
    } else {
      return false;
    }
  }
  holes += 1;
  return converted;
}

LinePlan makePlan(uint8_t opcode) {
  const Opcode &row = pce_opcode[opcode];
  LinePlan plan;
  plan.size = row.size;
  plan.branch = kBranchKinds[opcode];
  plan.displacementAt = isBitBranch(opcode) ? 2 : 1;
  plan.isReturn = opcode == kRTI || opcode == kRTS;
  std::memset(plan.text, ' ', 18);
  std::memcpy(plan.text + 10, row.name, 4);
  plan.length = 18;
  for (int k = 0; k < kHoles; ++k) {
    plan.at[k] = kSpareHole;
  }

  // 16-bit operands are stored low byte first and shown high byte first: the byte shown at
  // operand position j is the stored byte order[j].
  uint8_t order[6] = {0, 1, 2, 3, 4, 5};
  if (row.size > 2) {
    for (int j = firstOperandAlone(row.type) ? 1 : 0; j < row.size - 2; j += 2) {
      std::swap(order[j], order[j + 1]);
    }
  }

  int holes = 0;
  bool plain = true;
  if (plan.branch != BranchKind::None) {
    if (row.type == kModeBitBranch) {
      plain = addFormat(plan, holes, pce_opstring[kModeBitBranch][0],
                        static_cast<uint8_t>(kFirstOperandValue + order[0]));
    }
  } else if (row.type == kModeAccumulator) {
    plan.text[plan.length++] = 'A';
  } else {
    const char *const *formats = pce_opstring[row.type];
    for (int k = 0; plain && k < kFormatsPerMode && formats[k] != nullptr; ++k) {
      auto from = static_cast<uint8_t>(kFirstOperandValue + order[k]);
      if (k == 0 && row.type == kModeUndefined) {
        from = kOpcodeValue;
      } else if (k == 0 && (opcode == kTAM || opcode == kTMA)) {
        from = kRegisterValue;
      }
      plain = addFormat(plan, holes, formats[k], from);
    }
  }
  if (plan.branch == BranchKind::None) {
    plan.text[plan.length++] = '\n';
  }
  plan.wide = holes > kNarrowHoles;
  plan.plain = plain && plan.length <= kSpareHole;
  plan.showsRegister = std::find(plan.from, plan.from + holes, kRegisterValue) != plan.from + holes;
  plan.simple = plan.plain && plan.branch == BranchKind::None && !plan.showsRegister;
  return plan;
}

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

LinePlans makePlans() {
  LinePlans plans;
  for (int op = 0; op < 256; ++op) {
    const LinePlan &plan = plans.opcode[op] = makePlan(static_cast<uint8_t>(op));
    plans.lowestBit[op] = lowestSetBit(static_cast<uint8_t>(op));
    plans.scan[op] = static_cast<uint8_t>((plan.size & kScanLength) |
                                          (plan.branch != BranchKind::None ? kScanBranch : 0) |
                                          (plan.isReturn ? kScanReturn : 0));
  }
  return plans;
}

// pce_opcode and pce_opstring are constant-initialised, so they are complete before this is
// made.
const LinePlans kPlans = makePlans();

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

// The line of `ins` by its formats, for a plan that is not plain.
std::string lineByFormats(const Instruction &ins, const char *targetName) {
  std::string line(10, ' ');
  line.append(ins.row->name, 4);
  line.append(4, ' ');
  const uint8_t size = ins.row->size;
  const uint8_t mode = ins.row->type;
  uint8_t operands[6];
  std::memcpy(operands, ins.operands, sizeof(operands));
  if (size > 2) {
    for (int j = firstOperandAlone(mode) ? 1 : 0; j < size - 2; j += 2) {
      std::swap(operands[j], operands[j + 1]);
    }
  }
  char text[64];
  const auto append = [&](const char *format, unsigned value) {
    const int n = std::snprintf(text, sizeof(text), format, value);
    line.append(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof(text)) - 1)));
  };
  if (ins.branch != BranchKind::None) {
    if (mode == kModeBitBranch) {
      append(pce_opstring[kModeBitBranch][0], operands[0]);
    }
    if (targetName != nullptr) {
      line.append(targetName);
    } else {
      append("$%04x", ins.target);
    }
  } else if (mode == kModeAccumulator) {
    line.push_back('A');
  } else {
    if (mode == kModeUndefined) {
      operands[0] = ins.opcode;
    }
    if (ins.opcode == kTAM || ins.opcode == kTMA) {
      operands[0] = lowestSetBit(operands[0]);
    }
    const char *const *formats = pce_opstring[mode];
    for (int k = 0; k < kFormatsPerMode && formats[k] != nullptr; ++k) {
      append(formats[k], operands[k]);
    }
  }
  line.push_back('\n');
  return line;
}

// ---------------------------------------------------------------------------------------------
// Reading instructions and writing lines.

// Text gathered in a buffer of N bytes and written to a stream in large pieces.
template <size_t N> class Output {
public:
  explicit Output(FILE *stream) : stream_(stream) {}
  ~Output() { flush(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Room for n bytes (n at most N) at the returned position; commit() takes what was written.
  char *room(size_t n) {
    if (N - used_ < n) {
      flush();
    }
    return buffer_ + used_;
  }
  void commit(char *end) { used_ = static_cast<size_t>(end - buffer_); }

  void append(const char *text, size_t n) {
    if (n <= N) {
      commit(putText(room(n), text, n));
    } else {
      flush();
      std::fwrite(text, 1, n, stream_);
    }
  }

  void flush() {
    if (used_ != 0) {
      std::fwrite(buffer_, 1, used_, stream_);
      used_ = 0;
    }
  }

  // Writing in place: the free part of the buffer runs from cursor() to limit(); what is written
  // there is taken by commit() or drain().
  char *cursor() { return buffer_ + used_; }
  const char *limit() const { return buffer_ + N; }
  // Writes out everything before `at` and returns the start of the emptied buffer.
  char *drain(char *at) {
    commit(at);
    flush();
    return buffer_;
  }

private:
  FILE *stream_;
  size_t used_ = 0;
  char buffer_[N];
};

constexpr size_t kOutputBuffer = 1 << 16;
// A listing's buffer holds the whole file of an 8 KiB bank of code (about 100 KB), so that the
// file is written in one piece: the system takes pieces of 64 KiB and more at about a third of
// the cost of 4 KiB ones.
constexpr size_t kListingBuffer = 1 << 17;

// Gives the bytes of instructions, eight from the opcode on: straight from the page where they
// lie in one mapped page (the page last used is kept, as instructions come one after another),
// else read one by one through the map, unmapped ones as 0xFF.
class CodeReader {
public:
  explicit CodeReader(const MemoryMap *map) : map_(map) {}
  CodeReader(const CodeReader &) = delete;
  CodeReader &operator=(const CodeReader &) = delete;

  const uint8_t *bytes(uint64_t physical) {
    if (physical - start_ < kSpan) {
      return base_ + (physical - start_);
    }
    const uint64_t page = physical >> 13;
    if (page < kPageCount && map_->page[page].base != nullptr &&
        (physical & (kPageSize - 1)) < kSpan) {
      start_ = page << 13;
      base_ = map_->page[page].base;
      return base_ + (physical - start_);
    }
    for (uint64_t i = 0; i < sizeof(scratch_); ++i) {
      scratch_[i] = static_cast<uint8_t>(readByte(map_, physical + i) & 0xFF);
    }
    return scratch_;
  }

  // The mapped page holding `physical`, or null.
  const uint8_t *page(uint64_t physical) const {
    const uint64_t page = physical >> 13;
    return page < kPageCount ? map_->page[page].base : nullptr;
  }

  static constexpr uint32_t kSpan = kPageSize - 7; // offsets that have 8 bytes in the page

private:
  const MemoryMap *map_;
  uint64_t start_ = ~uint64_t{0} - kSpan; // no page yet: no address is inside
  const uint8_t *base_ = nullptr;
  uint8_t scratch_[8] = {};
};

// The instruction whose bytes, from the opcode on, are `bytes`, seen at `logical`.
Instruction decodeBytes(const uint8_t *bytes, uint16_t logical) {
  Instruction ins;
  ins.opcode = bytes[0];
  ins.row = &pce_opcode[ins.opcode];
  const uint8_t size = ins.row->size;
  for (int i = 0; i < 6; ++i) {
    ins.operands[i] = i + 1 < size ? bytes[i + 1] : 0;
  }
  ins.nextLogical = static_cast<uint16_t>(logical + size);
  ins.isReturn = ins.opcode == kRTI || ins.opcode == kRTS;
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

// The label repository as the listing reads it: nothing is added to it meanwhile, so where its
// tables lie is read once.
class LabelView {
public:
  explicit LabelView(const LabelRepository *repository)
      : repository_(repository), placed_(repository->placed.data()),
        groupStart_(repository->groupStart.data()), grouped_(repository->grouped.data()),
        pool_(repository->pool.data()) {}

  // The name of the oldest label at the address, or null.
  const char *byPhysical(int32_t physical) const {
    if (static_cast<uint32_t>(physical) < kGroupedAddresses && placed_ != nullptr) {
      const auto address = static_cast<uint32_t>(physical);
      const uint64_t bits = placed_[address >> 6];
      const uint64_t bit = uint64_t{1} << (address & 63);
      if ((bits & bit) == 0) {
        return nullptr;
      }
      return name(grouped_[groupStart_[address >> 6] + countBits(bits & (bit - 1))]);
    }
    const uint32_t index = labelIndexByPhysical(repository_, physical);
    return index != kNoLabel ? name(index) : nullptr;
  }
  const char *byLogical(uint16_t logical) const {
    const uint32_t index = labelIndexByLogical(repository_, logical);
    return index != kNoLabel ? name(index) : nullptr;
  }

  // The next labelled address as the listing sees it coming.
  struct Next {
    uint64_t address;  ///< no address from the one asked for up to this one has a label
    const char *name;  ///< the label of `address`; null when it is only where to look again
    size_t length;     ///< the name's length
  };

  // The next address at or after `from` with a label, or one where to look again. The listing
  // compares each instruction's address with it, where a lookup would take a dozen
  // instructions. The name is looked up now, well before the listing gets there, so that
  // writing the label line does not wait for the lookup.
  Next nextLabelled(uint64_t from) const {
    constexpr uint64_t kGroups = kGroupedAddresses / 64;
    if (from >= kGroupedAddresses) {
      return {from, nullptr, 0}; // far addresses are looked up one by one
    }
    if (placed_ == nullptr) {
      return {kGroupedAddresses, nullptr, 0};
    }
    uint64_t group = from >> 6;
    uint64_t bits = placed_[group] & (~uint64_t{0} << (from & 63));
    // A few groups at a time, so that the search ends soon where labels are sparse.
    const uint64_t last = std::min(group + 8, kGroups - 1);
    while (bits == 0) {
      if (group == last) {
        return {(group + 1) << 6, nullptr, 0};
      }
      bits = placed_[++group];
    }
    const auto bit = static_cast<unsigned>(std::countr_zero(bits));
    const uint64_t below = placed_[group] & ((uint64_t{1} << bit) - 1);
    const char *label = name(grouped_[groupStart_[group] + countBits(below)]);
    return {(group << 6) | bit, label, labelNameLength(label)};
  }

private:
  const char *name(LabelRef label) const { return pool_ + label; }

  const LabelRepository *repository_;
  const uint64_t *placed_;
  const uint32_t *groupStart_;
  const uint32_t *grouped_;
  const char *pool_;
};

// Copies a name of the label pool: 16 bytes at once when it is shorter, so `length` + 16 bytes
// must be free at p.
inline char *putLabelName(char *p, const char *name, size_t length) {
  if (length < 16) {
    std::memcpy(p, name, 16);
  } else {
    std::memcpy(p, name, length);
  }
  return p + length;
}

enum class ListUntil : uint8_t {
  One,    ///< one instruction
  Size,   ///< the one that reaches the section's size
  Return, ///< the first RTI or RTS; never into unmapped memory
};

// Names up to this length are written in place; longer ones through Output::append.
constexpr size_t kShortName = 64;
// The room one instruction takes with its label line, both names short.
constexpr size_t kInstructionRoom = (kShortName + 16 + 2) + (kFixedLineRoom + kShortName + 16);

// Writes the label line of a long name at p, in the buffer of `output`. Returns the new
// position, which leaves at least kInstructionRoom free.
template <size_t N>
[[gnu::noinline]] char *putLongLabelLine(Output<N> &output, char *p, const char *name,
                                         size_t length) {
  output.commit(p);
  output.append(name, length);
  output.append(":\n", 2);
  p = output.cursor();
  return output.limit() - p < static_cast<ptrdiff_t>(kInstructionRoom) ? output.drain(p) : p;
}

// Writes a label line at p, in the buffer of `output`. Returns the new position, which leaves
// at least kInstructionRoom free.
template <size_t N>
[[gnu::always_inline]] inline char *putLabelLine(Output<N> &output, char *p, const char *name,
                                                 size_t length) {
  if (length > kShortName) [[unlikely]] {
    return putLongLabelLine(output, p, name, length);
  }
  p = putLabelName(p, name, length);
  *p++ = ':';
  *p++ = '\n';
  return p;
}

// The name of a branch or jump target: a target in the window of the next instruction is named
// by its physical address in the bank of this instruction; any other by its logical address.
inline const char *targetName(const LabelView &labels, uint64_t physical, uint16_t nextLogical,
                              uint16_t target) {
  if ((target & kWindowMask) == (nextLogical & kWindowMask)) {
    return labels.byPhysical(
        static_cast<int32_t>((physical & ~uint64_t{kOffsetMask}) | (target & kOffsetMask)));
  }
  return labels.byLogical(target);
}

// Writes at p, in the buffer of `output`, the line of an instruction that the listing's inner
// loop leaves aside: a plan that is not plain or shows a register, or a target with a long name.
// Returns the new position.
template <size_t N>
[[gnu::noinline]] char *writeOtherLine(SectionProcessor *processor, const LabelView &labels,
                                       Output<N> &output, char *p, const LinePlan &plan,
                                       const uint8_t *bytes, uint64_t physical,
                                       uint16_t logical) {
  const Instruction ins = decodeBytes(bytes, logical);
  const char *name =
      ins.branch != BranchKind::None ? targetName(labels, physical, ins.nextLogical, ins.target)
                                     : nullptr;
  const size_t length = name != nullptr ? labelNameLength(name) : 0;
  if (plan.plain && length <= kShortName) {
    uint8_t values[kValues];
    planValues(bytes, values);
    p = putPlannedLine(p, plan, values);
    if (ins.branch == BranchKind::None) {
      return p;
    }
    if (name != nullptr) {
      p = putLabelName(p, name, length);
    } else {
      *p++ = '$';
      p = putHex4(p, ins.target);
    }
    *p++ = '\n';
    return p;
  }
  formatInstruction(ins, name, processor->line);
  output.commit(p);
  output.append(processor->line.data(), processor->line.size());
  p = output.cursor();
  return output.limit() - p < static_cast<ptrdiff_t>(kInstructionRoom) ? output.drain(p) : p;
}

// Writes the line of an instruction (its label line aside) at p, in the buffer of `output`, and
// returns the end. `logical` is the instruction's logical address.
template <size_t N>
[[gnu::always_inline]] inline char *writeLine(SectionProcessor *processor, const LabelView &labels,
                                              Output<N> &output, char *p, const LinePlan &plan,
                                              const uint8_t *bytes, uint64_t physical,
                                              uint16_t logical) {
  if (plan.simple) {
    return putPlannedLine(p, plan, bytes);
  }
  if (plan.branch != BranchKind::None && plan.plain) {
    const auto nextLogical = static_cast<uint16_t>(logical + plan.size);
    // Both targets, then the one that applies: which it is can hardly be guessed, and a wrong
    // guess costs more than the other sum.
    const auto relative =
        static_cast<uint16_t>(nextLogical + static_cast<int8_t>(bytes[plan.displacementAt]));
    const auto absolute = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
    const uint16_t target = plan.branch == BranchKind::Relative ? relative : absolute;
    const char *name = targetName(labels, physical, nextLogical, target);
    const size_t length = name != nullptr ? labelNameLength(name) : 0;
    if (length <= kShortName) {
      p = putPlannedLine(p, plan, bytes);
      if (name != nullptr) {
        p = putLabelName(p, name, length);
      } else {
        *p++ = '$';
        p = putHex4(p, target);
      }
      *p++ = '\n';
      return p;
    }
  }
  return writeOtherLine(processor, labels, output, p, plan, bytes, physical, logical);
}

// What the listing's rarer steps need besides the line at hand.
template <size_t N> struct Listing {
  SectionProcessor *processor;
  const LabelView &labels;
  Output<N> &output;
  LabelView::Next labelled; ///< the next labelled address from the next instruction's on
};

// Writes, at p in the buffer of the listing's output, the label line of the instruction at
// `physical` if it has one and then its line; makes room first. Returns the end.
template <size_t N>
[[gnu::noinline]] char *listInstruction(Listing<N> &listing, char *p, const LinePlan &plan,
                                        const uint8_t *bytes, uint64_t physical,
                                        uint16_t logical) {
  if (p > listing.output.limit() - kInstructionRoom) {
    p = listing.output.drain(p);
  }
  if (physical >= listing.labelled.address) {
    if (physical == listing.labelled.address && listing.labelled.name != nullptr) {
      p = putLabelLine(listing.output, p, listing.labelled.name, listing.labelled.length);
    } else if (const char *name = listing.labels.byPhysical(static_cast<int32_t>(physical));
               name != nullptr) {
      p = putLabelLine(listing.output, p, name, labelNameLength(name));
    }
    listing.labelled = listing.labels.nextLabelled(physical + 1);
  }
  return writeLine(listing.processor, listing.labels, listing.output, p, plan, bytes, physical,
                   logical);
}

// Writes instructions from the processor's position on, each preceded by its label line, and
// advances `processed`. Returns what processOpcode and processCode return.
template <ListUntil kUntil, size_t N>
int listInstructions(SectionProcessor *processor, Output<N> &output) {
  static_assert(N >= 2 * kInstructionRoom);
  CodeReader reader(processor->memmap);
  const LabelView labels(processor->labels.get());
  const auto start = static_cast<uint64_t>(processor->physical);
  const uint16_t startLogical = processor->logical;
  const uint64_t size =
      kUntil == ListUntil::Size ? static_cast<uint64_t>(processor->section->size) : 0;
  uint64_t processed = processor->processed;
  char *p = output.cursor();
  const char *const full = output.limit() - kInstructionRoom;
  Listing<N> listing{processor, labels, output, labels.nextLabelled(start + processed)};
  int result = 1;
  for (;;) {
    uint64_t physical = start + processed;
    if (kUntil == ListUntil::Return && !isInstructionStartMapped(processor->memmap, physical)) {
      result = 0;
      break;
    }
    // Most instructions are listed here, straight from their page as long as each has its eight
    // bytes there, with the position in the page as the only count. It stops before an
    // instruction starting at the section's end and leaves the next one, which starts in the
    // same mapped page, to the steps below.
    if (const uint8_t *page = reader.page(physical); kUntil != ListUntil::One && page != nullptr) {
      const uint64_t pageStart = physical & ~uint64_t{kPageSize - 1};
      const auto from = static_cast<uint32_t>(physical - pageStart);
      uint32_t limit = CodeReader::kSpan;
      if (kUntil == ListUntil::Size && from < limit && size - processed < limit - from) {
        limit = from + static_cast<uint32_t>(size - processed);
      }
      // The logical address of the page's first byte, as the section sees it.
      const auto logicalBase = static_cast<uint16_t>(startLogical + processed - from);
      uint64_t labelled = listing.labelled.address;
      uint32_t at = from;
      bool returned = false;
      while (at < limit) {
        const uint8_t *bytes = page + at;
        const LinePlan &plan = kPlans.opcode[bytes[0]];
        const uint64_t address = pageStart + at;
        const uint8_t length = plan.size; // read before the line is written, as above
        // Most lines are whole templates without a label line: written here with little to
        // hold, the rest is left to a call.
        if (plan.simple && address < labelled && p <= full) {
          p = putPlannedLine(p, plan, bytes);
        } else {
          p = listInstruction(listing, p, plan, bytes, address,
                              static_cast<uint16_t>(logicalBase + at));
          labelled = listing.labelled.address;
        }
        at += length;
        if (kUntil == ListUntil::Return && plan.isReturn) {
          returned = true;
          break;
        }
      }
      processed += at - from;
      if (kUntil == ListUntil::Size ? processed >= size : returned) {
        break;
      }
      physical = start + processed;
    }
    const uint8_t *bytes = reader.bytes(physical);
    const LinePlan &plan = kPlans.opcode[bytes[0]];
    p = listInstruction(listing, p, plan, bytes, physical,
                        static_cast<uint16_t>(startLogical + processed));
    processed += plan.size;

    if (kUntil == ListUntil::One) {
      result = plan.isReturn ? 1 : 0;
      break;
    }
    if (kUntil == ListUntil::Size ? processed >= size : plan.isReturn) {
      break;
    }
  }
  output.commit(p);
  processor->processed = processed;
  return result;
}

// "lXXXX_NN": the generated name of a target; `name` holds at least 10 bytes. Returns its
// length.
inline size_t makeJumpLabelName(char *name, uint16_t target, uint8_t id) {
  char *p = name;
  *p++ = 'l';
  p = putHex4(p, target);
  *p++ = '_';
  p = putDecimal2(p, id);
  *p = '\0';
  return static_cast<size_t>(p - name);
}

} // namespace

Instruction decodeInstruction(const MemoryMap *map, uint64_t physical, uint16_t logical) {
  CodeReader reader(map);
  return decodeBytes(reader.bytes(physical), logical);
}

void formatInstruction(const Instruction &ins, const char *targetName, std::string &line) {
  const LinePlan &plan = kPlans.opcode[ins.opcode];
  if (!plan.plain) {
    line = lineByFormats(ins, targetName);
    return;
  }
  const size_t targetLength = targetName != nullptr ? std::strlen(targetName) : 0;
  line.resize(kFixedLineRoom + targetLength);
  uint8_t bytes[8];
  instructionBytes(ins, bytes);
  uint8_t values[kValues];
  planValues(bytes, values);
  char *const start = line.data();
  char *p = putPlannedLine(start, plan, values);
  if (ins.branch != BranchKind::None) {
    if (targetName != nullptr) {
      p = putText(p, targetName, targetLength);
    } else {
      *p++ = '$';
      p = putHex4(p, ins.target);
    }
    *p++ = '\n';
  }
  line.resize(static_cast<size_t>(p - start));
}

int initializeSectionProcessor(SectionProcessor *processor) {
  processor->section = nullptr;
  processor->memmap = nullptr;
  processor->out = nullptr;
  processor->physical = 0;
  processor->logical = 0;
  processor->processed = 0;
  processor->headerLength = 0;
  processor->labels = createLabelRepository();
  return processor->labels ? 1 : 0;
}

void resetSectionProcessor(const MemoryMap *map, FILE *out, Section *section,
                           SectionProcessor *processor) {
  processor->section = section;
  processor->memmap = map;
  processor->out = out;
  processor->processed = 0;
  processor->headerLength = 0;
  processor->logical = section->org;
  processor->physical = sectionPhysicalAddress(section->bank, section->org);
}

void deleteSectionProcessor(SectionProcessor *processor) {
  if (processor->labels) {
    deleteLabelRepository(processor->labels.get());
    processor->labels.reset();
  }
}

namespace {

// "%04x<kind>%04x (%08zx)\n" of a branch or jump found by the label pass; a long jump's line
// has a space before its newline.
void putProgressLine(Output<kOutputBuffer> &progress, uint16_t logical, const char *kind,
                     size_t kindLength, uint16_t target, size_t targetPhysical,
                     bool spaceAtEnd) {
  constexpr size_t kProgressLine = 4 + 16 + 4 + 2 + 16 + 3;
  char *p = putHex4(progress.room(kProgressLine), logical);
  p = putText(p, kind, kindLength);
  p = putHex4(p, target);
  *p++ = ' ';
  *p++ = '(';
  p = putHexAtLeast8(p, targetPhysical);
  *p++ = ')';
  if (spaceAtEnd) {
    *p++ = ' ';
  }
  *p++ = '\n';
  progress.commit(p);
}

// Labels the target of the branch or jump at `physical`, seen at `logical`, whose bytes are
// `bytes`, and writes its progress line. Returns false when the label cannot be stored.
bool labelBranch(LabelRepository *labels, Output<kOutputBuffer> &progress, uint8_t id,
                 const LinePlan &plan, const uint8_t *bytes, uint64_t physical,
                 uint16_t logical) {
  static constexpr char kShortJump[] = " short jump to ";
  static constexpr char kLongJump[] = " long jump to ";
  char name[32];
  if (plan.branch == BranchKind::Relative) {
    const auto displacement = static_cast<int8_t>(bytes[plan.displacementAt]);
    const auto target = static_cast<uint16_t>(logical + plan.size + displacement);
    // The plain sum, whatever banks it crosses.
    const int64_t targetPhysical = static_cast<int64_t>(physical) + plan.size + displacement;
    // Most targets are met more than once: a refused duplicate needs no name.
    if (!hasPhysicalLabel(labels, static_cast<int32_t>(targetPhysical))) {
      const size_t length = makeJumpLabelName(name, target, id);
      if (addLabel(labels, name, length, target, static_cast<int32_t>(targetPhysical)) == 0) {
        return false;
      }
    }
    // "%04x short jump to %04x (%08zx)\n"
    putProgressLine(progress, logical, kShortJump, sizeof(kShortJump) - 1, target,
                    static_cast<size_t>(targetPhysical), false);
  } else {
    const auto target = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
    const int32_t targetPhysical =
        (target & kWindowMask) == (logical & kWindowMask)
            ? static_cast<int32_t>((physical & ~uint64_t{kOffsetMask}) | (target & kOffsetMask))
            : kNoPhysicalAddress;
    if (targetPhysical == kNoPhysicalAddress || !hasPhysicalLabel(labels, targetPhysical)) {
      const size_t length = makeJumpLabelName(name, target, id);
      if (addLabel(labels, name, length, target, targetPhysical) == 0) {
        return false;
      }
    }
    // "%04x long jump to %04x (%08zx) \n", the address as 32 bits
    putProgressLine(progress, logical, kLongJump, sizeof(kLongJump) - 1, target,
                    static_cast<uint32_t>(targetPhysical), true);
  }
  return true;
}

// Branches and jumps found in a stretch of a page: offsets in the page. Each takes two bytes at
// least, and a stretch has fewer than kSpan.
constexpr size_t kFoundBranches = 4096;
static_assert(CodeReader::kSpan / 2 + 1 <= kFoundBranches);

} // namespace

int extractLabels(SectionProcessor *processor) {
  Section &section = *processor->section;
  if (section.type != code) {
    return 1;
  }
  LabelRepository *labels = processor->labels.get();
  // Progress goes out in large pieces; it is flushed before any message, so that on a shared
  // terminal both come in the order they were made.
  Output<kOutputBuffer> progress(stdout);
  progress.append("\n", 1);
  progress.append(section.name.data(), section.name.size());
  progress.append(":\n", 2);
  if (addLabel(labels, section.name.c_str(), processor->logical,
               static_cast<int32_t>(processor->physical)) == 0) {
    return 0;
  }

  const bool automatic = section.size == 0;
  const auto size = static_cast<uint64_t>(section.size);
  uint64_t physical = static_cast<uint64_t>(processor->physical);
  uint16_t logical = processor->logical;
  uint64_t count = 0;
  CodeReader reader(processor->memmap);
  uint16_t found[kFoundBranches];
  for (;;) {
    // Code that never returns would otherwise be scanned forever.
    if (automatic && !isInstructionStartMapped(processor->memmap, physical)) {
      progress.flush();
      TARVOLEX_ERROR("No RTS or RTI found in section %s before the end of mapped memory",
                     section.name.c_str());
      return 0;
    }
    // Most instructions neither branch nor jump, and for a given size no return ends the pass:
    // they are only counted, in a tight loop straight over the page as long as each has its
    // eight bytes there. It notes the branches and jumps on the way, which are labelled in
    // order after it: stopping at each would take a guess that mostly fails. It stops before an
    // instruction starting at the section's end (size - count bytes on), or with an automatic
    // size before a return, and leaves the next instruction, which starts in the same mapped
    // page, to the steps below.
    if (const uint8_t *page = reader.page(physical); page != nullptr) {
      const auto from = static_cast<uint32_t>(physical & (kPageSize - 1));
      uint32_t at = from;
      uint32_t limit = CodeReader::kSpan;
      if (!automatic && from < limit && size - count < limit - from) {
        limit = from + static_cast<uint32_t>(size - count);
      }
      const uint8_t stop = automatic ? kScanReturn : 0;
      size_t branches = 0;
      while (at < limit) {
        const uint8_t scan = kPlans.scan[page[at]];
        if ((scan & stop) != 0) {
          break;
        }
        found[branches] = static_cast<uint16_t>(at);
        branches += (scan & kScanBranch) != 0 ? 1 : 0;
        at += scan & kScanLength;
      }
      const uint64_t pageStart = physical - from;
      const auto logicalBase = static_cast<uint16_t>(logical - from);
      for (size_t i = 0; i < branches; ++i) {
        const uint8_t *bytes = page + found[i];
        if (!labelBranch(labels, progress, section.id, kPlans.opcode[bytes[0]], bytes,
                         pageStart + found[i], static_cast<uint16_t>(logicalBase + found[i]))) {
          return 0;
        }
      }
      const uint32_t skipped = at - from;
      physical += skipped;
      logical = static_cast<uint16_t>(logical + skipped);
      count += skipped;
      if (!automatic && count >= size) {
        return 1;
      }
    }
    const uint8_t *bytes = reader.bytes(physical);
    const LinePlan &plan = kPlans.opcode[bytes[0]];
    if (plan.branch != BranchKind::None &&
        !labelBranch(labels, progress, section.id, plan, bytes, physical, logical)) {
      return 0;
    }
    physical += plan.size;
    logical = static_cast<uint16_t>(logical + plan.size);
    count += plan.size;
    if (!automatic) {
      if (count >= size) {
        return 1;
      }
    } else if (plan.isReturn) {
      section.size = static_cast<int64_t>(count);
      return 1;
    }
  }
}

namespace {

// Starts a listing with the header, if it has not been written.
template <size_t N> void takeHeader(SectionProcessor *processor, Output<N> &output) {
  if (processor->headerLength != 0) {
    output.append(processor->header, processor->headerLength);
    processor->headerLength = 0;
  }
}

} // namespace

int processOpcode(SectionProcessor *processor) {
  Output<2 * kInstructionRoom> output(processor->out);
  takeHeader(processor, output);
  return listInstructions<ListUntil::One>(processor, output);
}

int processCode(SectionProcessor *processor, bool untilReturn) {
  Output<kListingBuffer> output(processor->out);
  takeHeader(processor, output);
  return untilReturn ? listInstructions<ListUntil::Return>(processor, output)
                     : listInstructions<ListUntil::Size>(processor, output);
}

int processDataSection(SectionProcessor *processor) {
  const Section &section = *processor->section;
  const auto size = static_cast<int32_t>(section.size);
  const uint64_t start = static_cast<uint64_t>(processor->physical);
  Output<kListingBuffer> output(processor->out);
  takeHeader(processor, output);
  if (section.type == inc_data) {
    output.append(section.name.data(), section.name.size());
    output.append(":\n", 2);
    for (int32_t i = 0; i < size; ++i) {
      char *p = output.room(16);
      if (i % 8 == 0) {
        p = putText(p, "    .db ", 8);
      }
      // "$%02x%c"
      const bool rowEnds = i % 8 == 7 || i == size - 1;
      *p++ = '$';
      p = putHex2(p, static_cast<uint8_t>(
                         readByte(processor->memmap, start + static_cast<uint64_t>(i)) & 0xFF));
      *p++ = rowEnds ? '\n' : ',';
      output.commit(p);
    }
  } else {
    for (int32_t i = 0; i < size; ++i) {
      char *p = output.room(1);
      *p++ = static_cast<char>(readByte(processor->memmap, start + static_cast<uint64_t>(i)) & 0xFF);
      output.commit(p);
    }
  }
  return 1;
}

void setHeader(SectionProcessor *processor) {
  const Section &section = *processor->section;
  processor->headerLength = 0;
  if (section.type != bin_data) {
    const int length = std::snprintf(processor->header, sizeof(processor->header),
                                     "\t.%s\n\t.bank %x\n\t.org $%04x\n",
                                     section.type == code ? "code" : "data", section.bank,
                                     section.org);
    processor->headerLength =
        static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof(processor->header)) - 1));
  }
}

void writeHeader(SectionProcessor *processor) {
  Output<2 * kInstructionRoom> output(processor->out);
  takeHeader(processor, output);
}

} // namespace tarvolex
