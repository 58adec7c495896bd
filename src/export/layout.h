#pragma once
// What the export writes where. Every byte of the image's own banks is written once: as part of
// an instruction of a code section, or as data (of a data section, a code section's bytes that
// cannot be written as an instruction, or bytes no section covers), each at the logical address
// it is assembled at, with the labels that stand before it and the names its operand uses.

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "labels.h"
#include "largeblocks.h"
#include "memorymap.h"
#include "section.h"
#include "symbolnames.h"

namespace tarvolex {

constexpr uint32_t kNoSection = UINT32_MAX;
constexpr uint32_t kNoLabelIndex = UINT32_MAX;

enum class ByteKind : uint8_t {
  Data,        ///< written in a ".db" row (or ".incbin" for a bin_data section)
  Instruction, ///< first byte of an instruction line
  Operand,     ///< later byte of an instruction line
};

/// Why a code section's instruction is written as ".db" instead.
enum class AsBytes : uint8_t {
  Overlap,    ///< some of its bytes belong to another section, or lie outside the image
  PageCross,  ///< it runs from one 8 KiB bank into the next
  BankMask,   ///< TAM/TMA whose mask is not one bit: the assembler takes a register number
  BranchWrap, ///< a branch whose target wraps around the 64 KiB logical space
  Count,
};

/// How a label of the repository appears in the project.
struct LabelUse {
  bool placed = false; ///< a label line stands before the byte at its physical address
  bool used = false;   ///< some operand is written with its name
  bool equate = false; ///< defined in equates.asm (not placed, and not sharing a symbol)
  uint16_t value = 0;  ///< the value the assembler gives it: where placed, else its logical
  uint32_t symbol = kNoSymbol; ///< the symbol it is defined as, in ExportLayout::symbols;
                               ///< kGeneratedSymbol: its own name, then "_<suffix>" if not 0
  uint32_t suffix = 0;
};

/// A generated label's symbol: its name, with a suffix where names repeat (see LabelUse).
constexpr uint32_t kGeneratedSymbol = kNoSymbol - 1;

/// Why a byte must stay where the image has it.
enum class PinReason : uint8_t {
  Vectors, ///< the interrupt vectors at the end of bank 0
  Handler, ///< a vector points at it: the vectors are numbers
  Number,  ///< something refers to it by a number, which does not move with it
};

/// A byte that starts a stretch of its own (an ".org"), with a guard before it that fails
/// assembly when the stretch before has grown into it.
struct Pin {
  uint32_t pos; ///< image position, at a line start
  PinReason reason;
};

/// Filler written as room: ".ds" up to the next fixed point, so that the stretch before it may
/// grow into it. Its bytes are data of no section or of an inc_data section, of one value.
struct Room {
  uint32_t start; ///< image positions [start, end), in one bank
  uint32_t end;
  uint8_t value;
};

struct ExportLayout {
  uint32_t banks = 0;            ///< 8 KiB banks of the image
  std::vector<uint8_t> bankPage; ///< per bank: the first physical page that shows it
  LargeVector<ByteKind> kind;    ///< per image byte, in file order
  /// Per image byte: 1 + the index of its section, or 0 (see ownerOf).
  LargeVector<uint32_t> owner;
  /// Per image byte: the physical page it is seen through; its physical address is that
  /// page's with the byte's own offset in its bank (see physicalOf).
  LargeVector<uint8_t> page;
  LargeVector<uint16_t> logical; ///< per image byte: the logical address it is assembled at
  /// Per image byte: 1 + the index of the label whose line stands before it, or 0 (a
  /// physical address has one label at most, so a byte has one label line at most; see
  /// labelAtOf). Both tables count from 1 so that they start out as the zeros they come as.
  LargeVector<uint32_t> labelAt;
  /// Instruction lines that branch or jump: their image positions, in order.
  std::vector<uint32_t> branches;
  /// Branch and jump operands written with a name: (image position, label index), in position
  /// order; every other branch or jump operand is written as its number.
  std::vector<std::pair<uint32_t, uint32_t>> named;
  std::vector<Pin> pins;   ///< in position order; a bank's start is pinned without one
  /// Image positions of the operand and data bytes written as names (references), in order:
  /// the places they give move with the names, so they pin nothing.
  std::vector<uint32_t> referenced;
  std::vector<Room> rooms; ///< in position order
  uint64_t roomBytes = 0;  ///< bytes of filler written as room
  LargeVector<LabelUse> labels; ///< per label, in the repository's order
  SymbolTable symbols;          ///< the names the labels are defined as
  uint64_t namedLabels = 0;     ///< labels of the label file and section names: the
                                ///< first this many of the repository
  /// The first of the labels the references added (data_BB_AAAA, code_BB_AAAA), which are the
  /// repository's last; UINT64_MAX when they added none.
  uint64_t referenceLabels = UINT64_MAX;
  // Figures for the summary.
  uint64_t instructions = 0; ///< instruction lines
  uint64_t asBytes[static_cast<int>(AsBytes::Count)] = {};
  uint64_t sectionBytes = 0;     ///< image bytes that belong to a section
  std::vector<uint32_t> outside; ///< sections with no byte in the image
  uint64_t numberTargets = 0;    ///< branch and jump targets written as numbers

