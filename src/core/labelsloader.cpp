/*
 * Fills a label repository from a configuration file. loadLabels hands ParseCFG three callbacks
 * that share one LabelLoaderState on its stack: a section's start resets it, its keys store
 * addresses and set flags, and its end passes the label to addLabel once both flags are set. A
 * callback that fails reports the reason itself and returns 0.
 */
#include "labelsloader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfg.h"
#include "message.h"

namespace tarvolex {

namespace {

constexpr uint8_t kPhysicalGiven = 1;
constexpr uint8_t kLogicalGiven = 2;

// The whole value as an unsigned hexadecimal number of at most 32 bits (a minus sign negates
// it modulo 2^32). False when characters are left over or the number is wider.
bool convertAddress(const char *value, uint32_t *result) {
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so an ERANGE left from earlier would
  // reject a good value.
  errno = 0;
  const unsigned long long raw = std::strtoull(value, &end, 16);
  if (*end != '\0') {
    errno = EINVAL; // not a number in full
    return false;
  }
  if (errno == ERANGE) {
    return false;
  }
  // strtoull skips leading white space by itself; the same characters are skipped here to find the
  // sign.
  const char *p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    ++p;
  }
  const bool negative = *p == '-';
  // For "-1" strtoull gives 2^64 - 1. Negated, that is 1, which passes the width check, and the
  // result becomes 0xFFFFFFFF: as a physical address, kNoPhysicalAddress.
  const unsigned long long magnitude = negative ? 0 - raw : raw;
  if (magnitude > UINT32_MAX) {
    errno = ERANGE;
    return false;
  }
  *result = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

} // namespace

int labelBeginSectionCallback(void *context, const char *name) {
  auto *state = static_cast<LabelLoaderState *>(context);
  const size_t length = strnlen(name, sizeof(state->name) - 1);
  std::memcpy(state->name, name, length);
  state->name[length] = '\0';
  // Without this reset, an address from the previous section could stand in for one this section
  // lacks.
  state->flags = 0;
  state->logical = 0;
  state->physical = kNoPhysicalAddress;
  return 1;
}

int labelKeyValueCallback(void *context, const char *key, const char *value) {
  auto *state = static_cast<LabelLoaderState *>(context);
  uint32_t address = 0;
  // Converted before the key is compared, so the value of an unknown key must be hexadecimal too.
  if (!convertAddress(value, &address)) {
    TARVOLEX_ERROR("Invalid %s address : %s", key, std::strerror(errno));
    return 0;
  }
  if (std::strcmp(key, "physical") == 0) {
    state->flags |= kPhysicalGiven;
    state->physical = static_cast<int32_t>(address);
  } else if (std::strcmp(key, "logical") == 0) {
    state->flags |= kLogicalGiven;
    state->logical = static_cast<uint16_t>(address);
  }
  return 1;
}

int labelEndSectionCallback(void *context) {
  auto *state = static_cast<LabelLoaderState *>(context);
  if ((state->flags & (kPhysicalGiven | kLogicalGiven)) == (kPhysicalGiven | kLogicalGiven)) {
    const int added = addLabel(state->repository, state->name, state->logical, state->physical);
    if (added == 1) {
      return 1;
    }
    if (added == -1) {
      TARVOLEX_ERROR("Duplicate label %s.", state->name);
    } else {
      TARVOLEX_ERROR("An error occured while adding label %s to repository.", state->name);
    }
    return 0;
  }
  // Two separate tests, so a section lacking both addresses gets both messages.
  if (!(state->flags & kPhysicalGiven)) {
    TARVOLEX_ERROR("Missing physical address for %s", state->name);
  }
  if (!(state->flags & kLogicalGiven)) {
    TARVOLEX_ERROR("Missing logical address for %s", state->name);
  }
  return 0;
}

int loadLabels(const char *path, LabelRepository *repository) {
  LabelLoaderState state{};
  state.repository = repository;
  state.physical = kNoPhysicalAddress;
  CFGPayload payload{&state, 0, labelBeginSectionCallback, labelEndSectionCallback,
                     labelKeyValueCallback};
  const CFGErrorCode result = ParseCFG(path, &payload);
  if (result != CFG_OK) {
    TARVOLEX_ERROR("Failed to load labels from %s : %s", path, GetCFGErrorMsg(result));
    return 0;
  }
  return 1;
}

} // namespace tarvolex
