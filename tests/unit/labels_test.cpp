// The label repository: growth, duplicates, which label answers a lookup, and an indexed
// implementation checked against a plain linear scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "labels.h"

namespace {

using namespace tarvolex;

std::string physicalName(const LabelRepository &repository, int32_t physical, int *found) {
  const char *name = nullptr;
  *found = findLabelByPhysicalAddress(&repository, physical, &name);
  EXPECT_NE(name, nullptr);
  return name == nullptr ? "<null>" : name;
}

std::string logicalName(const LabelRepository &repository, uint16_t logical, int *found) {
  const char *name = nullptr;
  *found = findLabelByLogicalAddress(&repository, logical, &name);
  EXPECT_NE(name, nullptr);
  return name == nullptr ? "<null>" : name;
}

class Labels : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(repository_); }
  void TearDown() override {
    if (repository_) {
      deleteLabelRepository(repository_.get());
    }
  }

  // (found, name) of the lookups, for short expectations.
  std::pair<int, std::string> byPhysical(int32_t physical) {
    int found = 0;
    std::string name = physicalName(*repository_, physical, &found);
    return {found, name};
  }
  std::pair<int, std::string> byLogical(uint16_t logical) {
    int found = 0;
    std::string name = logicalName(*repository_, logical, &found);
    return {found, name};
  }
  int add(const char *name, uint16_t logical, int32_t physical) {
    return addLabel(repository_.get(), name, logical, physical);
  }

  std::unique_ptr<LabelRepository> repository_ = createLabelRepository();
};

using Found = std::pair<int, std::string>;

