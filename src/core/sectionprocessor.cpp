/*
 * Holds the state that writing one section needs. A processor is initialized once, which creates
 * the label repository, and then reset for each section, which replaces the pointers and addresses
 * but leaves the labels. The header has to be set after the reset, because a reset drops it, and
 * it stays pending in the processor until takeHeader moves it to an output.
 */
#include "sectionprocessor.h"

#include <algorithm>

namespace tarvolex {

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

void setHeader(SectionProcessor *processor) {
  const Section &section = *processor->section;
  processor->headerLength = 0;
  if (section.type != bin_data) {
    const int length = std::snprintf(
        processor->header, sizeof(processor->header), "\t.%s\n\t.bank %x\n\t.org $%04x\n",
        section.type == code ? "code" : "data", section.bank, section.org);
    // snprintf returns the length of the untruncated text, or a negative value on error; the clamp
    // keeps the count between 0 and the 47 characters that fit before the NUL.
    processor->headerLength =
        static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof(processor->header)) - 1));
  }
}

void writeHeader(SectionProcessor *processor) {
  Output<sizeof(SectionProcessor::header)> output(processor->out);
  takeHeader(processor, output);
}

} // namespace tarvolex
