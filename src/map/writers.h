#pragma once
// The two definitions files, as tarvolex reads them, and how they are put in place: each is
// written in full beside its final name and then renamed over it, so that a failure leaves the
// old file (or none), never half of one.

#include <filesystem>
#include <functional>
#include <string>

#include "sectionplan.h"

namespace tarvolex {

/// The text of sections.cfg for `layout`; `image` is named in its first comment line.
std::string sectionsText(const MapLayout &layout, const std::string &image);

/// The text of labels.cfg for `layout`.
std::string labelsText(const MapLayout &layout);

/// Writes `text` as the file `path` through a temporary file in the same directory. Returns an
/// empty text, or the cause of the failure (the temporary file is removed then).
std::string replaceFile(const std::filesystem::path &path, const std::string &text);

/// Puts the file `name` into `dir` through replaceFile, telling `say` when it replaced one or
/// what stopped it. False when it could not be written.
bool writeMapFile(const std::filesystem::path &dir, const char *name, const std::string &text,
                  const std::function<void(const std::string &)> &say);

/// Puts sections.cfg and labels.cfg into `dir`, each through replaceFile. Every line to tell
/// the user (a file replaced, or the failure that stopped it) goes to `say`, in order. False
/// when a file could not be written.
bool writeDefinitionsFiles(const std::filesystem::path &dir, const std::string &sections,
                           const std::string &labels,
                           const std::function<void(const std::string &)> &say);

} // namespace tarvolex
