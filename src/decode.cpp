/*
 * Decodes HuC6280 code from mapped memory and writes it as assembly text, or writes a section's
 * bytes as data. extractLabels walks a code section first: it names the branch targets and, for a
 * section of size 0, finds its length. processOpcode then decodes the same bytes again, one
 * instruction per call, and looks those names up, so targets not yet collected appear as plain
 * addresses. Both passes share decodeInstruction, and the processor carries the labels and the
 * position between calls.
 */
#include "decode.h"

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

// Low nibble F covers BBR and BBS; the listed opcodes are the conditional branches, BRA (0x80) and
// BSR (0x44). The indirect forms of JMP stay None, because their destination is read from memory
// at run time and cannot be computed from the operands.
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
  // The lowest bit wins when several are set: 0x04 gives 2, and 0x06 gives 1.
  for (uint8_t bit = 0; bit < 8; ++bit) {
    if (mask & (1u << bit)) {
      return bit;
    }
  }
  return 8;
}

// The format must take one unsigned value and produce fewer than 32 characters: n is the
// untruncated length, and that many characters are copied from text.
void appendFormatted(std::string &line, const char *format, unsigned value) {
  char text[32];
  const int n = std::snprintf(text, sizeof(text), format, value);
  line.append(text, static_cast<size_t>(n));
}

} // namespace

// Operand bytes are read at consecutive physical addresses, while the logical address only serves
// to compute targets. For the bytes 80 FE at $e010, the next instruction is at $e012, the
// displacement is -2 and the target is $e010 again. Logical sums are cut to 16 bits, so they wrap
// from $ffff to $0000.
Instruction decodeInstruction(const MemoryMap *map, uint64_t physical, uint16_t logical) {
  Instruction ins;
  ins.opcode = static_cast<uint8_t>(readByte(map, physical));
  ins.row = &pce_opcode[ins.opcode];
  const uint8_t size = ins.row->size;
  for (uint8_t i = 1; i < size; ++i) {
    ins.operands[i - 1] = static_cast<uint8_t>(readByte(map, physical + i));
  }
  ins.nextLogical = static_cast<uint16_t>(logical + size);
  ins.isReturn = ins.opcode == kRTI || ins.opcode == kRTS;
  ins.branch = kBranchKinds[ins.opcode];
  if (ins.branch == BranchKind::Relative) {
    // The cast to int8_t makes displacements of 0x80 and above negative, which gives backward
    // branches.
    ins.displacement =
        static_cast<int8_t>(isBitBranch(ins.opcode) ? ins.operands[1] : ins.operands[0]);
    ins.target = static_cast<uint16_t>(ins.nextLogical + ins.displacement);
  } else if (ins.branch == BranchKind::Absolute) {
    ins.target = static_cast<uint16_t>(ins.operands[0] | (ins.operands[1] << 8));
  }
  return ins;
}

// Replaces the whole content of line with one finished row, newline included. Branches show a
// label or an address in place of their displacement, accumulator mode shows a fixed "A", and the
// other modes go through the format table. The operands are reordered in a copy, so the decoded
// instruction stays as it was.
void formatInstruction(const Instruction &ins, const char *targetName, std::string &line) {
  line.assign(10, ' ');
  line.append(ins.row->name, 4);
  line.append(4, ' ');

  const uint8_t size = ins.row->size;
  const uint8_t mode = ins.row->type;
  uint8_t operands[6];
  std::memcpy(operands, ins.operands, sizeof(operands));
  // 16-bit operands are stored low byte first and shown high byte first.
  if (size > 2) {
    // There are size - 1 operand bytes, and j stops while a full pair is left. A 3-byte absolute
    // instruction swaps bytes 0 and 1; a 7-byte block transfer swaps three pairs; a 4-byte
    // immediate-absolute one starts at 1 and swaps bytes 1 and 2. A bit branch starts at 1 with
    // size 3, so nothing moves.
    for (int j = firstOperandAlone(mode) ? 1 : 0; j < size - 2; j += 2) {
      std::swap(operands[j], operands[j + 1]);
    }
  }

  if (ins.branch != BranchKind::None) {
    // The zero-page byte under test comes before the target, so it is written first.
    if (mode == kModeBitBranch) {
      appendFormatted(line, pce_opstring[kModeBitBranch][0], operands[0]);
    }
    if (targetName != nullptr) {
      line.append(targetName);
    } else {
      appendFormatted(line, "$%04x", ins.target);
    }
    line.push_back('\n');
    return;
  }

  if (mode == kModeUndefined) {
    // An undefined opcode has no operand to show, so its own byte becomes the value of the ".db"
    // row.
    operands[0] = ins.opcode;
  } else if (mode == kModeAccumulator) {
    line.append("A\n");
    return;
  }
  if (ins.opcode == kTAM || ins.opcode == kTMA) {
    operands[0] = lowestSetBit(operands[0]);
  }
  const char *const *formats = pce_opstring[mode];
  // Format k consumes operand byte k, and the first null pointer ends the row. A row may hold at
  // most six formats, since operands has six bytes.
  for (int k = 0; k < kFormatsPerMode && formats[k] != nullptr; ++k) {
    appendFormatted(line, formats[k], operands[k]);
  }
  line.push_back('\n');
}

