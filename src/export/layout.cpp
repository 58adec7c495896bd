#include "layout.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "codereader.h"
#include "instruction.h"
#include "linetemplates.h"
#include "message.h"
#include "opcodes.h"
#include "parallel.h"
#include "symbolnames.h"

namespace tarvolex {

namespace {

constexpr int kROMPages = 0x80; // the physical pages a ROM image is seen through

// Where the byte at a physical address lies in the image, or -1 when no image byte is seen
// there.
inline int64_t imagePosition(const MemoryMap &map, uint64_t physical) {
  const uint64_t page = physical >> 13;
  if (page >= kROMPages || map.page[page].block != MEMORY_ROM) {
    return -1;
  }
  return static_cast<int64_t>(map.page[page].offset + (physical & kOffsetMask));
}

// "l%04x_%02d", the listing's name of a generated label; `name` has room for 16 characters.
size_t jumpLabelName(char *name, uint16_t target, uint8_t id) {
  char *p = name;
  *p++ = 'l';
  p = putHex4(p, target);
  *p++ = '_';
  p = putDecimal2(p, id);
  *p = '\0';
  return static_cast<size_t>(p - name);
}

// The first physical page showing each bank of the image.
void findBankPages(const MemoryMap &map, ExportLayout *layout) {
  layout->bankPage.assign(layout->banks, 0);
  std::vector<bool> seen(layout->banks, false);
  for (int page = 0; page < kROMPages; ++page) {
    if (map.page[page].block != MEMORY_ROM) {
      continue;
    }
    const uint32_t bank = map.page[page].offset / kPageSize;
    if (bank < layout->banks && !seen[bank]) {
      seen[bank] = true;
      layout->bankPage[bank] = static_cast<uint8_t>(page);
    }
  }
}

// Every section takes the image bytes of its own range that no earlier section has.
void claimRanges(const MemoryMap &map, const std::vector<Section> &sections, ExportLayout *layout) {
  // Banks in pieces side by side: a piece claims the bytes of its banks only, going through the
  // sections in their order, so each byte still goes to the first section that covers it.
  const unsigned pieces = std::min(16u, std::max(layout->banks, 1u));
  std::vector<std::vector<uint32_t>> claimed(pieces); // per piece: sections with bytes there
  std::vector<uint64_t> bytes(pieces, 0);
  runInParallel(pieces, [&](unsigned piece) {
    const uint64_t low = uint64_t{layout->banks} * piece / pieces * kPageSize;
    const uint64_t high = uint64_t{layout->banks} * (piece + 1) / pieces * kPageSize;
    uint64_t count = 0; // stored at the end, as pieces side by side share cache lines
    for (uint32_t si = 0; si < sections.size(); ++si) {
      const Section &section = sections[si];
      const auto start = static_cast<uint64_t>(sectionPhysicalAddress(section.bank, section.org));
      const uint64_t end = start + static_cast<uint64_t>(std::max<int64_t>(section.size, 0));
      bool any = false;
      for (uint64_t chunk = start; chunk < end;) {
        const uint64_t chunkEnd = std::min(end, (chunk | kOffsetMask) + 1);
        const int64_t first = imagePosition(map, chunk);
        if (first >= 0 && static_cast<uint64_t>(first) >= low &&
            static_cast<uint64_t>(first) < high) {
          auto pos = static_cast<uint64_t>(first);
          for (uint64_t x = chunk; x < chunkEnd; ++x, ++pos) {
            if (layout->ownerOf(pos) == kNoSection) {
              layout->owner[pos] = si + 1;
              layout->page[pos] = static_cast<uint8_t>(x >> 13);
              layout->logical[pos] = static_cast<uint16_t>(section.org + (x - start));
              count += 1;
              any = true;
            }
          }
        }
        chunk = chunkEnd;
      }
      if (any) {
        claimed[piece].push_back(si);
      }
    }
    bytes[piece] = count;
  });
  std::vector<bool> any(sections.size(), false);
  for (unsigned piece = 0; piece < pieces; ++piece) {
    layout->sectionBytes += bytes[piece];
    for (const uint32_t si : claimed[piece]) {
      any[si] = true;
    }
  }
  for (uint32_t si = 0; si < sections.size(); ++si) {
    if (!any[si]) {
      layout->outside.push_back(si);
    }
  }
}

// What placing a code section's instructions found, and where it stopped.
struct Placing {
  uint64_t instructions = 0;
  uint64_t asBytes[static_cast<int>(AsBytes::Count)] = {};
  std::vector<uint32_t> branches; ///< image positions of instruction lines that branch or jump
  bool deferred = false;          ///< stopped before an instruction taking bytes no section has
  uint64_t physical = 0;          ///< where to go on then
  uint16_t logical = 0;
  uint64_t count = 0;
};

// The instructions of a code section that are written as instructions: those whose bytes are
// all its own (a last instruction that runs past the end takes bytes no section has), lie in
// one bank and assemble back to the same bytes. Without `takeFree` it stops before an
// instruction that would take bytes no section has: only then does it change anything another
// section's placing reads, so sections are placed side by side up to there, and the rest, one
// section after another in their order.
void placeInstructions(const MemoryMap &map, const Section &section, uint32_t si, bool takeFree,
                       ExportLayout *layout, Placing *placing) {
  const auto size = static_cast<uint64_t>(section.size);
  uint64_t physical = placing->physical;
  uint16_t logical = placing->logical;
  int64_t positions[8];
  CodeReader reader(&map);
  // Counted here and stored at the end: the records of sections placed side by side lie close
  // together, and threads writing into one cache line would slow each other down.
  uint64_t instructions = 0;
  uint64_t asBytes[static_cast<int>(AsBytes::Count)] = {};
  std::vector<uint32_t> &branches = placing->branches;
  const auto store = [&] {
    placing->instructions += instructions;
    for (int r = 0; r < static_cast<int>(AsBytes::Count); ++r) {
      placing->asBytes[r] += asBytes[r];
    }
  };
  for (uint64_t count = placing->count; count < size;) {
    const uint8_t *bytes = reader.bytes(physical);
    const LinePlan &plan = kPlans.opcode[bytes[0]];
    const uint8_t length = plan.size;
    const auto page = static_cast<uint8_t>(physical >> 13);
    bool own = true;
    bool anyOwn = false;
    bool anyFree = false;
    const bool onePage = (physical & kOffsetMask) + length <= kPageSize;
    // Inside one page the bytes follow each other in the image too.
    const int64_t first = imagePosition(map, physical);
    for (uint8_t j = 0; j < length; ++j) {
      const int64_t pos =
          onePage ? (first < 0 ? -1 : first + j) : imagePosition(map, physical + j);
      positions[j] = pos;
      if (pos < 0) {
        own = false;
        continue;
      }
      const uint32_t owner = layout->ownerOf(static_cast<size_t>(pos));
      const bool mine = owner == si && layout->page[static_cast<size_t>(pos)] ==
                                           static_cast<uint8_t>((physical + j) >> 13);
      anyOwn = anyOwn || mine;
      anyFree = anyFree || owner == kNoSection;
      own = own && (mine || owner == kNoSection);
    }
    AsBytes reason = AsBytes::Count;
    if (!own) {
      reason = AsBytes::Overlap;
    } else if (!onePage) {
      reason = AsBytes::PageCross;
    } else if ((bytes[0] == kOpcodeTAM || bytes[0] == kOpcodeTMA) &&
               std::popcount(static_cast<unsigned>(bytes[1])) != 1) {
      reason = AsBytes::BankMask;
    } else if (plan.branch == BranchKind::Relative) {
      // The assembler counts from the next instruction without wrapping at $FFFF.
      const int64_t target =
          int64_t{logical} + length + static_cast<int8_t>(bytes[plan.displacementAt]);
      if (target < 0 || target > 0xFFFF) {
        reason = AsBytes::BranchWrap;
      }
    }
    if (reason == AsBytes::Count) {
      if (anyFree && !takeFree) {
        placing->deferred = true;
        placing->physical = physical;
        placing->logical = logical;
        placing->count = count;
        store();
        return;
      }
      for (uint8_t j = 0; j < length; ++j) {
        const auto pos = static_cast<size_t>(positions[j]);
        if (layout->ownerOf(pos) == kNoSection) {
          layout->owner[pos] = si + 1;
          layout->page[pos] = page;
          layout->logical[pos] = static_cast<uint16_t>(logical + j);
        }
        layout->kind[pos] = j == 0 ? ByteKind::Instruction : ByteKind::Operand;
      }
      instructions += 1;
      if (plan.branch != BranchKind::None) {
        branches.push_back(static_cast<uint32_t>(positions[0]));
      }
    } else if (anyOwn) {
      asBytes[static_cast<int>(reason)] += 1;
    }
    physical += length;
    logical = static_cast<uint16_t>(logical + length);
    count += length;
  }
  placing->deferred = false;
  store();
}

// Places the instructions of every code section; see placeInstructions.
void placeAllInstructions(const MemoryMap &map, const std::vector<Section> &sections,
                          ExportLayout *layout) {
  std::vector<uint32_t> codeSections;
  for (uint32_t si = 0; si < sections.size(); ++si) {
    if (sections[si].type == code) {
      codeSections.push_back(si);
    }
  }
  std::vector<Placing> placings(codeSections.size());
  for (size_t k = 0; k < codeSections.size(); ++k) {
    const Section &section = sections[codeSections[k]];
    placings[k].physical = static_cast<uint64_t>(sectionPhysicalAddress(section.bank, section.org));
    placings[k].logical = section.org;
  }
  runInParallel(static_cast<unsigned>(codeSections.size()), [&](unsigned k) {
    placeInstructions(map, sections[codeSections[k]], codeSections[k], false, layout,
                      &placings[k]);
  });
  for (size_t k = 0; k < codeSections.size(); ++k) {
    if (placings[k].deferred) {
      placeInstructions(map, sections[codeSections[k]], codeSections[k], true, layout,
                        &placings[k]);
    }
  }
  size_t branches = 0;
  for (const Placing &placing : placings) {
    branches += placing.branches.size();
  }
  layout->branches.reserve(branches);
  for (const Placing &placing : placings) {
    layout->instructions += placing.instructions;
    for (int r = 0; r < static_cast<int>(AsBytes::Count); ++r) {
      layout->asBytes[r] += placing.asBytes[r];
    }
    layout->branches.insert(layout->branches.end(), placing.branches.begin(),
                            placing.branches.end());
  }
}

// Gives the bytes no section has their addresses (the first physical page showing the bank;
// logically they go on from the byte before them).
void addressFreeBytes(ExportLayout *layout) {
  // Bank by bank, side by side.
  runInParallel(layout->banks, [layout](unsigned bank) {
    const size_t base = size_t{bank} * kPageSize;
    // Bytes at a bank's start that no section has go into the window of its first section.
    uint32_t window = bank == 0 ? 7 : 2;
    for (uint32_t o = 0; o < kPageSize; ++o) {
      if (layout->ownerOf(base + o) != kNoSection) {
        window = layout->logical[base + o] >> 13;
        break;
      }
    }
    const uint8_t page = layout->bankPage[bank];
    int32_t expected = -1;
    for (uint32_t o = 0; o < kPageSize; ++o) {
      const size_t pos = base + o;
      if (layout->ownerOf(pos) == kNoSection) {
        layout->page[pos] = page;
        layout->logical[pos] = static_cast<uint16_t>(expected >= 0 ? static_cast<uint32_t>(expected)
                                                                   : (window << 13) | o);
      }
      expected = layout->logical[pos] + 1;
      if (expected > 0xFFFF) {
        expected = -1; // only at the bank's end
      }
    }
  });
}

void placeLabelRange(const MemoryMap &map, const LabelRepository &labels, uint64_t from,
                     uint64_t to, ExportLayout *layout);

// The label lines: a label stands before the byte its physical address shows, where that byte
// is assembled from that address and starts a line (no operand byte).
void placeLabels(const MemoryMap &map, const LabelRepository &labels, ExportLayout *layout) {
  // In pieces side by side: a label's byte is the only one its physical address shows, so no
  // two labels write the same entries.
  constexpr unsigned kPieces = 16;
  runInParallel(kPieces, [&](unsigned piece) {
    placeLabelRange(map, labels, labels.count * piece / kPieces,
                    labels.count * (piece + 1) / kPieces, layout);
  });
}

void placeLabelRange(const MemoryMap &map, const LabelRepository &labels, uint64_t from,
                     uint64_t to, ExportLayout *layout) {
  for (auto index = static_cast<uint32_t>(from); index < to; ++index) {
    const int32_t physical = labels.entries[index].physical;
    if (physical < 0) {
      continue;
    }
    const int64_t at = imagePosition(map, static_cast<uint64_t>(physical));
    if (at < 0 || static_cast<uint64_t>(at) >= layout->kind.size()) {
      continue;
    }
    const auto pos = static_cast<size_t>(at);
    if (layout->page[pos] != static_cast<uint8_t>(physical >> 13) ||
        layout->kind[pos] == ByteKind::Operand) {
      continue;
    }
    layout->labelAt[pos] = index + 1;
    layout->labels[index].placed = true;
    layout->labels[index].value = layout->logical[pos];
  }
}

// Branch and jump operands get the name the listing gives them, where the assembler gives
// that name the operand's value; otherwise they keep their number.
void nameOperands(const MemoryMap &map, const LabelRepository &labels, const LabelIndex &index,
                  ExportLayout *layout) {
  // Instructions may have been placed out of order where sections overlap.
  if (!std::is_sorted(layout->branches.begin(), layout->branches.end())) {
    std::sort(layout->branches.begin(), layout->branches.end());
  }
  // In pieces side by side: each reads the layout and the labels only.
  constexpr unsigned kPieces = 16;
  const size_t branches = layout->branches.size();
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> named(kPieces);
  std::vector<uint64_t> numbers(kPieces, 0);
  runInParallel(kPieces, [&](unsigned piece) {
    CodeReader reader(&map);
    uint64_t asNumbers = 0; // stored at the end, as pieces side by side share cache lines
    std::vector<std::pair<uint32_t, uint32_t>> &names = named[piece];
    const size_t from = branches * piece / kPieces;
    const size_t to = branches * (piece + 1) / kPieces;
    for (size_t b = from; b < to; ++b) {
      const uint32_t pos = layout->branches[b];
      const auto physical = static_cast<uint64_t>(layout->physicalOf(pos));
      const Instruction ins = decodeBytes(reader.bytes(physical), layout->logical[pos]);
      const uint32_t ref =
          (ins.target & kWindowMask) == (ins.nextLogical & kWindowMask)
              ? labelIndexByPhysical(&labels,
                                     static_cast<int32_t>((physical & ~uint64_t{kOffsetMask}) |
                                                          (ins.target & kOffsetMask)))
              : labelIndexByLogical(&labels, ins.target);
      if (ref == kNoLabel) {
        asNumbers += 1;
        continue;
      }
      const uint32_t label = index.indexOf(ref);
      const LabelUse &use = layout->labels[label];
      const uint16_t value = use.placed ? use.value : labels.entries[label].logical;
      if (value != ins.target) {
        asNumbers += 1;
        continue;
      }
      names.emplace_back(pos, label);
    }
    numbers[piece] = asNumbers;
  });
  size_t count = 0;
  for (unsigned piece = 0; piece < kPieces; ++piece) {
    count += named[piece].size();
    layout->numberTargets += numbers[piece];
  }
  layout->named.reserve(count);
  for (unsigned piece = 0; piece < kPieces; ++piece) {
    for (const auto &entry : named[piece]) {
      layout->labels[entry.second].used = true;
      layout->named.push_back(entry);
    }
  }
}

// The key of a generated name "lXXXX_NN" or "lXXXX_NNN" (ids from 100): target and id;
// kNoKey for any other name.
constexpr uint32_t kNoKey = UINT32_MAX;
uint32_t generatedKey(const char *name) {
  uint32_t key = 0;
  for (int k = 1; k <= 4; ++k) {
    const char c = name[k];
    const uint32_t digit = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0')
                           : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                                                  : 16;
    if (digit == 16) {
      return kNoKey;
    }
    key = key << 4 | digit;
  }
  if (name[0] != 'l' || name[5] != '_') {
    return kNoKey;
  }
  uint32_t id = 0;
  int digits = 0;
  for (; digits < 4 && name[6 + digits] >= '0' && name[6 + digits] <= '9'; ++digits) {
    id = id * 10 + static_cast<uint32_t>(name[6 + digits] - '0');
  }
  // As generated: two digits, or three for 100 and more; nothing after.
  const bool formed = (digits == 2 || (digits == 3 && id >= 100 && id <= 255)) &&
                      name[6 + digits] == '\0';
  return formed ? key << 8 | id : kNoKey;
}

// Whether the labels from `first` on all have names data_BB_AAAA or code_BB_AAAA, each its own:
// valid symbols as they are, which no generated name, "_N" form or name of the hardware and
// the RAM can be. Added in position order, their names differ where, bank by bank, the
// addresses rise.
bool ownNamesApart(const LabelRepository &labels, uint64_t first) {
  uint32_t last = 0;
  for (uint64_t i = first; i < labels.count; ++i) {
    const char *name = labelName(&labels, labels.entries[i].name);
    if ((std::memcmp(name, "data_", 5) != 0 && std::memcmp(name, "code_", 5) != 0) ||
        name[7] != '_' || name[12] != '\0') {
      return false;
    }
    uint32_t key = 0;
    for (const int k : {5, 6, 8, 9, 10, 11}) {
      const char c = name[k];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
        return false;
      }
      key = key << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i > first && key <= last) {
      return false;
    }
    last = key;
  }
  return true;
}

// Gives every label that the project defines its symbol, as if one after another in the
// repository's order, each taking its own name made valid where that is free, sharing it as an
// equate of the same value, or else taking the name with the first free "_N". The names of the
// label file and the sections go through the symbol table. Generated names "lXXXX_NN(N)", the
// bulk of them, are taken by group instead: only labels of one target and id share a name,
// the "_N" forms of one group can be no other group's name nor a generated name, so each group
// is settled on its own, asking the table only for the names given before them.
void nameLabels(const LabelRepository &labels, const LabelIndex &index, ExportLayout *layout) {
  layout->repository = &labels;
  SymbolTable &table = layout->symbols;
  const auto defined = [&](uint64_t i) {
    const LabelUse &use = layout->labels[i];
    return use.placed || use.used || i < layout->namedLabels;
  };
  const auto defineInTable = [&](uint64_t i) {
    LabelUse &use = layout->labels[i];
    const Label &label = labels.entries[i];
    if (!use.placed) {
      use.value = label.logical;
    }
    bool shared = false;
    use.symbol = table.define(makeSymbolName(labelName(&labels, label.name)), use.value,
                              !use.placed, &shared);
    use.equate = !use.placed && !shared;
  };
  std::vector<uint32_t> others;
  for (const uint32_t i : index.others) {
    if (defined(i)) {
      others.push_back(i);
    }
  }
  // The groups without the labels that are not defined.
  std::vector<LabelIndex::Generated> generated;
  generated.reserve(index.generated.size());
  for (const LabelIndex::Generated &g : index.generated) {
    if (defined(g.index)) {
      generated.push_back(g);
    }
  }
  table.reserve(others.size());
  // The labels the references added come last, each data_BB_AAAA or code_BB_AAAA: where no two
  // of them have one name (see ownNamesApart), each takes its own name unless an earlier label
  // holds it. Those are settled side by side, reading the table only; the ones whose name is
  // held, after them in order, through the table, as no name of the others can be asked for.
  const uint64_t tail = std::min<uint64_t>(layout->referenceLabels, labels.count);
  const auto firstTail = static_cast<size_t>(
      std::lower_bound(others.begin(), others.end(), tail) - others.begin());
  const bool tailApart = firstTail < others.size() && ownNamesApart(labels, tail);
  for (size_t k = 0; k < (tailApart ? firstTail : others.size()); ++k) {
    defineInTable(others[k]);
  }
  if (tailApart) {
    constexpr unsigned kTailPieces = 8;
    const size_t span = others.size() - firstTail;
    std::vector<std::vector<uint32_t>> held(kTailPieces); // per piece: names taken before
    runInParallel(kTailPieces, [&](unsigned piece) {
      for (size_t k = firstTail + span * piece / kTailPieces;
           k < firstTail + span * (piece + 1) / kTailPieces; ++k) {
        const uint32_t i = others[k];
        if (table.lookup(labelName(&labels, labels.entries[i].name)) != kNoSymbol) {
          held[piece].push_back(i);
          continue;
        }
        LabelUse &use = layout->labels[i];
        if (!use.placed) {
          use.value = labels.entries[i].logical;
        }
        use.symbol = kGeneratedSymbol;
        use.equate = !use.placed;
      }
    });
    for (const std::vector<uint32_t> &piece : held) {
      for (const uint32_t i : piece) {
        defineInTable(i);
      }
    }
  }
  // Settles the names of one group's labels, in order; reads the table only.
  const auto settle = [&](const uint32_t *group, size_t count, std::string &candidate) {
    const std::string_view base = labelName(&labels, labels.entries[group[0]].name);
    // Who holds the name already: a label of the file or a section, or none.
    const uint32_t holder = table.lookup(base);
    bool taken = holder != kNoSymbol;
    uint16_t takenValue = taken ? table.value(holder) : 0;
    uint32_t next = taken ? table.nextSuffix(holder) : 2;
    for (size_t g = 0; g < count; ++g) {
      const uint32_t i = group[g];
      LabelUse &use = layout->labels[i];
      if (!use.placed) {
        use.value = labels.entries[i].logical;
      }
      if (!taken) {
        taken = true;
        takenValue = use.value;
        use.symbol = kGeneratedSymbol;
        use.equate = !use.placed;
      } else if (!use.placed && use.value == takenValue) {
        use.symbol = holder != kNoSymbol ? holder : kGeneratedSymbol;
        use.equate = false;
      } else {
        for (;; ++next) {
          candidate.assign(base);
          candidate += '_';
          candidate += std::to_string(next);
          if (table.lookup(candidate) == kNoSymbol) {
            break;
          }
        }
        use.symbol = kGeneratedSymbol;
        use.suffix = next++;
        use.equate = !use.placed;
      }
    }
  };
  // Names no other label has, the most, in order, so that the labels' records are read one
  // after another rather than all over, in pieces side by side: each is a group of its own.
  constexpr unsigned kPieces = 16;
  const uint64_t start = layout->namedLabels;
  const uint64_t span = labels.count > start ? labels.count - start : 0;
  runInParallel(kPieces, [&](unsigned piece) {
    std::string text;
    for (uint64_t i = start + span * piece / kPieces; i < start + span * (piece + 1) / kPieces;
         ++i) {
      if (index.single[i] != 0 && defined(i)) {
        const auto label = static_cast<uint32_t>(i);
        settle(&label, 1, text);
      }
    }
  });
  std::string candidate;
  std::vector<uint32_t> group;
  for (size_t first = 0; first < generated.size();) {
    group.clear();
    size_t end = first;
    for (; end < generated.size() && generated[end].key == generated[first].key; ++end) {
      group.push_back(generated[end].index);
    }
    settle(group.data(), group.size(), candidate);
    first = end;
  }
}

} // namespace

