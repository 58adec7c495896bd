#pragma once
// A picture of a map: one row per 8 KiB bank, one cell per 32 bytes, coloured by what the
// bytes are, as a standalone SVG file that any browser opens or as an element of a page.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvolex {

/// What a byte of the image is, as the picture colours it.
enum class MapByte : uint8_t {
  Unknown = 0, ///< nothing says what it is
  Filler,      ///< padding: a run of one repeated value
  Data,        ///< data found by following the code (tables, operands of data reads)
  Code,        ///< code found by following it
  LoggedData,  ///< read as data while the game ran (code/data log)
  LoggedCode,  ///< run as code while the game ran (code/data log)
};
constexpr size_t kMapByteKinds = 6;

struct SvgBank {
  uint32_t bank = 0;   ///< the number on the axis
  uint8_t windows = 0; ///< bit n: the bank was found at logical n * $2000
  std::string link;    ///< where a click on the row leads (a page of the bank), or none
};

struct SvgRoutine {
  uint32_t index = 0; ///< position of its first byte in `bytes`
  std::string name;   ///< shown when the pointer rests on its mark
};

struct SvgMap {
  std::string title;              ///< the first line of the picture
  std::span<const MapByte> bytes; ///< 8 KiB per row, rows in order; missing bytes are unknown
  std::vector<SvgBank> banks;     ///< one per row
  std::vector<SvgRoutine> routines;
  bool embedded = false; ///< an element of an HTML page: no XML declaration
};

/// Bytes of `kinds` still Unknown that are a run of one value of at least 32 bytes in `bytes`
/// (the same length) become Filler: padding the picture shows apart from what is not known.
void markFillerRuns(std::span<MapByte> kinds, const uint8_t *bytes);

/// The picture as SVG text.
std::string renderSvgMap(const SvgMap &map);

/// Writes the picture to `path` whole or not at all (beside it first, then renamed). Returns 1,
/// or 0 after reporting.
int writeSvgMap(const char *path, const SvgMap &map);

} // namespace tarvolex