  const LabelRepository *repository = nullptr; ///< the labels the layout was named with

  /// Appends the name label `index` is defined as (not for one that is not defined).
  void appendSymbol(std::string &out, uint32_t index) const {
    const LabelUse &use = labels[index];
    if (use.symbol != kGeneratedSymbol) {
      out += symbols.name(use.symbol);
      return;
    }
    out += labelName(repository, repository->entries[index].name);
    if (use.suffix != 0) {
      out += '_';
      out += std::to_string(use.suffix);
    }
  }
  std::string symbolText(uint32_t index) const {
    std::string text;
    appendSymbol(text, index);
    return text;
  }

  /// The section of the image byte at `pos`, or kNoSection.
  uint32_t ownerOf(size_t pos) const { return owner[pos] - 1; }
  /// The label whose line stands before the image byte at `pos`, or kNoLabelIndex.
  uint32_t labelAtOf(size_t pos) const { return labelAt[pos] - 1; }

  /// The physical address the image byte at `pos` is seen at.
  int32_t physicalOf(size_t pos) const {
    return static_cast<int32_t>((uint32_t{page[pos]} << 13) | (pos & 0x1FFF));
  }
};

/// The bytes of the image's bank `bank` (in file order, whether or not a physical page shows it).
inline const uint8_t *romBankBytes(const MemoryMap &map, uint32_t bank) {
  const Memory &rom = map.memory[MEMORY_ROM];
  const uint8_t *bytes = rom.view ? static_cast<const uint8_t *>(rom.view.get()) + rom.viewOffset
                                  : rom.data.data();
  return bytes + size_t{bank} * kPageSize;
}

/// The size of a code section of automatic size, as the listing measures it: up to and
/// including its first RTS or RTI. Returns false after reporting when unmapped memory comes
/// first.
bool measureCodeSection(const MemoryMap &map, Section &section);

/// The label pass of a code section of known size, as the listing makes it: the section's name,
/// then a generated label for every branch and jump target. Returns false after reporting when
/// a label cannot be stored.
bool labelCodeSection(const MemoryMap &map, LabelRepository *labels, const Section &section);

/// The first part of the layout, which needs no labels: which section each of the image's
/// `banks` banks' bytes belongs to (the first in list order where sections overlap; a code
/// section's last instruction that runs past its end takes the bytes no section has), which
/// bytes start instructions and the logical address of every byte. Every code section must have
/// its size. Returns false when memory runs out (reported).
bool layOutBytes(const MemoryMap &map, const std::vector<Section> &sections,
                 ExportLayout *layout);

/// Where the project's stretches are pinned and where filler is written as room, once the
/// names are in place (nameInLayout): the vectors and the handlers in bank 0 they point at,
/// every line that `numbered` (physical addresses referred to by a number) or an operand
/// written as a number or an equate points at, then the filler runs between them. Returns false when memory runs out (reported).
bool planRoom(const MemoryMap &map, const std::vector<Section> &sections,
              const std::vector<int32_t> &numbered, ExportLayout *layout);

/// What naming needs of the labels alone, made once the label pass is through: the name
/// starts beside the layout of the bytes, the groups beside the naming of the operands.
struct LabelIndex {
  /// Where names start in the pool, one bit per byte, and per 64 bytes the names before: the
  /// label whose name starts at a pool offset is the count of names before it, as names are
  /// added in order. Small enough to stay in the caches, where a table per byte would not.
  std::vector<uint64_t> nameStarts;
  std::vector<uint32_t> namesBefore;
  uint64_t labels = 0; ///< the labels the name starts are filled for: the first this many

  /// The index of the label whose name starts at `ref` (a lookup's result).
  uint32_t indexOf(uint32_t ref) const {
    const uint64_t below = nameStarts[ref >> 6] & ((uint64_t{1} << (ref & 63)) - 1);
    return namesBefore[ref >> 6] + static_cast<uint32_t>(std::popcount(below));
  }
  struct Generated {
    uint32_t key;   ///< target and id of a generated name "lXXXX_NN" (or NNN)
    uint32_t index; ///< the label
  };
  /// The generated labels whose name others have too, by key, each key's in order.
  std::vector<Generated> generated;
  LargeVector<uint8_t> single; ///< per label: 1 for a generated name no other label has
  std::vector<uint32_t> others;     ///< every other label, in order
};

/// Fills the name starts of `index` for the labels; an index filled before for fewer of them
/// (the repository has grown since) is extended. Throws std::bad_alloc when memory runs out.
void indexLabels(const LabelRepository &labels, LabelIndex *index);

/// The rest, once every code section has been through labelCodeSection and the labels through
/// indexLabels: the label lines, the operand names and the symbols; the first `namedLabels`
/// labels are the label file's and the sections'. Returns false when memory runs out
/// (reported).
/// `alsoUsed` are labels that other operands are written with (references), defined then too.
bool nameInLayout(const MemoryMap &map, const LabelRepository &labels, uint64_t namedLabels,
                  LabelIndex *index, ExportLayout *layout,
                  const std::vector<uint32_t> &alsoUsed = {});

} // namespace tarvolex
