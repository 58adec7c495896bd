#pragma once
// The one repository of named addresses of a run. Labels are only ever added; the oldest
// label matching an address answers every lookup, and a physical address keeps its first label.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tarvolex {

constexpr int32_t kNoPhysicalAddress = -1;
/// A label as the indexes hold it: the offset of its name in the pool. Offsets grow with every
/// label added, so the smaller of two is the older label; and a lookup gets to the name without
/// going through the label's entry.
using LabelRef = uint32_t;
constexpr LabelRef kNoLabel = UINT32_MAX; ///< an index slot that names no label
/// Bytes after the last name of the pool, so that every name can be read 16 bytes at a time.
constexpr size_t kNamePadding = 16;

struct Label {
  uint32_t name;    ///< offset of the name in the repository's pool
  uint16_t logical; ///< logical (CPU) address
  int32_t physical; ///< physical address, or kNoPhysicalAddress
};

/// A slot of the physical-address index: a label's physical address and the label, or an
/// empty slot (index kNoLabel).
struct PhysicalSlot {
  int32_t physical;
  uint32_t index;
};

struct LabelRepository {
  uint64_t capacity = 0;       ///< slots accounted: 16 at creation, 16 more each time it fills
  uint64_t count = 0;          ///< labels held, in order of addition
  std::vector<Label> entries;  ///< the labels
  uint64_t poolSize = 0;       ///< bytes used in the name pool
  std::vector<char> pool;      ///< every name followed by a NUL, in order of addition, and
                               ///< then at least kNamePadding zero bytes
  // Indexes giving the oldest label of an address without a scan. Physical addresses other
  // than kNoPhysicalAddress are unique, so each has at most one label to find.
  //
  // The physical space 0-0x1FFFFF, where nearly every label lies, is cut into groups of 64
  // addresses: one bit per address tells whether it has a label, and the labels of a group are
  // kept together in address order, so that the label of an address is found by counting the
  // bits below its own. Nearby addresses, which the disassembly asks for one after another,
  // thus lie close together in memory.
  std::vector<uint64_t> placed;     ///< the bits of each group
  std::vector<uint32_t> groupStart; ///< per group: where its labels start in `grouped`
  std::vector<uint32_t> grouped;    ///< the labels (LabelRef); a group of n labels holds room for
                                    ///< max(8, n rounded up to a power of 2)
  /// Rooms in `grouped` that groups have outgrown, for 8, 16 and 32 labels: a group that
  /// needs a room of that size takes one of these first.
  std::array<std::vector<uint32_t>, 4> spareRooms;
  std::vector<PhysicalSlot> farPhysical; ///< other addresses: hash table, a power of 2 in size
  uint64_t farCount = 0;            ///< labels in farPhysical
  uint32_t noPhysical = kNoLabel;   ///< the oldest label without a physical address
  std::vector<uint32_t> byLogical; ///< 65536 entries, kNoLabel where no label has the address
};

/// A new empty repository, or null when it cannot be allocated.
std::unique_ptr<LabelRepository> createLabelRepository();

/// Empties the repository (the record itself stays with its owner); harmless when repeated.
void deleteLabelRepository(LabelRepository *repository);

/// Makes room for `labels` more labels with names of up to 15 characters, so that adding them
/// does not move the tables. Room that stays unused costs address space, no memory. Only a
/// hint: when the room cannot be had, nothing changes.
void reserveLabels(LabelRepository *repository, uint64_t labels);

/// Adds a copy of `name`. Returns 1 when added, -1 when a label already has this physical
/// address (never for kNoPhysicalAddress), 0 when memory ran out (the repository is emptied).
int addLabel(LabelRepository *repository, const char *name, uint16_t logical, int32_t physical);
/// The same for a name of `length` characters (its strlen).
int addLabel(LabelRepository *repository, const char *name, size_t length, uint16_t logical,
             int32_t physical);

/// Set `name` to the oldest label with the address and return 1, or to "" and return 0.
/// A name stays valid until the next addLabel or deleteLabelRepository.
int findLabelByPhysicalAddress(const LabelRepository *repository, int32_t physical,
                               const char **name);
int findLabelByLogicalAddress(const LabelRepository *repository, uint16_t logical,
                              const char **name);

