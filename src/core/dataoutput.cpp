/*
 * Writes the bytes of a data section, read through the memory map from the section's physical
 * address on, as assembler text or unchanged. A header still pending goes out first.
 */
#include "dataoutput.h"

#include <cstdint>

#include "linetemplates.h"

namespace tarvolex {

int processDataSection(SectionProcessor *processor) {
  const Section &section = *processor->section;
  const auto size = static_cast<int32_t>(section.size);
  const uint64_t start = static_cast<uint64_t>(processor->physical);
  Output<kListingBuffer> output(processor->out);
  takeHeader(processor, output);
  if (section.type == inc_data) {
    output.append(section.name.data(), section.name.size());
    output.append(":\n", 2);
    // With a size of 10, rows end at i = 7 and i = 9; with 0, only the name line is written.
    for (int32_t i = 0; i < size; ++i) {
      // One step takes at most 12 bytes: 8 to open a row, 3 for the value, 1 for the separator.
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
      *p++ =
          static_cast<char>(readByte(processor->memmap, start + static_cast<uint64_t>(i)) & 0xFF);
      output.commit(p);
    }
  }
  return 1;
}

} // namespace tarvolex