namespace {

// Labels the target of the branch or jump at `physical`, seen at `logical`, whose bytes are
// `bytes`, as the listing's label pass does. False after reporting when it cannot be stored.
bool labelBranch(LabelRepository *labels, uint8_t id, const uint8_t *bytes, uint64_t physical,
                 uint16_t logical) {
  const Instruction ins = decodeBytes(bytes, logical);
  int32_t targetPhysical = kNoPhysicalAddress;
  if (ins.branch == BranchKind::Relative) {
    // The plain sum, whatever banks it crosses.
    targetPhysical =
        static_cast<int32_t>(static_cast<int64_t>(physical) + ins.row->size + ins.displacement);
    if (hasPhysicalLabel(labels, targetPhysical)) {
      return true;
    }
  } else {
    if ((ins.target & kWindowMask) == (logical & kWindowMask)) {
      targetPhysical =
          static_cast<int32_t>((physical & ~uint64_t{kOffsetMask}) | (ins.target & kOffsetMask));
    }
    if (targetPhysical != kNoPhysicalAddress && hasPhysicalLabel(labels, targetPhysical)) {
      return true;
    }
  }
  char name[32];
  const size_t n = jumpLabelName(name, ins.target, id);
  if (addLabel(labels, name, n, ins.target, targetPhysical) == 0) {
    TARVOLEX_ERROR("Failed to add label %s : %s", name, std::strerror(ENOMEM));
    return false;
  }
  return true;
}

} // namespace

