/*
 * Brings the user's hints into the export: names become labels, while comments and data kinds
 * become positions in the image. Loading comes first, since the other steps work from the parsed
 * hints and the path kept with them. A hint's physical address goes through the memory map's 8 KiB
 * pages, and one that reaches no ROM byte gets no comment and no data kind. Hints meant for a CD
 * are left out of all three results.
 */
#include "exporthints.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unordered_set>

#include "message.h"

namespace tarvolex {

namespace {

// A hint for a CD program or ISO offset: the export takes cartridge images only.
bool forDisc(const Hint &h) { return !h.program.empty() || h.isoOffset >= 0; }

} // namespace

// Returns 1 also when there is nothing to load; 0 means that reading the hints failed. An empty
// `hints->path` afterwards tells the caller that no hints were read.
int loadExportHints(const ExportOptions &options, ExportHints *hints) {
  namespace fs = std::filesystem;
  std::string path;
  bool required = false;
  if (options.hints) {
    path = *options.hints;
    required = true;
  } else if (options.cfg) {
    // A definitions path without a folder has an empty parent, so the file is then looked for in
    // the current directory.
    path = (fs::path(*options.cfg).parent_path() / "hints.cfg").string();
  } else {
    return 1;
  }
  struct stat st {};
  // Only an absent optional file is passed over. A file named by the user, or any other stat
  // error, goes on to the reader.
  if (!required && stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return 1;
  }
  if (readHintsFile(path.c_str(), &hints->file) == 0) {
    return 0;
  }
  hints->path = path;
  return 1;
}

// Position of a physical address in the ROM data, or -1. With page 1 mapped to ROM offset $2000,
// $2005 splits into page 1 and offset 5, giving position $2005.
int64_t imagePosition(const MemoryMap &map, int32_t physical) {
  if (physical < 0 || (physical >> 13) >= kPageCount) {
    return -1;
  }
  const PageEntry &entry = map.page[static_cast<size_t>(physical >> 13)];
  if (entry.block != MEMORY_ROM || entry.base == nullptr) {
    return -1;
  }
  const uint64_t pos = uint64_t{entry.offset} + static_cast<uint32_t>(physical & 0x1FFF);
  return pos < map.memory[MEMORY_ROM].length ? static_cast<int64_t>(pos) : -1;
}

// Moves an address in a mirrored ROM page to the lowest page showing the same ROM offset. If pages
// $00 and $40 both show offset 0, $80123 becomes $00123. Addresses outside the image come back
// unchanged.
int32_t exportedPhysical(const MemoryMap &map, int32_t physical) {
  if (imagePosition(map, physical) < 0) {
    return physical;
  }
  const PageEntry &entry = map.page[static_cast<size_t>(physical >> 13)];
  for (int page = 0; page < kPageCount; ++page) {
    const PageEntry &other = map.page[static_cast<size_t>(page)];
    if (other.block == MEMORY_ROM && other.offset == entry.offset) {
      return (page << 13) | (physical & 0x1FFF);
    }
  }
  return physical;
}

int addHintNamesFirst(const ExportHints &hints, const MemoryMap &map,
                      const LabelRepository *fromFile, LabelRepository *labels) {
  std::unordered_set<std::string> names;
  std::unordered_set<int32_t> places;
  for (const Hint &h : hints.file.hints) {
    if (h.name.empty() || isGeneratedName(h.name) || forDisc(h)) {
      continue;
    }
    const int32_t physical = exportedPhysical(map, h.physical);
    const int added = addLabel(labels, h.name.c_str(), h.logical, physical);
    if (added == 0) {
      TARVOLEX_ERROR("Failed to add the hint %s to labels", h.name.c_str());
      return 0;
    }
    // Only names that really went in may displace labels of the file below.
    if (added > 0) {
      names.insert(h.name);
      places.insert(physical);
    }
  }
  if (fromFile == nullptr) {
    return 1;
  }
  for (uint64_t i = 0; i < fromFile->count; ++i) {
    const Label &l = fromFile->entries[i];
    const char *name = labelName(fromFile, l.name);
    // A label without a physical address can clash by name alone.
    if (names.count(name) != 0 ||
        (l.physical != kNoPhysicalAddress && places.count(l.physical) != 0)) {
      continue; // the user's hint names this address, or gives this name to another
    }
    if (addLabel(labels, name, l.logical, l.physical) == 0) {
      TARVOLEX_ERROR("Failed to add label %s", name);
      return 0;
    }
  }
  return 1;
}

std::vector<DataKindRange> placeDataKinds(const ExportHints &hints, const MemoryMap &map) {
  std::vector<DataKindRange> ranges;
  const uint64_t imageBytes = map.memory[MEMORY_ROM].length;
  for (const Hint &h : hints.file.hints) {
    if (forDisc(h) || !holdsData(h.holds) || h.holds == HintHolds::Bytes) {
      continue;
    }
    const int64_t pos = imagePosition(map, h.physical);
    if (pos < 0) {
      continue;
    }
    // Cuts a range at the image's end: position $1FF0 with size $40 in an image of $2000 bytes
    // keeps $10 bytes.
    const uint64_t end = std::min<uint64_t>(imageBytes, static_cast<uint64_t>(pos) + h.size);
    ranges.push_back(DataKindRange{static_cast<uint32_t>(pos),
                                   static_cast<uint32_t>(end - static_cast<uint64_t>(pos)),
                                   h.holds});
  }
  std::stable_sort(
      ranges.begin(), ranges.end(),
      [](const DataKindRange &a, const DataKindRange &b) { return a.position < b.position; });
  return ranges;
}

std::vector<std::pair<uint32_t, std::string>>
placeComments(const ExportHints &hints, const MemoryMap &map, std::vector<std::string> *notPlaced) {
  std::vector<std::pair<uint32_t, std::string>> comments;
  for (const Hint &h : hints.file.hints) {
    if (h.comment.empty()) {
      continue;
    }
    const int64_t pos = forDisc(h) ? -1 : imagePosition(map, h.physical);
    if (pos < 0) {
      notPlaced->push_back(hints.path + ":" + std::to_string(h.line) + ": comment not placed: " +
                           (forDisc(h)       ? std::string("it is for a CD image")
                            : h.physical < 0 ? std::string("it gives no physical address")
                                             : std::string("its address is no byte of the image")));
      continue;
    }
    comments.emplace_back(static_cast<uint32_t>(pos), h.comment);
  }
  // Stable, so comments on one byte stay in the order of the hints.
  std::stable_sort(comments.begin(), comments.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::pair<uint32_t, std::string>> joined;
  for (auto &c : comments) {
    // Sorting made equal positions neighbours, so comparing with the last entry is enough to leave
    // one entry per byte.
    if (!joined.empty() && joined.back().first == c.first) {
      joined.back().second += "\n" + c.second;
    } else {
      joined.push_back(std::move(c));
    }
  }
  return joined;
}

} // namespace tarvolex
