#pragma once
// The label definitions file: one section per label, with "physical" and "logical" keys.

#include <cstdint>

#include "labels.h"

namespace tarvolex {

struct LabelLoaderState {
  LabelRepository *repository; ///< where the labels go; not owned
  uint16_t logical;            ///< current label's logical address
  int32_t physical;            ///< current label's physical address
  uint8_t flags;               ///< bit 0: "physical" given, bit 1: "logical" given
  char name[64];               ///< current label's name, cut after 63 characters
};

/// Adds every label of the file at `path` to `repository`. Returns 1, or 0 after reporting;
/// labels added before a failure stay.
int loadLabels(const char *path, LabelRepository *repository);

int labelBeginSectionCallback(void *state, const char *name);
int labelKeyValueCallback(void *state, const char *key, const char *value);
int labelEndSectionCallback(void *state);

} // namespace tarvolex