bool measureCodeSection(const MemoryMap &map, Section &section) {
  auto physical = static_cast<uint64_t>(sectionPhysicalAddress(section.bank, section.org));
  CodeReader reader(&map);
  for (uint64_t count = 0;;) {
    if (readByte(&map, physical) < 0) {
      // Reported as tarvolex's label pass reports it.
      PrintMsg(MESSAGE_TYPE_ERROR, __FILE__, __LINE__, "extractLabels",
               "No RTS or RTI found in section %s before the end of mapped memory",
               section.name.c_str());
      return false;
    }
    const LinePlan &plan = kPlans.opcode[reader.bytes(physical)[0]];
    physical += plan.size;
    count += plan.size;
    if (plan.isReturn) {
      section.size = static_cast<int64_t>(count);
      return true;
    }
  }
}

bool labelCodeSection(const MemoryMap &map, LabelRepository *labels, const Section &section) {
  const int32_t start = sectionPhysicalAddress(section.bank, section.org);
  if (addLabel(labels, section.name.c_str(), section.org, start) == 0) {
    TARVOLEX_ERROR("Failed to add section name (%s) to labels", section.name.c_str());
    return false;
  }
  const auto size = static_cast<uint64_t>(section.size);
  auto physical = static_cast<uint64_t>(start);
  uint16_t logical = section.org;
  uint64_t count = 0;
  CodeReader reader(&map);
  while (count < size) {
    // Most instructions neither branch nor jump: skipped by their length alone, straight over
    // the page while each has its eight bytes there, up to the section's end.
    if (const uint8_t *page = reader.page(physical); page != nullptr) {
      const auto from = static_cast<uint32_t>(physical & (kPageSize - 1));
      uint32_t at = from;
      uint32_t limit = CodeReader::kSpan;
      if (from < limit && size - count < limit - from) {
        limit = from + static_cast<uint32_t>(size - count);
      }
      const uint64_t pageStart = physical - from;
      const auto logicalBase = static_cast<uint16_t>(logical - from);
      while (at < limit) {
        const uint8_t scan = kPlans.scan[page[at]];
        if ((scan & kScanBranch) != 0 &&
            !labelBranch(labels, section.id, page + at, pageStart + at,
                         static_cast<uint16_t>(logicalBase + at))) {
          return false;
        }
        at += scan & kScanLength;
      }
      const uint32_t skipped = at - from;
      physical += skipped;
      logical = static_cast<uint16_t>(logical + skipped);
      count += skipped;
      if (count >= size) {
        return true;
      }
    }
    const uint8_t *bytes = reader.bytes(physical);
    const LinePlan &plan = kPlans.opcode[bytes[0]];
    if (plan.branch != BranchKind::None &&
        !labelBranch(labels, section.id, bytes, physical, logical)) {
      return false;
    }
    physical += plan.size;
    logical = static_cast<uint16_t>(logical + plan.size);
    count += plan.size;
  }
  return true;
}

