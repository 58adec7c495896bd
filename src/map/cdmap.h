#pragma once
// tarvolex-map on a CD image: the boot record's program, and what it loads with cd_read, mapped
// and traced as the System Card runs them; sections.cfg in the form `tarvolex -c` reads (bank,
// org, offset, size), labels.cfg, and data.iso when the data track is stored as raw sectors.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disc.h" // isDiscImage

namespace tarvolex {

class MapHints;

/// Maps the CD image at `image` into `dir` (empty: the image's name with .map); `entries` are
/// more entry points (bank, logical) of the boot program; each program takes the hints for it.
/// Returns the exit status.
int mapDisc(const std::string &image, const std::string &dir,
            const std::vector<std::pair<unsigned, unsigned>> &entries, MapHints &hints);

} // namespace tarvolex
