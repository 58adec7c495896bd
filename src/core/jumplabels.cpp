#include "jumplabels.h"

#include <cstdint>

#include "codereader.h"
#include "instruction.h"
#include "linetemplates.h"
#include "message.h"

namespace tarvolex {

namespace {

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

// "%04x<kind>%04x (%08zx)\n" of a branch or jump found by the label pass; a long jump's line
// has a space before its newline.
void putProgressLine(Output<kOutputBuffer> &progress, uint16_t logical, const char *kind,
                     size_t kindLength, uint16_t target, size_t targetPhysical, bool spaceAtEnd) {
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
                 const uint8_t *bytes, uint64_t physical, uint16_t logical) {
  static constexpr char kShortJump[] = " short jump to ";
  static constexpr char kLongJump[] = " long jump to ";
  const Instruction ins = decodeBytes(bytes, logical);
  const uint16_t target = ins.target;
  char name[32];
  if (ins.branch == BranchKind::Relative) {
    // The plain sum, whatever banks it crosses.
    const int64_t targetPhysical =
        static_cast<int64_t>(physical) + ins.row->size + ins.displacement;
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
        if (!labelBranch(labels, progress, section.id, bytes, pageStart + found[i],
                         static_cast<uint16_t>(logicalBase + found[i]))) {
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
        !labelBranch(labels, progress, section.id, bytes, physical, logical)) {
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

} // namespace tarvolex