bool layOutBytes(const MemoryMap &map, const std::vector<Section> &sections,
                 ExportLayout *layout) {
  try {
    layout->banks = static_cast<uint32_t>(map.memory[MEMORY_ROM].length / kPageSize);
    const size_t total = size_t{layout->banks} * kPageSize;
    // Zeros as they come, with no pass over them: ByteKind::Data, no owner, no label.
    static_assert(static_cast<int>(ByteKind::Data) == 0);
    layout->kind.resize(total);
    layout->page.resize(total);
    layout->logical.resize(total);
    layout->owner.resize(total);
    layout->labelAt.resize(total);
    findBankPages(map, layout);
    claimRanges(map, sections, layout);
    placeAllInstructions(map, sections, layout);
    addressFreeBytes(layout);
  } catch (const std::bad_alloc &) {
    TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return false;
  }
  return true;
}

void indexLabels(const LabelRepository &labels, LabelIndex *index) {
  // Labels are only added, their names after the names before: the labels indexed already keep
  // their bits and counts, and only the words from the first new name on are counted again.
  const uint64_t from = std::min<uint64_t>(index->labels, labels.count);
  const size_t words = labels.poolSize / 64 + 1;
  index->nameStarts.resize(words, 0);
  index->namesBefore.resize(words, 0);
  size_t firstWord = words;
  for (uint64_t i = from; i < labels.count; ++i) {
    const uint32_t ref = labels.entries[i].name;
    firstWord = std::min<size_t>(firstWord, ref >> 6);
    index->nameStarts[ref >> 6] |= uint64_t{1} << (ref & 63);
  }
  if (from == 0) {
    firstWord = 0;
  }
  uint32_t before = firstWord == 0 ? 0
                                   : index->namesBefore[firstWord - 1] +
                                         static_cast<uint32_t>(
                                             std::popcount(index->nameStarts[firstWord - 1]));
  for (size_t w = firstWord; w < words; ++w) {
    index->namesBefore[w] = before;
    before += static_cast<uint32_t>(std::popcount(index->nameStarts[w]));
  }
  index->labels = labels.count;
}

