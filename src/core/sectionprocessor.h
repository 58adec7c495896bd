#pragma once
// The section processor: what writing one section needs, kept for the whole run (the label
// repository) or set for each section (the section, its addresses, its header).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "labels.h"
#include "memorymap.h"
#include "outputbuffer.h"
#include "section.h"

namespace tarvolex {

struct SectionProcessor {
  Section *section = nullptr;              ///< section being written; not owned
  const MemoryMap *memmap = nullptr;       ///< where bytes come from; not owned
  FILE *out = nullptr;                     ///< the section's output file; not owned
  int64_t physical = 0;                    ///< physical address of the section's first byte
  uint16_t logical = 0;                    ///< logical address of the section's first byte
  uint64_t processed = 0;                  ///< bytes consumed by the instruction output
  std::unique_ptr<LabelRepository> labels; ///< the run's labels, kept across sections
  std::string line;                        ///< scratch for the line being written
  /// The section's header: the next listing writes it before its own text, in the same piece,
  /// so that a section's file is mostly written at once. See setHeader and writeHeader.
  char header[48] = {};
  size_t headerLength = 0;
};

/// Clears the processor and gives it an empty label repository. Returns 1, or 0 when the
/// repository cannot be created (reports nothing).
int initializeSectionProcessor(SectionProcessor *processor);

/// Points the processor at `section`, writing to `out`, without a header; labels are kept.
void resetSectionProcessor(const MemoryMap *map, FILE *out, Section *section,
                           SectionProcessor *processor);

/// Releases the label repository; harmless when repeated.
void deleteSectionProcessor(SectionProcessor *processor);

/// Gives the section its header ("\t.code\n\t.bank 0\n\t.org $e000\n", ".data" for inc_data, none
/// for bin_data), which processOpcode, processCode or processDataSection write first.
void setHeader(SectionProcessor *processor);

/// Writes the header now, for a section that gets no listing after all.
void writeHeader(SectionProcessor *processor);

/// Starts a listing with the header, if it has not been written.
template <size_t N> void takeHeader(SectionProcessor *processor, Output<N> &output) {
  if (processor->headerLength != 0) {
    output.append(processor->header, processor->headerLength);
    processor->headerLength = 0;
  }
}

} // namespace tarvolex