int initializeSectionProcessor(SectionProcessor *processor) {
  processor->section = nullptr;
  processor->memmap = nullptr;
  processor->out = nullptr;
  processor->physical = 0;
  processor->logical = 0;
  processor->processed = 0;
  processor->labels = createLabelRepository();
  return processor->labels ? 1 : 0;
}

void resetSectionProcessor(const MemoryMap *map, FILE *out, Section *section,
                           SectionProcessor *processor) {
  processor->section = section;
  processor->memmap = map;
  processor->out = out;
  processor->processed = 0;
  processor->logical = section->org;
  processor->physical = sectionPhysicalAddress(section->bank, section->org);
}

void deleteSectionProcessor(SectionProcessor *processor) {
  if (processor->labels) {
    deleteLabelRepository(processor->labels.get());
    processor->labels.reset();
  }
}

// Scans the section in a straight line from its first byte without following jumps, adding a label
// for the section itself and one for each relative or absolute target. Returns 1 at once for data
// sections, and 0 when a label cannot be added or an automatic section runs out of mapped memory.
int extractLabels(SectionProcessor *processor) {
  Section &section = *processor->section;
  if (section.type != code) {
    return 1;
  }
  LabelRepository *labels = processor->labels.get();
  std::printf("\n%s:\n", section.name.c_str());
  if (addLabel(labels, section.name.c_str(), processor->logical,
               static_cast<int32_t>(processor->physical)) == 0) {
    return 0;
  }

  const bool automatic = section.size == 0;
  uint64_t physical = static_cast<uint64_t>(processor->physical);
  uint16_t logical = processor->logical;
  uint64_t count = 0;
  char name[32];
  for (;;) {
    // Code that never returns would otherwise be scanned forever.
    if (automatic && !isInstructionStartMapped(processor->memmap, physical)) {
      TARVOLEX_ERROR("No RTS or RTI found in section %s before the end of mapped memory",
                     section.name.c_str());
      return 0;
    }
    const Instruction ins = decodeInstruction(processor->memmap, physical, logical);
    const uint8_t size = ins.row->size;
    if (ins.branch == BranchKind::Relative) {
      // The plain sum, whatever banks it crosses.
      const int64_t target = static_cast<int64_t>(physical) + size + ins.displacement;
      // Target and section id form the name: $e010 in section 1 becomes "le010_01". The id is
      // printed in decimal, so id 0x1f ends in "_31".
      std::snprintf(name, sizeof(name), "l%04x_%02d", ins.target, section.id);
      if (addLabel(labels, name, ins.target, static_cast<int32_t>(target)) == 0) {
        return 0;
      }
      std::printf("%04x short jump to %04x (%08zx)\n", logical, ins.target,
                  static_cast<size_t>(target));
    } else if (ins.branch == BranchKind::Absolute) {
      // The bank is known only for the window this instruction runs in. A JMP $e123 at logical
      // $e010, physical 0x6010, gives 0x6000 | 0x0123 = 0x6123. A target in another window depends
      // on the mapping registers at run time, so its label is stored without a physical address.
      const int32_t target =
          (ins.target & kWindowMask) == (logical & kWindowMask)
              ? static_cast<int32_t>((physical & ~uint64_t{kOffsetMask}) | (ins.target & kOffsetMask))
              : kNoPhysicalAddress;
      std::snprintf(name, sizeof(name), "l%04x_%02d", ins.target, section.id);
      if (addLabel(labels, name, ins.target, target) == 0) {
        return 0;
      }
      std::printf("%04x long jump to %04x (%08zx) \n", logical, ins.target,
                  static_cast<size_t>(static_cast<uint32_t>(target)));
    }

    physical += size;
    logical = static_cast<uint16_t>(logical + size);
    count += size;
    if (!automatic) {
      // The last instruction may reach past the given size, so the test cannot be for equality:
      // two 3-byte instructions end a section of 4 bytes with count at 6. A return does not stop a
      // section whose size is given.
      if (count >= static_cast<uint64_t>(section.size)) {
        return 1;
      }
    } else if (ins.isReturn) {
      // The count includes the return itself, and storing it gives later users of the section a
      // real size instead of 0.
      section.size = static_cast<int64_t>(count);
      return 1;
    }
  }
}

