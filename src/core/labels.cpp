#include "labels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace tarvolex {

namespace {

constexpr uint64_t kCapacityStep = 16;
constexpr size_t kLogicalAddresses = 0x10000;
constexpr size_t kGroups = kGroupedAddresses / 64;
// Code has a label every dozen bytes or so, five in a group of 64 addresses: a first room of
// eight spares most groups a move to a larger one.
constexpr uint32_t kFirstGroupRoom = 8;
constexpr size_t kFirstTableSize = 16; // slots of the table of far addresses; a power of 2
// The name pool grows a page at a time at least: its zero bytes past the last name are then
// already the NUL and the padding of the names that follow, so adding a name is one copy.
constexpr uint64_t kPoolStep = 4096;

// The indexes of an empty repository.
void createIndexes(LabelRepository *repository) {
  repository->placed.assign(kGroups, 0);
  repository->groupStart.assign(kGroups, 0);
  repository->grouped.clear();
  for (std::vector<uint32_t> &spare : repository->spareRooms) {
    spare.clear();
  }
  // Every group that gets a label takes kFirstGroupRoom entries at first.
  repository->grouped.reserve(kGroups * kFirstGroupRoom);
  repository->farPhysical.assign(kFirstTableSize, PhysicalSlot{0, kNoLabel});
  repository->farCount = 0;
  repository->noPhysical = kNoLabel;
  repository->byLogical.assign(kLogicalAddresses, kNoLabel);
}

// Puts a label with a far physical address (not yet in the table) into the table.
void insertFar(std::vector<PhysicalSlot> &table, int32_t physical, uint32_t index) {
  const uint64_t mask = table.size() - 1;
  uint64_t slot = physicalSlot(physical, mask);
  while (table[slot].index != kNoLabel) {
    slot = (slot + 1) & mask;
  }
  table[slot] = PhysicalSlot{physical, index};
}

// Makes room in the far table for one more label: it stays at most half full, so that a probe
// ends soon.
void reserveFar(LabelRepository *repository) {
  if ((repository->farCount + 1) * 2 <= repository->farPhysical.size()) {
    return;
  }
  std::vector<PhysicalSlot> table(repository->farPhysical.size() * 2, PhysicalSlot{0, kNoLabel});
  for (const PhysicalSlot &slot : repository->farPhysical) {
    if (slot.index != kNoLabel) {
      insertFar(table, slot.physical, slot.index);
    }
  }
  repository->farPhysical.swap(table);
}

// The spare rooms for `room` labels (8 to 32).
std::vector<uint32_t> &spareRooms(LabelRepository *repository, uint32_t room) {
  return repository->spareRooms[static_cast<size_t>(std::countr_zero(room / kFirstGroupRoom))];
}

// A room for `room` labels in `grouped`: a spare one, or a new one at the end.
uint32_t takeRoom(LabelRepository *repository, uint32_t room) {
  if (room < kGroupedAddresses / kGroups) {
    std::vector<uint32_t> &spare = spareRooms(repository, room);
    if (!spare.empty()) {
      const uint32_t at = spare.back();
      spare.pop_back();
      return at;
    }
  }
  std::vector<uint32_t> &grouped = repository->grouped;
  const auto at = static_cast<uint32_t>(grouped.size());
  grouped.resize(grouped.size() + room, kNoLabel);
  return at;
}

// Enters label `index` into the group of `address`, which has no label there yet: into the
// group's room in `grouped`, after moving the group to a room twice the size when it is full.
[[gnu::always_inline]] inline void insertGroupedInline(LabelRepository *repository,
                                                       uint32_t address, uint32_t index) {
  const uint32_t group = address >> 6;
  const uint64_t bits = repository->placed[group];
  const uint32_t held = countBits(bits);
  if (held == 0) {
    repository->groupStart[group] = takeRoom(repository, kFirstGroupRoom);
  } else if (held >= kFirstGroupRoom && (held & (held - 1)) == 0) {
    // Full: the group moves to a room twice the size; its old room becomes a spare one.
    spareRooms(repository, held).reserve(spareRooms(repository, held).size() + 1);
    const uint32_t from = repository->groupStart[group];
    const uint32_t to = takeRoom(repository, 2 * held);
    std::copy_n(repository->grouped.begin() + from, held, repository->grouped.begin() + to);
    repository->groupStart[group] = to;
    spareRooms(repository, held).push_back(from);
  }
  const uint64_t below = (uint64_t{1} << (address & 63)) - 1;
  const uint32_t rank = countBits(bits & below);
  uint32_t *labels = repository->grouped.data() + repository->groupStart[group];
  // The pass mostly finds targets in rising order: nothing to move then, and only a few labels
  // otherwise, which a plain loop moves faster than a call.
  for (uint32_t i = held; i > rank; --i) {
    labels[i] = labels[i - 1];
  }
  labels[rank] = index;
  repository->placed[group] = bits | (below + 1);
}

#ifdef TARVOLEX_BIT_COUNT_TARGET
[[TARVOLEX_BIT_COUNT_TARGET, gnu::noinline]] void insertGroupedCounting(
    LabelRepository *repository, uint32_t address, uint32_t index) {
  insertGroupedInline(repository, address, index);
}
#endif

void insertGrouped(LabelRepository *repository, uint32_t address, uint32_t index) {
#ifdef TARVOLEX_BIT_COUNT_TARGET
  static const bool counting = hasBitCount();
  if (counting) {
    insertGroupedCounting(repository, address, index);
    return;
  }
#endif
  insertGroupedInline(repository, address, index);
}

} // namespace

