// Pins and room: which bytes must stay where the image has them, and which filler the stretch
// before it may grow into.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "codereader.h"
#include "filler.h"
#include "instruction.h"
#include "layout.h"
#include "message.h"
#include "opcodes.h"
#include "parallel.h"

namespace tarvolex {

namespace {

constexpr int kROMPages = 0x80;
constexpr uint32_t kVectorsOffset = 0x1FF6; // in bank 0: IRQ2, IRQ1, timer, NMI, reset

int64_t imagePositionOf(const MemoryMap &map, uint64_t physical) {
  const uint64_t page = physical >> 13;
  if (page >= kROMPages || map.page[page].block != MEMORY_ROM) {
    return -1;
  }
  return static_cast<int64_t>(map.page[page].offset + (physical & kOffsetMask));
}

// The addresses an instruction's operand gives as numbers, other than a branch or jump target:
// absolute operands of every mode, both addresses of a block transfer. Returns how many.
int absoluteOperands(const Instruction &ins, uint16_t out[2]) {
  const uint8_t *o = ins.operands;
  switch (ins.row->type) {
  case kModeImmediateAbsolute:
  case kModeImmediateAbsoluteX:
    out[0] = static_cast<uint16_t>(o[1] | o[2] << 8);
    return 1;
  case kModeBlockTransfer:
    out[0] = static_cast<uint16_t>(o[0] | o[1] << 8);
    out[1] = static_cast<uint16_t>(o[2] | o[3] << 8);
    return 2;
  case 14: // abs
  case 15: // (abs)
  case 16: // abs,X
  case 17: // abs,Y
  case 21: // (abs,X)
    out[0] = static_cast<uint16_t>(o[0] | o[1] << 8);
    return 1;
  default:
    return 0;
  }
}

// Whether an opcode's operand can refer to a place by number: branches, jumps and the modes of
// absoluteOperands. The rest, most instructions, are not decoded at all.
std::array<bool, 256> makeReferring() {
  std::array<bool, 256> referring{};
  for (int op = 0; op < 256; ++op) {
    const uint8_t type = pce_opcode[static_cast<size_t>(op)].type;
    referring[static_cast<size_t>(op)] =
        kBranchKinds[static_cast<size_t>(op)] != BranchKind::None ||
        type == kModeImmediateAbsolute || type == kModeImmediateAbsoluteX ||
        type == kModeBlockTransfer || (type >= 14 && type <= 17) || type == 21;
  }
  return referring;
}
const std::array<bool, 256> kReferring = makeReferring();

// The places a bank's instructions refer to by number, where the place is known: an address in
// the window the instruction runs in is in the instruction's own bank. A branch or jump target
// written with a name moves with it, unless the name is an equate; every other operand is
// written as its number.
void numberedInBank(const MemoryMap &map, const ExportLayout &layout, uint32_t bank,
                    std::vector<uint32_t> &out) {
  const size_t base = size_t{bank} * kPageSize;
  const size_t total = layout.kind.size();
  CodeReader reader(&map);
  auto named = std::lower_bound(layout.named.begin(), layout.named.end(),
                                std::make_pair(static_cast<uint32_t>(base), uint32_t{0}));
  for (uint32_t o = 0; o < kPageSize; ++o) {
    const size_t pos = base + o;
    if (layout.kind[pos] != ByteKind::Instruction) {
      continue;
    }
    const auto physical = static_cast<uint64_t>(layout.physicalOf(pos));
    const uint8_t *bytes = reader.bytes(physical);
    if (!kReferring[bytes[0]]) {
      continue;
    }
    const uint16_t logical = layout.logical[pos];
    const Instruction ins = decodeBytes(bytes, logical);
    const auto inBank = [&](uint16_t address) {
      if ((address & kWindowMask) == (logical & kWindowMask)) {
        out.push_back(static_cast<uint32_t>(base + (address & kOffsetMask)));
      }
    };
    if (ins.branch != BranchKind::None) {
      while (named != layout.named.end() && named->first < pos) {
        ++named;
      }
      if (named != layout.named.end() && named->first == pos &&
          layout.labels[named->second].placed) {
        continue;
      }
      if (ins.branch == BranchKind::Absolute) {
        inBank(ins.target);
      } else {
        const int64_t at =
            imagePositionOf(map, static_cast<uint64_t>(static_cast<int64_t>(physical) +
                                                       ins.row->size + ins.displacement));
        if (at >= 0 && static_cast<size_t>(at) < total) {
          out.push_back(static_cast<uint32_t>(at));
        }
      }
    }
    uint16_t addresses[2];
    const int count = absoluteOperands(ins, addresses);
    for (int k = 0; k < count; ++k) {
      // The operand's first byte: after the immediate of TST, the second address of a block
      // transfer two bytes on. One written as a name moves with it.
      const uint8_t type = ins.row->type;
      const size_t at = pos + 1 +
                        (type == kModeImmediateAbsolute || type == kModeImmediateAbsoluteX ? 1 : 0) +
                        (k == 1 ? 2 : 0);
      if (!std::binary_search(layout.referenced.begin(), layout.referenced.end(),
                              static_cast<uint32_t>(at))) {
        inBank(addresses[k]);
      }
    }
  }
}

// Whether the byte at `pos` may be room: data of no section or of an inc_data section.
bool fillerByte(const ExportLayout &layout, const std::vector<Section> &sections, size_t pos) {
  if (layout.kind[pos] != ByteKind::Data) {
    return false;
  }
  const uint32_t owner = layout.ownerOf(pos);
  return owner == kNoSection || sections[owner].type == inc_data;
}

// The filler runs of one bank, split where a label or a pin stands inside and where the logical
// addresses jump: each piece of kFillerRun bytes or more is room.
void roomsInBank(const ExportLayout &layout, const std::vector<Section> &sections,
                 const uint8_t *bytes, uint32_t bank, std::vector<Room> &out) {
  const size_t base = size_t{bank} * kPageSize;
  auto pin = std::lower_bound(layout.pins.begin(), layout.pins.end(), base,
                              [](const Pin &p, size_t at) { return p.pos < at; });
  const auto pinnedAt = [&](size_t pos) {
    while (pin != layout.pins.end() && pin->pos < pos) {
      ++pin;
    }
    return pin != layout.pins.end() && pin->pos == pos;
  };
  uint32_t o = 0;
  while (o < kPageSize) {
    if (!fillerByte(layout, sections, base + o)) {
      ++o;
      continue;
    }
    const uint8_t value = bytes[o];
    uint32_t end = o + 1;
    while (end < kPageSize) {
      const size_t pos = base + end;
      if (!fillerByte(layout, sections, pos) || bytes[end] != value ||
          layout.logical[pos] != static_cast<uint16_t>(layout.logical[pos - 1] + 1) ||
          layout.labelAtOf(pos) != kNoLabelIndex || pinnedAt(pos)) {
        break;
      }
      ++end;
    }
    if (end - o >= kFillerRun) {
      out.push_back(
          Room{static_cast<uint32_t>(base + o), static_cast<uint32_t>(base + end), value});
    }
    o = end;
  }
}

} // namespace

bool planRoom(const MemoryMap &map, const std::vector<Section> &sections,
              const std::vector<int32_t> &numbered, ExportLayout *layout) {
  try {
    const uint32_t banks = layout->banks;
    // A place inside an instruction pins the instruction; a bank's start is pinned anyway.
    const auto lineStart = [layout](size_t pos) {
      while (pos % kPageSize != 0 && layout->kind[pos] == ByteKind::Operand) {
        --pos;
      }
      return pos;
    };
    std::vector<std::vector<uint32_t>> found(banks);
    runInParallel(banks, [&](unsigned bank) {
      // Banks no physical page shows (past the first 1 MiB) hold no instruction.
      if (bank < kROMPages) {
        std::vector<uint32_t> &places = found[bank];
        numberedInBank(map, *layout, bank, places);
        for (uint32_t &pos : places) {
          pos = static_cast<uint32_t>(lineStart(pos));
        }
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
      }
    });
    std::vector<Pin> pins;
    const auto add = [&](size_t pos, PinReason reason) {
      pos = lineStart(pos);
      if (pos % kPageSize != 0) {
        pins.push_back(Pin{static_cast<uint32_t>(pos), reason});
      }
    };
    if (banks > 0) {
      add(kVectorsOffset, PinReason::Vectors);
      // At reset and at every interrupt bank 0 is seen at $E000: a vector there is a place of
      // bank 0, given as a number.
      const uint8_t *vectors = romBankBytes(map, 0) + kVectorsOffset;
      for (int v = 0; v < 5; ++v) {
        const auto address = static_cast<uint16_t>(vectors[2 * v] | vectors[2 * v + 1] << 8);
        const bool named = std::binary_search(layout->referenced.begin(), layout->referenced.end(),
                                              kVectorsOffset + 2u * static_cast<uint32_t>(v));
        if ((address & kWindowMask) == kWindowMask && address < 0xE000 + kVectorsOffset && !named) {
          add(address & kOffsetMask, PinReason::Handler);
        }
      }
    }
    for (const int32_t physical : numbered) {
      const int64_t at = physical < 0 ? -1 : imagePositionOf(map, static_cast<uint64_t>(physical));
      if (at >= 0 && static_cast<size_t>(at) < layout->kind.size()) {
        add(static_cast<size_t>(at), PinReason::Number);
      }
    }
    for (const std::vector<uint32_t> &bank : found) {
      for (const uint32_t pos : bank) {
        add(pos, PinReason::Number);
      }
    }
    // One pin per place; the first reason given is the one to tell.
    std::stable_sort(pins.begin(), pins.end(),
                     [](const Pin &a, const Pin &b) { return a.pos < b.pos; });
    pins.erase(std::unique(pins.begin(), pins.end(),
                           [](const Pin &a, const Pin &b) { return a.pos == b.pos; }),
               pins.end());
    layout->pins = std::move(pins);

    std::vector<std::vector<Room>> rooms(banks);
    runInParallel(banks, [&](unsigned bank) {
      roomsInBank(*layout, sections, romBankBytes(map, bank), bank, rooms[bank]);
    });
    for (const std::vector<Room> &bank : rooms) {
      for (const Room &room : bank) {
        layout->roomBytes += room.end - room.start;
      }
      layout->rooms.insert(layout->rooms.end(), bank.begin(), bank.end());
    }
  } catch (const std::bad_alloc &) {
    TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return false;
  }
  return true;
}

} // namespace tarvolex
