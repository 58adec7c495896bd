#pragma once
// The command line of tarvolex-export: "[options] [<cfg>] <in>".

#include <optional>
#include <string>

namespace tarvolex {

struct ExportOptions {
  bool extractIRQ = false;           ///< -i: the five interrupt handlers become code sections
  std::optional<std::string> cfg;    ///< section definitions file; absent only with -i
  std::string image;                 ///< the ROM image
  std::optional<std::string> labels; ///< -l: label definitions file
  std::optional<std::string> hints;  ///< --hints; else hints.cfg beside <cfg> when it is there
  std::string dir;                   ///< -d: where the project goes; "<image stem>.src" by default
  /// -r: the references file; by default references.txt beside the section definitions file,
  /// when there is one.
  std::optional<std::string> references;
  std::optional<std::string> html;   ///< --html: the pages go there, and no project is written
  bool force = false;                ///< --force: replace files of dir changed since the export
  std::string table;                 ///< -t: the table file the texts are in; empty for none
};

/// Fills `options` from the argument vector. Returns 1 when the export may start, 0 when help or
/// the version was shown (on standard output), -1 on a wrong command line (one line naming the
/// problem and the usage on standard error).
int parseExportOptions(int argc, char *argv[], ExportOptions *options);

/// The default project folder for an image path: its file name without the extension, plus
/// ".src", in the working directory.
std::string defaultProjectDir(const std::string &image);

} // namespace tarvolex
