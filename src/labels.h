#pragma once
// The one repository of named addresses of a run. Labels are only ever added; the oldest
// label matching an address answers every lookup, and a physical address keeps its first label.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarvolex {

constexpr int32_t kNoPhysicalAddress = -1;

struct Label {
  uint64_t name;    ///< offset of the name in the repository's pool
  uint16_t logical; ///< logical (CPU) address
  int32_t physical; ///< physical address, or kNoPhysicalAddress
};

struct LabelRepository {
  uint64_t capacity = 0;       ///< slots accounted: 16 at creation, 16 more each time it fills
  uint64_t count = 0;          ///< labels held, in order of addition
  std::vector<Label> entries;  ///< the labels
  uint64_t poolSize = 0;       ///< bytes used in the name pool
  std::vector<char> pool;      ///< every name followed by a NUL, in order of addition
  // Indexes giving the oldest label of an address without a scan.
  std::unordered_map<int32_t, uint32_t> byPhysical;
  std::vector<uint32_t> byLogical; ///< 65536 entries, kNoLabel where no label has the address
};

/// A new empty repository, or null when it cannot be allocated.
std::unique_ptr<LabelRepository> createLabelRepository();

/// Empties the repository (the record itself stays with its owner); harmless when repeated.
void deleteLabelRepository(LabelRepository *repository);

/// Adds a copy of `name`. Returns 1 when added, -1 when a label already has this physical
/// address (never for kNoPhysicalAddress), 0 when memory ran out (the repository is emptied).
int addLabel(LabelRepository *repository, const char *name, uint16_t logical, int32_t physical);

/// Set `name` to the oldest label with the address and return 1, or to "" and return 0.
/// A name stays valid until the next addLabel or deleteLabelRepository.
int findLabelByPhysicalAddress(const LabelRepository *repository, int32_t physical,
                               const char **name);
int findLabelByLogicalAddress(const LabelRepository *repository, uint16_t logical,
                              const char **name);

} // namespace tarvolex
