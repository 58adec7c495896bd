#pragma once
// Texts of strings.txt (the map's, found beside the section definitions) written as text: PCEAS
// strings (`.db "GAME OVER",0`), or with a table file the codes with the decoded text in a
// comment, since PCEAS has no character map. The bytes stay the image's.

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"
#include "memorymap.h"
#include "section.h"
#include "textencoding.h"

namespace tarvolex {

/// A text the project writes as text: where it starts among the image's bytes.
struct ExportText {
  uint32_t position = 0; ///< image position of its first byte
  uint32_t length = 0;   ///< text bytes
  uint8_t endLength = 0; ///< end code bytes after them
};

struct ExportTexts {
  std::vector<ExportText> texts; ///< in position order, none overlapping
  TextEncoding encoding;
  uint64_t asBytes = 0; ///< texts of the file whose bytes are not one stretch of data
};

/// Takes the spans of strings.txt that the layout holds as one stretch of data bytes of one bank
/// (no instruction, no bin_data, no .org, label line or pinned place inside, no room but room
/// that begins at its last bytes, which then begins after it); the others are counted.
void placeTexts(const std::vector<TextSpan> &spans, const std::vector<Section> &sections,
                ExportLayout *layout, ExportTexts *out);

/// Appends the lines of one text, whose bytes are at `bytes`.
void writeText(const ExportTexts &texts, const ExportText &text, const uint8_t *bytes,
               std::string &out);

} // namespace tarvolex