// The lookups for the disassembly's inner loops: the oldest label with the address (a
// LabelRef), or kNoLabel.

constexpr uint32_t kGroupedAddresses = 0x200000; ///< physical addresses kept in groups

// Nearly every x86-64 processor since 2008 counts bits with one instruction (popcnt), which the
// baseline the program is built for lacks. Adding a label counts bits twice: that function comes
// in a second copy built for it, with this attribute, called when hasBitCount() says so, which
// takes a thirtieth off the label pass.
#if defined(__x86_64__) && defined(__GNUC__)
#define TARVOLEX_BIT_COUNT_TARGET gnu::target("popcnt")
#endif

/// Whether this processor has the bit-count instruction of TARVOLEX_BIT_COUNT_TARGET.
bool hasBitCount();

/// Number of set bits; plain arithmetic, as the baseline x86-64 has no instruction for it. In a
/// function built for a processor that has one (see TARVOLEX_BIT_COUNT_TARGET), the compiler
/// turns this very sequence into that instruction.
inline uint32_t countBits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
}

/// Start slot of a physical address in a table of mask + 1 slots.
inline uint64_t physicalSlot(int32_t physical, uint64_t mask) {
  const uint32_t mixed = static_cast<uint32_t>(physical) * 0x9E3779B1u;
  return (mixed ^ (mixed >> 15)) & mask;
}

inline uint32_t labelIndexByPhysical(const LabelRepository *repository, int32_t physical) {
  if (physical == kNoPhysicalAddress) {
    return repository->noPhysical;
  }
  if (static_cast<uint32_t>(physical) < kGroupedAddresses) {
    if (repository->placed.empty()) {
      return kNoLabel;
    }
    const auto address = static_cast<uint32_t>(physical);
    const uint64_t bits = repository->placed[address >> 6];
    const uint64_t below = (uint64_t{1} << (address & 63)) - 1;
    if ((bits & (below + 1)) == 0) {
      return kNoLabel;
    }
    const uint32_t rank = countBits(bits & below);
    return repository->grouped[repository->groupStart[address >> 6] + rank];
  }
  const std::vector<PhysicalSlot> &table = repository->farPhysical;
  if (table.empty()) {
    return kNoLabel;
  }
  const uint64_t mask = table.size() - 1;
  for (uint64_t slot = physicalSlot(physical, mask);; slot = (slot + 1) & mask) {
    const PhysicalSlot &entry = table[slot];
    if (entry.index == kNoLabel || entry.physical == physical) {
      return entry.index;
    }
  }
}

/// True when addLabel would refuse a label at the physical address, as one has it already.
/// Never for kNoPhysicalAddress, which any number of labels may have.
inline bool hasPhysicalLabel(const LabelRepository *repository, int32_t physical) {
  if (static_cast<uint32_t>(physical) < kGroupedAddresses) {
    const auto address = static_cast<uint32_t>(physical);
    return !repository->placed.empty() &&
           (repository->placed[address >> 6] >> (address & 63) & 1) != 0;
  }
  return physical != kNoPhysicalAddress && labelIndexByPhysical(repository, physical) != kNoLabel;
}

inline uint32_t labelIndexByLogical(const LabelRepository *repository, uint16_t logical) {
  return repository->byLogical.empty() ? kNoLabel : repository->byLogical[logical];
}

/// The name of the label `index` (a LabelRef, not kNoLabel).
inline const char *labelName(const LabelRepository *repository, uint32_t index) {
  return repository->pool.data() + index;
}

/// strlen of a name of the pool, which has 16 readable bytes (see kNamePadding).
inline size_t labelNameLength(const char *name) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    uint64_t word;
    std::memcpy(&word, name, 8);
    // The lowest high bit set marks the first zero byte.
    if (const uint64_t zero = (word - kOnes) & ~word & kHighs; zero != 0) {
      return static_cast<size_t>(std::countr_zero(zero) >> 3);
    }
    std::memcpy(&word, name + 8, 8);
    if (const uint64_t zero = (word - kOnes) & ~word & kHighs; zero != 0) {
      return 8 + static_cast<size_t>(std::countr_zero(zero) >> 3);
    }
    return 16 + std::strlen(name + 16);
  } else {
    return std::strlen(name);
  }
}

} // namespace tarvolex
