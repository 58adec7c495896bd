#pragma once
// The two definitions files, as tarvolex reads them, and how they are put in place: each is
// written in full beside its final name and then renamed over it, so that a failure leaves the
// old file (or none), never half of one.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sectionplan.h"

namespace tarvolex {

/// The text of sections.cfg for `layout`; `image` is named in its first comment line.
std::string sectionsText(const MapLayout &layout, const std::string &image);

/// The text of labels.cfg for `layout`.
std::string labelsText(const MapLayout &layout);

/// `text` with its last line: a checksum of everything before it.
std::string withChecksum(std::string text);

/// Whether a definitions file ends with the checksum line of the rest, as the map wrote it.
bool unchangedSinceWritten(std::string_view text);

/// Whether sections.cfg and labels.cfg in `dir` are missing or as the map wrote them; else one
/// line to `say` names the file changed (by hand, or by an older version) and how to keep what
/// it says, and nothing may be written.
bool definitionsFilesReplaceable(const std::filesystem::path &dir,
                                 const std::function<void(const std::string &)> &say);

/// Writes `text` as the file `path` through a temporary file in the same directory. Returns an
/// empty text, or the cause of the failure (the temporary file is removed then).
std::string replaceFile(const std::filesystem::path &path, const std::string &text);

/// Puts sections.cfg and labels.cfg into `dir`, each through replaceFile. Every line to tell
/// the user (a file replaced, or the failure that stopped it) goes to `say`, in order. False
/// when a file could not be written.
bool writeDefinitionsFiles(const std::filesystem::path &dir, const std::string &sections,
                           const std::string &labels,
                           const std::function<void(const std::string &)> &say);

/// The same for any files of a map: (name in `dir`, text), written in this order; it stops at
/// the first that cannot be written.
bool writeMapFiles(const std::filesystem::path &dir,
                   const std::vector<std::pair<std::string, std::string>> &files,
                   const std::function<void(const std::string &)> &say);

/// Writes the files as writeMapFiles does, without asking first whether the definitions files
/// may be replaced: for the files beside them (the texts), written after them.
bool replaceMapFiles(const std::filesystem::path &dir,
                     const std::vector<std::pair<std::string, std::string>> &files,
                     const std::function<void(const std::string &)> &say);

} // namespace tarvolex
