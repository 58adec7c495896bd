#pragma once
// The hints file in the export: found beside the section definitions file (or given with
// --hints), its names become labels that win over the label file's and the generated ones, and
// its comments go into the source on the line of their address (above the label line where one
// stands there).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "exportoptions.h"
#include "hints.h"
#include "labels.h"
#include "memorymap.h"

namespace tarvolex {

struct ExportHints {
  std::string path; ///< the file read; empty when none
  HintsFile file;
};

/// Reads --hints, or else hints.cfg beside the section definitions file when it is there.
/// Returns 1, or 0 after reporting.
int loadExportHints(const ExportOptions &options, ExportHints *hints);

/// The image position (file order, header excluded) of a physical address, or -1 when it shows
/// no byte of the image.
int64_t imagePosition(const MemoryMap &map, int32_t physical);

/// The physical address the export assembles the byte at `physical` at: the first page that
/// shows the same image byte (mirrors fold onto it); other addresses as they are.
int32_t exportedPhysical(const MemoryMap &map, int32_t physical);

/// Adds the hints' names to `labels` (which must be empty) and then every label of `fromFile`
/// whose physical address and name no hint has. Returns 1, or 0 when memory ran out (reported).
int addHintNamesFirst(const ExportHints &hints, const MemoryMap &map,
                      const LabelRepository *fromFile, LabelRepository *labels);

/// A stretch of the image that a hint says holds words, pointers or text.
struct DataKindRange {
  uint32_t position = 0; ///< image position of its first byte
  uint32_t size = 0;
  HintHolds holds = HintHolds::Bytes;
};

/// The stretches of words, pointers and text, in position order, each within the image.
std::vector<DataKindRange> placeDataKinds(const ExportHints &hints, const MemoryMap &map);

/// The comments by image position, in position order, the lines of one position joined; each
/// comment that has no byte of the image is a line in `notPlaced` ("hints.cfg:7: ...").
std::vector<std::pair<uint32_t, std::string>>
placeComments(const ExportHints &hints, const MemoryMap &map, std::vector<std::string> *notPlaced);

} // namespace tarvolex