// `prefix` and the number in decimal.
std::string numbered(const char *prefix, long long number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

TEST_F(Labels, StartsEmpty) {
  EXPECT_EQ(repository_->capacity, 16u);
  EXPECT_EQ(repository_->count, 0u);
  EXPECT_EQ(repository_->poolSize, 0u);
  EXPECT_EQ(byPhysical(0), Found(0, ""));
  EXPECT_EQ(byPhysical(-1), Found(0, ""));
  EXPECT_EQ(byLogical(0), Found(0, ""));
  EXPECT_EQ(byLogical(0xFFFF), Found(0, ""));
}

TEST_F(Labels, CapacityGrowsBySixteen) {
  const std::pair<uint64_t, uint64_t> steps[] = {
      {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {48, 48}, {49, 64}};
  uint64_t added = 0;
  for (const auto &[count, capacity] : steps) {
    while (added < count) {
      const std::string name = numbered("l", static_cast<long long>(added));
      ASSERT_EQ(add(name.c_str(), static_cast<uint16_t>(added), static_cast<int32_t>(added)), 1);
      ++added;
    }
    EXPECT_EQ(repository_->count, count);
    EXPECT_EQ(repository_->capacity, capacity) << "after " << count << " labels";
  }
  // Growth kept every label.
  EXPECT_EQ(byPhysical(0), Found(1, "l0"));
  EXPECT_EQ(byLogical(48), Found(1, "l48"));
}

TEST_F(Labels, PoolHoldsTheNamesBackToBack) {
  ASSERT_EQ(add("ab", 1, 1), 1);
  ASSERT_EQ(add("", 2, 2), 1);
  ASSERT_EQ(add("c", 3, 3), 1);
  EXPECT_EQ(repository_->poolSize, 6u);
  ASSERT_GE(repository_->pool.size(), 6u);
  EXPECT_EQ(std::string(repository_->pool.data(), 6), std::string("ab\0\0c\0", 6));
  ASSERT_EQ(repository_->entries.size(), 3u);
  EXPECT_EQ(repository_->entries[1].name, 3u);
  EXPECT_EQ(repository_->entries[2].name, 4u);
  // An empty name is still a label.
  EXPECT_EQ(byPhysical(2), Found(1, ""));
  EXPECT_EQ(byLogical(2), Found(1, ""));
}

TEST_F(Labels, NameIsCopied) {
  char name[] = "first";
  ASSERT_EQ(add(name, 0x1234, 0x234), 1);
  std::strcpy(name, "xxxxx");
  EXPECT_EQ(byPhysical(0x234), Found(1, "first"));
}

TEST_F(Labels, SecondLabelAtAPhysicalAddressIsRefused) {
  ASSERT_EQ(add("first", 0x4000, 0x2000), 1);
  const uint64_t poolSize = repository_->poolSize;
  const std::vector<char> pool = repository_->pool;
  EXPECT_EQ(add("second", 0x6000, 0x2000), -1);
  EXPECT_EQ(add("first", 0x4000, 0x2000), -1);
  EXPECT_EQ(repository_->count, 1u);
  EXPECT_EQ(repository_->poolSize, poolSize);
  EXPECT_EQ(repository_->pool, pool);
  EXPECT_EQ(byPhysical(0x2000), Found(1, "first"));
  // A refused label is not found by its logical address either.
  EXPECT_EQ(byLogical(0x6000), Found(0, ""));
}

TEST_F(Labels, NoPhysicalAddressIsNeverADuplicate) {
  EXPECT_EQ(add("far", 0xC000, -1), 1);
  EXPECT_EQ(add("far", 0xC000, -1), 1);
  EXPECT_EQ(repository_->count, 2u);
  EXPECT_EQ(byLogical(0xC000), Found(1, "far"));
}

TEST_F(Labels, OldestLabelAnswersALogicalLookup) {
  ASSERT_EQ(add("older", 0xE000, 0x0000), 1);
  ASSERT_EQ(add("newer", 0xE000, 0x2000), 1);
  ASSERT_EQ(add("nophys1", 0xC000, -1), 1);
  ASSERT_EQ(add("phys", 0xC000, 0x4000), 1);
  ASSERT_EQ(add("nophys2", 0xC000, -1), 1);
  EXPECT_EQ(byLogical(0xE000), Found(1, "older"));
  EXPECT_EQ(byLogical(0xC000), Found(1, "nophys1"));
  EXPECT_EQ(byPhysical(0x2000), Found(1, "newer"));
  EXPECT_EQ(byPhysical(0x4000), Found(1, "phys"));
}

TEST_F(Labels, PhysicalAndLogicalAddressesAreDifferentKeys) {
  ASSERT_EQ(add("vdc", 0xE036, 0x1E036), 1);
  EXPECT_EQ(byPhysical(0x1E036), Found(1, "vdc"));
  EXPECT_EQ(byLogical(0xE036), Found(1, "vdc"));
  EXPECT_EQ(byPhysical(0xE036), Found(0, ""));
  EXPECT_EQ(byLogical(0xE037), Found(0, ""));
  // All 32 bits of a physical address count.
  EXPECT_EQ(byPhysical(0x1E036 + 0x10000000), Found(0, ""));
}

TEST_F(Labels, DeleteEmptiesAndIsHarmlessTwice) {
  ASSERT_EQ(add("a", 1, 1), 1);
  ASSERT_EQ(add("b", 2, -1), 1);
  deleteLabelRepository(repository_.get());
  deleteLabelRepository(repository_.get());
  EXPECT_EQ(repository_->count, 0u);
  EXPECT_EQ(repository_->capacity, 0u);
  EXPECT_EQ(repository_->poolSize, 0u);
  EXPECT_EQ(byPhysical(1), Found(0, ""));
  EXPECT_EQ(byLogical(2), Found(0, ""));
  // An emptied repository starts over.
  EXPECT_EQ(add("c", 1, 1), 1);
  EXPECT_EQ(repository_->count, 1u);
  EXPECT_GE(repository_->capacity, 1u);
  EXPECT_EQ(byPhysical(1), Found(1, "c"));
  EXPECT_EQ(byLogical(1), Found(1, "c"));
}

// The repository must answer like a linear scan over the labels in order of addition.
struct ModelLabel {
  std::string name;
  uint16_t logical;
  int32_t physical;
};

struct LinearModel {
  std::vector<ModelLabel> labels;

  int add(const std::string &name, uint16_t logical, int32_t physical) {
    if (physical != -1) {
      for (const ModelLabel &l : labels) {
        if (l.physical == physical) {
          return -1;
        }
      }
    }
    labels.push_back({name, logical, physical});
    return 1;
  }
  // Whether add would refuse the physical address.
  bool refuses(int32_t physical) const { return physical != -1 && byPhysical(physical).first == 1; }
  Found byPhysical(int32_t physical) const {
    for (const ModelLabel &l : labels) {
      if (l.physical == physical) {
        return {1, l.name};
      }
    }
    return {0, ""};
  }
  Found byLogical(uint16_t logical) const {
    for (const ModelLabel &l : labels) {
      if (l.logical == logical) {
        return {1, l.name};
      }
    }
    return {0, ""};
  }
};

TEST_F(Labels, AnswersLikeALinearScan) {
  std::mt19937 random(20240611u);
  // Small address ranges, so that duplicates and repeated logical addresses are frequent.
  std::uniform_int_distribution<int32_t> physical(0, 500);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> logical(0, 400);
  std::uniform_int_distribution<int> action(0, 4);
  LinearModel model;
  uint64_t poolSize = 0;

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    // Mostly near physical addresses, some without one, some far ones sharing their low bits
    // with near ones. Labels without a physical address also come first and in runs among the
    // others, as those of a label file and of branches back from physical 0 do.
    int32_t p = physical(random);
    const int k = kind(random);
    const bool noPhysicalRun =
        step < 3 || (step >= 1500 && step < 1560) || (step >= 3000 && step < 3020);
    if (k == 0 || noPhysicalRun) {
      p = -1;
    } else if (k == 1) {
      p = (p & 0x3F) | 0x1F0000;
    }
    const auto l = static_cast<uint16_t>(logical(random) * 163); // spread over 16 bits
    switch (action(random)) {
    case 0: {
      const std::string name = numbered("n", step);
      const int expected = model.add(name, l, p);
      ASSERT_EQ(add(name.c_str(), l, p), expected) << "add " << name << " " << l << " " << p;
      if (expected == 1) {
        poolSize += name.size() + 1;
      }
      break;
    }
    case 1: {
      // As the label pass adds a target's label: only when the address is not refused.
      const std::string name = numbered("j", step);
      ASSERT_EQ(hasPhysicalLabel(repository_.get(), p), model.refuses(p)) << "refused " << p;
      if (!hasPhysicalLabel(repository_.get(), p)) {
        ASSERT_EQ(add(name.c_str(), l, p), model.add(name, l, p)) << "add " << name;
        poolSize += name.size() + 1;
      }
      break;
    }
    case 2:
      ASSERT_EQ(byPhysical(p), model.byPhysical(p)) << "physical " << p;
      ASSERT_EQ(hasPhysicalLabel(repository_.get(), p), model.refuses(p)) << "refused " << p;
      break;
    default:
      ASSERT_EQ(byLogical(l), model.byLogical(l)) << "logical " << l;
      break;
    }
  }
  EXPECT_EQ(repository_->count, model.labels.size());
  EXPECT_EQ(repository_->poolSize, poolSize);
  EXPECT_EQ(repository_->capacity, (model.labels.size() + 15) / 16 * 16);
  // Every label of the model, one last time, by both keys.
  for (const ModelLabel &label : model.labels) {
    ASSERT_EQ(byPhysical(label.physical), model.byPhysical(label.physical));
    ASSERT_EQ(byLogical(label.logical), model.byLogical(label.logical));
    ASSERT_EQ(hasPhysicalLabel(repository_.get(), label.physical), model.refuses(label.physical));
  }
}

TEST_F(Labels, PhysicalAddressesOutsideThePhysicalSpaceAreKeysToo) {
  // A branch near address 0 can target a negative address; a label file may give any 32 bits.
  const int32_t far[] = {-126, -2, 0x200000, 0x200001, 0x7FFFFFFF, INT32_MIN, 0x10000000};
  for (const int32_t p : far) {
    ASSERT_EQ(add(numbered("far", p).c_str(), 0x1234, p), 1) << p;
  }
  ASSERT_EQ(add("last", 0x5FFF, 0x1FFFFF), 1);
  ASSERT_EQ(add("first", 0x4000, 0), 1);
  for (const int32_t p : far) {
    EXPECT_EQ(byPhysical(p), Found(1, numbered("far", p))) << p;
    EXPECT_EQ(add("again", 0x1234, p), -1) << p;
  }
  EXPECT_EQ(byPhysical(0x1FFFFF), Found(1, "last"));
  EXPECT_EQ(byPhysical(0), Found(1, "first"));
  EXPECT_EQ(byPhysical(-3), Found(0, ""));
  EXPECT_EQ(byPhysical(0x200002), Found(0, ""));
  EXPECT_EQ(byPhysical(-1), Found(0, ""));
  EXPECT_EQ(byLogical(0x1234), Found(1, "far-126"));
}

TEST_F(Labels, EveryAddressOfNeighbouringGroupsInAnyOrder) {
  // All addresses of 0x1000-0x10BF (three groups of 64) added in a shuffled order, and each
  // then found under its own name, the oldest label of every logical address answering.
  std::vector<int32_t> order;
  for (int32_t p = 0x1000; p < 0x10C0; ++p) {
    order.push_back(p);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(99u));
  for (const int32_t p : order) {
    ASSERT_EQ(add(numbered("p", p).c_str(), static_cast<uint16_t>(p & 0xF), p), 1);
  }
  for (int32_t p = 0x0FF0; p < 0x10D0; ++p) {
    const bool held = p >= 0x1000 && p < 0x10C0;
    EXPECT_EQ(byPhysical(p), held ? Found(1, numbered("p", p)) : Found(0, "")) << p;
    if (held) {
      EXPECT_EQ(add("dup", 0, p), -1) << p;
    }
  }
  for (uint16_t l = 0; l < 16; ++l) {
    const auto oldest = std::find_if(order.begin(), order.end(),
                                     [&](int32_t p) { return (p & 0xF) == l; });
    EXPECT_EQ(byLogical(l), Found(1, numbered("p", *oldest))) << l;
  }
}

TEST_F(Labels, ANameFoundInTheRepositoryCanBeAddedAgain) {
  ASSERT_EQ(add("shared_name", 0xE000, 0x10), 1);
  for (int i = 0; i < 200; ++i) {
    // The pool grows while it is read from.
    const char *name = nullptr;
    ASSERT_EQ(findLabelByPhysicalAddress(repository_.get(), 0x10, &name), 1);
    ASSERT_EQ(addLabel(repository_.get(), name, 0xC000, 0x100 + i), 1);
  }
  EXPECT_EQ(byPhysical(0x100 + 199), Found(1, "shared_name"));
  EXPECT_EQ(repository_->poolSize, 201u * 12u);
}

TEST_F(Labels, ReservedRoomChangesNoAnswer) {
  ASSERT_EQ(add("before", 0x8000, 0x2000), 1);
  reserveLabels(repository_.get(), 100000);
  EXPECT_EQ(repository_->capacity, 16u);
  EXPECT_EQ(byPhysical(0x2000), Found(1, "before"));
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(add(numbered("l", i).c_str(), static_cast<uint16_t>(i), 0x3000 + i), 1);
  }
  reserveLabels(repository_.get(), 0);
  EXPECT_EQ(repository_->count, 41u);
  EXPECT_EQ(repository_->capacity, 48u);
  EXPECT_EQ(byPhysical(0x3027), Found(1, "l39"));
  EXPECT_EQ(byLogical(0x8000), Found(1, "before"));
  // An emptied repository takes room too.
  deleteLabelRepository(repository_.get());
  reserveLabels(repository_.get(), 10);
  EXPECT_EQ(add("after", 1, 1), 1);
  EXPECT_EQ(byPhysical(1), Found(1, "after"));
}

