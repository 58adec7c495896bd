#pragma once
// The section processor: the jump-label pass and the output of instructions and data.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "instruction.h"
#include "labels.h"
#include "memorymap.h"
#include "opcodes.h"
#include "section.h"

namespace tarvolex {

struct SectionProcessor {
  Section *section = nullptr;        ///< section being written; not owned
  const MemoryMap *memmap = nullptr; ///< where bytes come from; not owned
  FILE *out = nullptr;               ///< the section's output file; not owned
  int64_t physical = 0;              ///< physical address of the section's first byte
  uint16_t logical = 0;              ///< logical address of the section's first byte
  uint64_t processed = 0;            ///< bytes consumed by the instruction output
  std::unique_ptr<LabelRepository> labels; ///< the run's labels, kept across sections
  std::string line;                  ///< scratch for the line being written
  /// The section's header: the next listing writes it before its own text, in the same piece,
  /// so that a section's file is mostly written at once. See setHeader and writeHeader.
  char header[48] = {};
  size_t headerLength = 0;
};

/// Replaces `line` with the instruction line for `ins` (no label line), newline included.
/// `targetName` names a branch or jump target; when null the target is written as its address.
void formatInstruction(const Instruction &ins, const char *targetName, std::string &line);

/// Clears the processor and gives it an empty label repository. Returns 1, or 0 when the
/// repository cannot be created (reports nothing).
int initializeSectionProcessor(SectionProcessor *processor);

/// Points the processor at `section`, writing to `out`, without a header; labels are kept.
void resetSectionProcessor(const MemoryMap *map, FILE *out, Section *section,
                           SectionProcessor *processor);

/// Releases the label repository; harmless when repeated.
void deleteSectionProcessor(SectionProcessor *processor);

/// The jump-label pass of a code section: labels every branch and jump target and, for an
/// automatic size, measures the section up to its first RTI or RTS. Prints progress on standard
/// output. Returns 1, or 0 when a label cannot be stored or an automatic-size scan finds no
/// return before unmapped memory (reported).
int extractLabels(SectionProcessor *processor);

/// Writes one instruction, preceded by its label line, and advances `processed`.
/// Returns 1 when the instruction was RTI or RTS, else 0.
int processOpcode(SectionProcessor *processor);

/// Writes instructions as processOpcode does, one after another: up to the one that reaches the
/// section's size, or with `untilReturn` up to and including the first RTI or RTS. Returns 1, or
/// 0 (only with `untilReturn`) when the next instruction would start in unmapped memory; nothing
/// is reported then.
int processCode(SectionProcessor *processor, bool untilReturn);

/// Writes a whole data section: ".db" rows for inc_data, raw bytes otherwise. Returns 1.
int processDataSection(SectionProcessor *processor);

/// Gives the section its header ("\t.code\n\t.bank 0\n\t.org $e000\n", ".data" for inc_data, none
/// for bin_data), which processOpcode, processCode or processDataSection write first.
void setHeader(SectionProcessor *processor);

/// Writes the header now, for a section that gets no listing after all.
void writeHeader(SectionProcessor *processor);

/// True when an instruction can start at `physical`: inside the physical space and mapped.
inline bool isInstructionStartMapped(const MemoryMap *map, uint64_t physical) {
  return readByte(map, physical) >= 0;
}

} // namespace tarvolex
