#pragma once
// tarvolex-map on a CD image: the boot record's program, and what it loads with cd_read, mapped
// and traced as the System Card runs them; sections.cfg in the form `tarvolex -c` reads (bank,
// org, offset, size), labels.cfg, and data.iso when the data track is stored as raw sectors.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvolex {

class MapHints;

/// Whether `path` names a CD image rather than a cartridge: a .cue or .iso by its name, or a
/// file that begins with a data sector's sync pattern or holds the System Card's signature in
/// its record 1.
bool isDiscImage(const std::string &path);

/// Maps the CD image at `image` into `dir` (empty: the image's name with .map); `entries` are
/// more entry points (bank, logical) of the boot program; each program takes the hints for it.
/// Returns the exit status.
int mapDisc(const std::string &image, const std::string &dir,
            const std::vector<std::pair<unsigned, unsigned>> &entries, MapHints &hints);

} // namespace tarvolex