// Writes the instruction at the current position and moves processed past it. Returns 1 after RTS
// or RTI and 0 otherwise, which lets a caller end at a return; the section's size is not checked
// here. A label gets its own row only if it lies on the first byte of an instruction.
int processOpcode(SectionProcessor *processor) {
  const uint64_t physical = static_cast<uint64_t>(processor->physical) + processor->processed;
  const auto logical = static_cast<uint16_t>(processor->logical + processor->processed);
  const Instruction ins = decodeInstruction(processor->memmap, physical, logical);
  const LabelRepository *labels = processor->labels.get();

  const char *name = nullptr;
  if (findLabelByPhysicalAddress(labels, static_cast<int32_t>(physical), &name)) {
    std::fprintf(processor->out, "%s:\n", name);
  }
  processor->processed += ins.row->size;

  const char *targetName = nullptr;
  if (ins.branch != BranchKind::None) {
    // A target in the window of the next instruction is named by its physical address in the
    // bank of this instruction; any other by its logical address.
    int found;
    if ((ins.target & kWindowMask) == (ins.nextLogical & kWindowMask)) {
      const auto target = static_cast<int32_t>((physical & ~uint64_t{kOffsetMask}) |
                                               (ins.target & kOffsetMask));
      found = findLabelByPhysicalAddress(labels, target, &targetName);
    } else {
      found = findLabelByLogicalAddress(labels, ins.target, &targetName);
    }
    if (!found) {
      // A null name makes formatInstruction print the target as a hexadecimal address.
      targetName = nullptr;
    }
  }
  formatInstruction(ins, targetName, processor->line);
  std::fwrite(processor->line.data(), 1, processor->line.size(), processor->out);
  return ins.isReturn ? 1 : 0;
}

int processDataSection(SectionProcessor *processor) {
  const Section &section = *processor->section;
  const auto size = static_cast<int32_t>(section.size);
  const uint64_t start = static_cast<uint64_t>(processor->physical);
  FILE *out = processor->out;
  if (section.type == inc_data) {
    std::fprintf(out, "%s:\n", section.name.c_str());
    for (int32_t i = 0; i < size; ++i) {
      if (i % 8 == 0) {
        std::fputs("    .db ", out);
      }
      // A row closes after eight values or at the last byte, so 20 bytes give rows of 8, 8 and 4,
      // with no trailing comma. With size 0 only the label row is written.
      const bool rowEnds = i % 8 == 7 || i == size - 1;
      std::fprintf(out, "$%02x%c", readByte(processor->memmap, start + static_cast<uint64_t>(i)) & 0xFF,
                   rowEnds ? '\n' : ',');
    }
  } else {
    for (int32_t i = 0; i < size; ++i) {
      std::fputc(readByte(processor->memmap, start + static_cast<uint64_t>(i)) & 0xFF, out);
    }
  }
  return 1;
}

} // namespace tarvolex