TEST_F(Labels, ManyLabelsOverTheWholeKeySpaceAnswerLikeALinearScan) {
  // Many labels, many of them far or near 0, so that every table grows several times.
  std::mt19937 random(4711u);
  LinearModel model;
  std::vector<int32_t> keys;
  for (int step = 0; step < 6000; ++step) {
    int32_t p;
    switch (random() % 6) {
    case 0:
      p = -1;
      break;
    case 1:
      p = static_cast<int32_t>(random()); // any 32 bits
      break;
    case 2:
      p = static_cast<int32_t>(random() % 300) - 150; // around 0
      break;
    case 3:
      p = 0x1FFF00 + static_cast<int32_t>(random() % 0x200); // around the end of the space
      break;
    default:
      p = static_cast<int32_t>(random() % 0x4000); // crowded groups
      break;
    }
    const auto l = static_cast<uint16_t>(random());
    const std::string name = numbered("m", step);
    ASSERT_EQ(add(name.c_str(), l, p), model.add(name, l, p)) << p;
    keys.push_back(p);
  }
  for (const int32_t p : keys) {
    ASSERT_EQ(byPhysical(p), model.byPhysical(p)) << p;
    ASSERT_EQ(hasPhysicalLabel(repository_.get(), p), model.refuses(p)) << p;
    const auto next = static_cast<int32_t>(static_cast<uint32_t>(p) + 1);
    ASSERT_EQ(byPhysical(next), model.byPhysical(next)) << next;
  }
  for (const ModelLabel &label : model.labels) {
    ASSERT_EQ(byLogical(label.logical), model.byLogical(label.logical));
  }
}

} // namespace