// The generated labels by group (see nameLabels), beside the naming of the operands.
void groupLabels(const LabelRepository &labels, uint64_t namedLabels, LabelIndex *index) {
  std::vector<uint32_t> keys(labels.count);
  // In pieces side by side: each label writes its own key.
  constexpr unsigned kPieces = 16;
  runInParallel(kPieces, [&](unsigned piece) {
    const uint64_t from = labels.count * piece / kPieces;
    const uint64_t to = labels.count * (piece + 1) / kPieces;
    for (uint64_t i = from; i < to; ++i) {
      const Label &label = labels.entries[i];
      keys[i] = i < namedLabels ? kNoKey : generatedKey(labelName(&labels, label.name));
    }
  });
  std::vector<LabelIndex::Generated> generated;
  generated.reserve(labels.count);
  for (uint32_t i = 0; i < labels.count; ++i) {
    if (keys[i] == kNoKey) {
      index->others.push_back(i);
    } else {
      generated.push_back({keys[i], i});
    }
  }
  // Grouped by key, each group in the repository's order: two stable passes of 12 bits.
  std::vector<LabelIndex::Generated> sorted(generated.size());
  for (int shift : {0, 12}) {
    std::vector<uint32_t> start(4097, 0);
    for (const LabelIndex::Generated &g : generated) {
      start[((g.key >> shift) & 0xFFF) + 1] += 1;
    }
    for (size_t b = 1; b < start.size(); ++b) {
      start[b] += start[b - 1];
    }
    for (const LabelIndex::Generated &g : generated) {
      sorted[start[(g.key >> shift) & 0xFFF]++] = g;
    }
    generated.swap(sorted);
  }
  // Names that one label alone has need no group.
  index->single.resize(labels.count);
  index->generated.reserve(generated.size());
  for (size_t first = 0; first < generated.size();) {
    size_t end = first + 1;
    while (end < generated.size() && generated[end].key == generated[first].key) {
      ++end;
    }
    if (end - first == 1) {
      index->single[generated[first].index] = 1;
    } else {
      index->generated.insert(index->generated.end(), generated.begin() + static_cast<ptrdiff_t>(first),
                              generated.begin() + static_cast<ptrdiff_t>(end));
    }
    first = end;
  }
}

