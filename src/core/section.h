#pragma once
// A section: one stretch of the image that goes into one output file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolex {

enum SectionType : uint8_t {
  bin_data = 0, ///< bytes copied raw
  inc_data = 1, ///< bytes written as ".db" rows
  code = 2,     ///< bytes disassembled
};

/// Names accepted for the `type` key, indexed by SectionType.
extern const char *const supportedSectionTypeName[3];

struct Section {
  SectionType type = bin_data;
  std::string name;                    ///< label of the section's first byte
  uint8_t bank = 0;                    ///< 8 KiB page of the physical space
  uint16_t org = 0;                    ///< logical address of the first byte
  uint32_t offset = 0;                 ///< position of the first byte in a CD image
  int64_t size = 0;                    ///< byte count; 0 = automatic (code only)
  uint8_t id = 0;                      ///< second part of generated label names
  std::optional<std::string> filename; ///< output file; absent until given
};

/// Start physical address of a section: (bank << 13) | (org & 0x1FFF).
constexpr int32_t sectionPhysicalAddress(uint8_t bank, uint16_t org) {
  return (int32_t{bank} << 13) | (org & 0x1FFF);
}

/// Appends the sections of the definitions file at `path` to `list`, after the entries already
/// in it (reserved slots, left empty). Returns 0 on success, 2 when the file cannot be parsed
/// (reported), 3 when the list cannot be allocated. On failure `list` is unchanged.
int readSectionsFromCFG(const char *path, std::vector<Section> &list);

// Validators of the key values: 1 when accepted (field set), 0 when rejected.
int validateType(const char *value, Section *section);
int validateBank(const char *value, Section *section);
int validateOrg(const char *value, Section *section);
int validateOffset(const char *value, Section *section);
int validateSize(const char *value, Section *section);
int validateId(const char *value, Section *section);
int validateFilename(const char *value, Section *section);

} // namespace tarvolex
