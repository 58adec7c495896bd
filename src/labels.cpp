/*
 * Keeps labels in one growing list, with their names packed in a character pool, and answers
 * lookups through two indexes holding positions in that list. An addition appends the entry and
 * its name, then fills an index slot only if it is still free. When memory runs out everything is
 * emptied, and the same repository can be filled again.
 */
#include "labels.h"

#include <cstring>
#include <new>

namespace tarvolex {

namespace {

constexpr uint64_t kCapacityStep = 16;
constexpr uint32_t kNoLabel = UINT32_MAX;
constexpr size_t kLogicalAddresses = 0x10000;

} // namespace

std::unique_ptr<LabelRepository> createLabelRepository() {
  try {
    auto repository = std::make_unique<LabelRepository>();
    repository->entries.reserve(kCapacityStep);
    repository->byLogical.assign(kLogicalAddresses, kNoLabel);
    repository->capacity = kCapacityStep;
    return repository;
  } catch (const std::exception &) {
    return nullptr;
  }
}

void deleteLabelRepository(LabelRepository *repository) {
  repository->entries = {};
  repository->pool = {};
  repository->byPhysical = {};
  repository->byLogical = {};
  repository->capacity = 0;
  repository->count = 0;
  repository->poolSize = 0;
}

int addLabel(LabelRepository *repository, const char *name, uint16_t logical, int32_t physical) {
  // Only a repeated physical address is refused; a repeated logical one is added, though lookups
  // by it keep giving the earlier label.
  if (physical != kNoPhysicalAddress && repository->byPhysical.count(physical) != 0) {
    return -1;
  }
  try {
    if (repository->byLogical.empty()) { // emptied after running out of memory
      repository->byLogical.assign(kLogicalAddresses, kNoLabel);
    }
    // After emptying, 0 == 0 raises the capacity to 16 again; the 17th label then makes it 32.
    if (repository->count == repository->capacity) {
      repository->capacity += kCapacityStep;
    }
    const auto index = static_cast<uint32_t>(repository->count);
    const size_t length = std::strlen(name);
    // The name is kept as an offset because the pool may move as it grows: "ab" then "cde" start
    // at 0 and 3, leaving poolSize at 7.
    repository->entries.push_back(Label{repository->poolSize, logical, physical});
    repository->pool.insert(repository->pool.end(), name, name + length + 1);
    // emplace keeps an existing entry: the oldest label of kNoPhysicalAddress answers for it.
    repository->byPhysical.emplace(physical, index);
    if (repository->byLogical[logical] == kNoLabel) {
      repository->byLogical[logical] = index;
    }
    repository->poolSize += length + 1;
    repository->count += 1;
    return 1;
  } catch (const std::exception &) {
    // An exception may come between the steps above, leaving entries, pool and counts out of step,
    // so nothing is kept.
    deleteLabelRepository(repository);
    return 0;
  }
}

int findLabelByPhysicalAddress(const LabelRepository *repository, int32_t physical,
                               const char **name) {
  const auto found = repository->byPhysical.find(physical);
  if (found == repository->byPhysical.end()) {
    *name = "";
    return 0;
  }
  *name = repository->pool.data() + repository->entries[found->second].name;
  return 1;
}

int findLabelByLogicalAddress(const LabelRepository *repository, uint16_t logical,
                              const char **name) {
  // The table has no elements after emptying, so it must not be indexed then.
  const uint32_t index = repository->byLogical.empty() ? kNoLabel : repository->byLogical[logical];
  if (index == kNoLabel) {
    *name = "";
    return 0;
  }
  *name = repository->pool.data() + repository->entries[index].name;
  return 1;
}

} // namespace tarvolex