bool nameInLayout(const MemoryMap &map, const LabelRepository &labels, uint64_t namedLabels,
                  LabelIndex *index, ExportLayout *layout, const std::vector<uint32_t> &alsoUsed) {
  constexpr unsigned kPieces = 8;
  // The generated names are grouped beside the label lines and the operands, which need none
  // of it.
  bool grouped = true;
  const auto group = [&] {
    try {
      groupLabels(labels, namedLabels, index);
    } catch (const std::bad_alloc &) {
      grouped = false;
    }
  };
  std::thread grouper;
  try {
    grouper = std::thread(group);
  } catch (const std::exception &) {
    group();
  }
  bool named = true;
  try {
    // Zeros as they come, but for the symbol, which a few threads set side by side: one pass
    // over a table of a few MiB, and its pages touched by several at once.
    LargeVector<LabelUse>(labels.count).swap(layout->labels);
    static_assert(LabelUse().symbol == kNoSymbol && !LabelUse().placed && !LabelUse().used &&
                  !LabelUse().equate && LabelUse().value == 0 && LabelUse().suffix == 0);
    runInParallel(kPieces, [&](unsigned piece) {
      for (uint64_t i = labels.count * piece / kPieces; i < labels.count * (piece + 1) / kPieces;
           ++i) {
        layout->labels[i].symbol = kNoSymbol;
      }
    });
    layout->namedLabels = namedLabels;
    placeLabels(map, labels, layout);
    nameOperands(map, labels, *index, layout);
    for (const uint32_t label : alsoUsed) {
      layout->labels[label].used = true;
    }
  } catch (const std::bad_alloc &) {
    named = false;
  }
  if (grouper.joinable()) {
    grouper.join();
  }
  try {
    if (named && grouped) {
      nameLabels(labels, *index, layout);
      return true;
    }
  } catch (const std::bad_alloc &) {
  }
  TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
  return false;
}

} // namespace tarvolex