bool hasBitCount() {
#ifdef TARVOLEX_BIT_COUNT_TARGET
  __builtin_cpu_init(); // may run before the library's own initialisation
  return __builtin_cpu_supports("popcnt") != 0;
#else
  return false;
#endif
}

std::unique_ptr<LabelRepository> createLabelRepository() {
  try {
    auto repository = std::make_unique<LabelRepository>();
    repository->entries.reserve(kCapacityStep);
    createIndexes(repository.get());
    repository->capacity = kCapacityStep;
    return repository;
  } catch (const std::exception &) {
    return nullptr;
  }
}

void deleteLabelRepository(LabelRepository *repository) {
  repository->entries = {};
  repository->pool = {};
  repository->placed = {};
  repository->groupStart = {};
  repository->grouped = {};
  repository->spareRooms = {};
  repository->farPhysical = {};
  repository->farCount = 0;
  repository->noPhysical = kNoLabel;
  repository->byLogical = {};
  repository->capacity = 0;
  repository->count = 0;
  repository->poolSize = 0;
}

void reserveLabels(LabelRepository *repository, uint64_t labels) {
  try {
    repository->entries.reserve(repository->entries.size() + labels);
    repository->pool.reserve(repository->pool.size() + labels * 16);
  } catch (const std::exception &) {
    // Growing one label at a time still works.
  }
}

int addLabel(LabelRepository *repository, const char *name, uint16_t logical, int32_t physical) {
  return addLabel(repository, name, std::strlen(name), logical, physical);
}

int addLabel(LabelRepository *repository, const char *name, size_t length, uint16_t logical,
             int32_t physical) {
  if (physical != kNoPhysicalAddress && hasPhysicalLabel(repository, physical)) {
    return -1;
  }
  try {
    if (repository->byLogical.empty()) { // emptied after running out of memory
      createIndexes(repository);
    }
    // Offsets into the pool are 32 bits wide, which keeps a label at 12 bytes.
    const uint64_t need = repository->poolSize + length + 1 + kNamePadding;
    if (need > UINT32_MAX) {
      throw std::bad_alloc();
    }
    // The label as the indexes know it; see LabelRef.
    const auto index = static_cast<LabelRef>(repository->poolSize);
    // An index that cannot be had leaves the repository to be emptied, whatever it holds then.
    const bool grouped = static_cast<uint32_t>(physical) < kGroupedAddresses;
    if (grouped) {
      insertGrouped(repository, static_cast<uint32_t>(physical), index);
    } else if (physical != kNoPhysicalAddress) {
      reserveFar(repository);
    }
    if (repository->count == repository->capacity) {
      repository->capacity += kCapacityStep;
    }
    repository->entries.push_back(
        Label{static_cast<uint32_t>(repository->poolSize), logical, physical});
    // The name takes the place of zero bytes, and at least its NUL and the padding follow it.
    std::string copy;
    if (need > repository->pool.size()) {
      // A name out of the pool itself is copied first, as the pool may move.
      const std::less<const char *> before;
      if (!repository->pool.empty() && !before(name, repository->pool.data()) &&
          before(name, repository->pool.data() + repository->pool.size())) {
        copy.assign(name, length);
        name = copy.c_str();
      }
      repository->pool.resize(std::max(need, repository->pool.size() + kPoolStep));
    }
    std::memcpy(repository->pool.data() + repository->poolSize, name, length);
    if (physical == kNoPhysicalAddress) {
      // The oldest label without a physical address answers for it.
      if (repository->noPhysical == kNoLabel) {
        repository->noPhysical = index;
      }
    } else if (!grouped) {
      insertFar(repository->farPhysical, physical, index);
      repository->farCount += 1;
    }
    // LabelRefs only grow: the smaller one is the older label, kNoLabel being the largest.
    uint32_t &oldest = repository->byLogical[logical];
    oldest = std::min(oldest, index);
    repository->poolSize += length + 1;
    repository->count += 1;
    return 1;
  } catch (const std::exception &) {
    deleteLabelRepository(repository);
    return 0;
  }
}

int findLabelByPhysicalAddress(const LabelRepository *repository, int32_t physical,
                               const char **name) {
  const uint32_t index = labelIndexByPhysical(repository, physical);
  if (index == kNoLabel) {
    *name = "";
    return 0;
  }
  *name = labelName(repository, index);
  return 1;
}

int findLabelByLogicalAddress(const LabelRepository *repository, uint16_t logical,
                              const char **name) {
  const uint32_t index = labelIndexByLogical(repository, logical);
  if (index == kNoLabel) {
    *name = "";
    return 0;
  }
  *name = labelName(repository, index);
  return 1;
}

} // namespace tarvolex
