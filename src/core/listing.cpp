#include "listing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "codereader.h"
#include "labels.h"
#include "linetemplates.h"

namespace tarvolex {

namespace {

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
    if (ins.opcode == kOpcodeTAM || ins.opcode == kOpcodeTMA) {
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
    uint64_t address; ///< no address from the one asked for up to this one has a label
    const char *name; ///< the label of `address`; null when it is only where to look again
    size_t length;    ///< the name's length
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
                                       const uint8_t *bytes, uint64_t physical, uint16_t logical) {
  const Instruction ins = decodeBytes(bytes, logical);
  const char *name = ins.branch != BranchKind::None
                         ? targetName(labels, physical, ins.nextLogical, ins.target)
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
[[gnu::always_inline]] inline char *
writeLine(SectionProcessor *processor, const LabelView &labels, Output<N> &output, char *p,
          const LinePlan &plan, const uint8_t *bytes, uint64_t physical, uint16_t logical) {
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
                                        const uint8_t *bytes, uint64_t physical, uint16_t logical) {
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

} // namespace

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

} // namespace tarvolex
