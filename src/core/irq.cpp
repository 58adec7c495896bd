/*
 * Reads five consecutive two-byte vectors and turns each into a bank 0 code section starting where
 * it points.
 */
#include "irq.h"

#include <cstdio>
#include <new>

namespace tarvolex {

const char *const IRQNames[kIRQCount] = {"irq_2", "irq_1", "irq_timer", "irq_nmi", "irq_reset"};

namespace {

constexpr uint64_t kFirstVector = 0x1FF6; // $FFF6 seen in bank 0

} // namespace

int getIRQSections(const MemoryMap *map, std::vector<Section> &list) {
  for (int i = 0; i < kIRQCount; ++i) {
    const uint64_t address = kFirstVector + 2 * static_cast<uint64_t>(i);
    // An unmapped byte comes back negative; the mask still yields a byte, so the slot gets filled.
    const int low = readByte(map, address) & 0xFF;
    const int high = readByte(map, address + 1) & 0xFF;

    Section &section = list[i];
    section.type = code;
    section.bank = 0;
    section.org = static_cast<uint16_t>(low + 256 * high);
    // Keeps the low 13 bits: vector bytes 34 E2 give org $E234 and offset $0234.
    section.offset = section.org & 0x1FFF;
    // Zero makes extractLabels measure the section up to its first RTI or RTS.
    section.size = 0;
    section.id = static_cast<uint8_t>(i);
    try {
      section.name = IRQNames[i];
      section.filename = section.name + ".asm";
    } catch (const std::exception &) {
      return 0;
    }
    std::printf("%s found at %04x (%lx)\n", section.name.c_str(), section.org,
                static_cast<unsigned long>(section.offset));
  }
  return 1;
}

} // namespace tarvolex
