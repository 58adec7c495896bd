#include "section.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "cfg.h"
#include "message.h"

namespace tarvolex {

const char *const supportedSectionTypeName[3] = {"bin_data", "inc_data", "code"};

namespace {

// Bits of the keys given for the current section, by their position in keyCheckers.
enum KeyBit : uint32_t {
  KEY_TYPE = 1u << 0,
  KEY_BANK = 1u << 1,
  KEY_ORG = 1u << 2,
  KEY_OFFSET = 1u << 3,
  KEY_SIZE = 1u << 4,
  KEY_ID = 1u << 5,
  KEY_FILENAME = 1u << 6,
};

struct KeyChecker {
  const char *key;
  int (*validate)(const char *value, Section *section);
};

constexpr KeyChecker keyCheckers[] = {
    {"type", validateType}, {"bank", validateBank}, {"org", validateOrg},
    {"offset", validateOffset}, {"size", validateSize}, {"id", validateId},
    {"filename", validateFilename},
};
constexpr size_t kKeyCount = sizeof(keyCheckers) / sizeof(keyCheckers[0]);
static_assert(kKeyCount == 7);

struct SectionReader {
  std::vector<Section> list;   ///< reserved entries, then the sections read so far
  bool hasCurrent = false;     ///< a header has been read: the last entry is the current one
  uint32_t keysGiven = 0;
};

// Hexadecimal reading of a value: sign, optional 0x, digits; the rest of the text is ignored.
struct HexReading {
  uint64_t magnitude;
  bool negative;
  bool overflow; ///< more than 64 bits of digits
};

HexReading readHex(const char *value) {
  const char *p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    ++p;
  }
  const bool negative = *p == '-';
  errno = 0;
  const unsigned long long raw = std::strtoull(value, nullptr, 16);
  const bool overflow = errno == ERANGE;
  return {negative && !overflow ? 0 - raw : raw, negative, overflow};
}

// Unsigned 32-bit reading: too large a magnitude reads as 0xFFFFFFFF, a minus sign negates.
uint32_t readUnsigned(const char *value) {
  const HexReading r = readHex(value);
  if (r.overflow || r.magnitude > UINT32_MAX) {
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(r.negative ? 0 - r.magnitude : r.magnitude);
}

// Signed 32-bit reading, clamped to the range of int32_t.
int32_t readSigned(const char *value) {
  const HexReading r = readHex(value);
  if (r.negative) {
    return (r.overflow || r.magnitude > uint64_t{INT32_MAX} + 1)
               ? INT32_MIN
               : static_cast<int32_t>(-static_cast<int64_t>(r.magnitude));
  }
  return (r.overflow || r.magnitude > INT32_MAX) ? INT32_MAX : static_cast<int32_t>(r.magnitude);
}

// The platform's usual notation for hexadecimal, which these numbers do not take: refused rather
// than read as 0.
bool hasDollarPrefix(const char *value) { return value[0] == '$'; }

int beginCFGSection(void *context, const char *name) {
  auto *reader = static_cast<SectionReader *>(context);
  try {
    // The list grows geometrically: growing it by a few entries at a time would copy it
    // again and again, quadratic in the number of sections.
    std::vector<Section> &list = reader->list;
    Section entry;
    entry.name = name;
    entry.id = static_cast<uint8_t>(list.size() % 256);
    list.push_back(std::move(entry));
  } catch (const std::exception &) {
    return 0;
  }
  reader->hasCurrent = true;
  reader->keysGiven = 0;
  return 1;
}

int validateCFGTuple(void *context, const char *key, const char *value) {
  auto *reader = static_cast<SectionReader *>(context);
  // A key before the first header belongs to no section.
  if (!reader->hasCurrent) {
    return 0;
  }
  for (size_t i = 0; i < kKeyCount; ++i) {
    if (std::strcmp(keyCheckers[i].key, key) != 0) {
      continue;
    }
    const uint32_t bit = 1u << i;
    if (reader->keysGiven & bit) {
      TARVOLEX_ERROR("%s already set", key);
      return 0;
    }
    reader->keysGiven |= bit;
    return keyCheckers[i].validate(value, &reader->list.back());
  }
  return 0;
}

int finalizeCFGSection(void *context) {
  auto *reader = static_cast<SectionReader *>(context);
  Section &section = reader->list.back();
  const uint32_t given = reader->keysGiven;
  if (!(given & KEY_TYPE)) {
    TARVOLEX_ERROR("[%s] : missing type.\n", section.name.c_str());
    return 0;
  }
  if (!(given & KEY_BANK)) {
    TARVOLEX_ERROR("[%s] : missing bank.\n", section.name.c_str());
    return 0;
  }
  if (!(given & KEY_ORG)) {
    TARVOLEX_ERROR("[%s] : missing org.\n", section.name.c_str());
    return 0;
  }
  // Without an output file the section could not be written.
  if (!(given & KEY_FILENAME)) {
    TARVOLEX_ERROR("[%s] : missing filename.\n", section.name.c_str());
    return 0;
  }
  if (!(given & KEY_OFFSET)) {
    section.offset = static_cast<uint32_t>(sectionPhysicalAddress(section.bank, section.org));
  }
  if (section.type == code) {
    return 1;
  }
  if (section.size == 0) {
    TARVOLEX_ERROR("[%s] Automatic section size detection doesn't work for data.\n",
                   section.name.c_str());
    return 0;
  }
  return 1;
}

} // namespace

int validateType(const char *value, Section *section) {
  for (int i = 0; i < 3; ++i) {
    if (strcasecmp(value, supportedSectionTypeName[i]) == 0) {
      section->type = static_cast<SectionType>(i);
      return 1;
    }
  }
  return 0;
}

int validateBank(const char *value, Section *section) {
  const uint32_t bank = readUnsigned(value);
  if (bank == UINT32_MAX || hasDollarPrefix(value)) {
    return 0;
  }
  section->bank = static_cast<uint8_t>(bank);
  return 1;
}

int validateOrg(const char *value, Section *section) {
  const uint32_t org = readUnsigned(value);
  if (org == UINT32_MAX || hasDollarPrefix(value)) {
    return 0;
  }
  section->org = static_cast<uint16_t>(org);
  return 1;
}

int validateOffset(const char *value, Section *section) {
  const uint32_t offset = readUnsigned(value);
  if (offset == UINT32_MAX || hasDollarPrefix(value)) {
    return 0;
  }
  section->offset = offset;
  return 1;
}

int validateSize(const char *value, Section *section) {
  const int32_t size = readSigned(value);
  // A size is a byte count: a negative one would never end a code section.
  if (size == INT32_MAX || size < 0 || hasDollarPrefix(value)) {
    return 0;
  }
  section->size = size;
  return 1;
}

int validateId(const char *value, Section *section) {
  const uint32_t id = readUnsigned(value);
  if (id > 0xFF || hasDollarPrefix(value)) {
    return 0;
  }
  section->id = static_cast<uint8_t>(id);
  return 1;
}

int validateFilename(const char *value, Section *section) {
  struct stat info {};
  if (stat(value, &info) == 0) {
    TARVOLEX_WARNING("File %s exists. It will be overwritten.", value);
  }
  try {
    section->filename = value;
  } catch (const std::exception &) {
    return 0;
  }
  return 1;
}

int readSectionsFromCFG(const char *path, std::vector<Section> &list) {
  SectionReader reader;
  try {
    reader.list.resize(list.size());
  } catch (const std::exception &) {
    return 3;
  }

  CFGPayload payload{&reader, 0, beginCFGSection, finalizeCFGSection, validateCFGTuple};
  const CFGErrorCode result = ParseCFG(path, &payload);
  if (result != CFG_OK) {
    TARVOLEX_ERROR("%s[%d] %s", path, payload.line, GetCFGErrorMsg(result));
    return 2;
  }
  list = std::move(reader.list);
  return 0;
}

} // namespace tarvolex
