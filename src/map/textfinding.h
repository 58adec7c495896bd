#pragma once
// The texts of a cartridge map: what code and pointer tables point at, the texts found in the
// data (strings.txt), and relative search for a word (--find-text) with its starter table.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytemap.h"
#include "sectionplan.h"
#include "tablefile.h"
#include "texts.h"
#include "tracer.h"

namespace tarvolex {

struct TextOptions {
  bool shiftJis = false; ///< --sjis
  std::string table;     ///< -t: a table file; empty for none
  std::string findText;  ///< --find-text: a word; empty for none
};

/// The texts of one map: made before tracing (the table is read then, so that a bad one stops
/// the run before anything is written), fed by the tracer, written after the definitions files.
class MapTexts {
public:
  explicit MapTexts(TextOptions options) : options_(std::move(options)) {}

  /// Reads the table file when one is given. Returns false after reporting.
  bool load();
  /// Lets `input`'s tracer tell the MPRs it knew at each instruction that may point at a text
  /// (absolute operands, immediate loads), each distinct state once; an observer `input` has
  /// already is called first.
  void observe(TraceInput &input);
  /// Finds the texts and writes DIR/strings.txt (and, with --find-text, DIR/find-text.tbl),
  /// each through replaceFile; lines for the user go to `say`. False when a file failed.
  /// `proven` are the references the map proved (targets and who points at them, as image
  /// positions); the texts add the operands and tables of their own rules to them.
  bool write(const ByteMap &bytes, const MapLayout &layout,
             const std::map<uint32_t, std::vector<uint32_t>> &proven,
             const std::filesystem::path &dir, const std::string &image,
             const std::function<void(const std::string &)> &say);
  /// Lines of the relative search for standard output (empty without --find-text).
  const std::vector<std::string> &searchLines() const { return searchLines_; }
  /// The summary's line of the texts: "DIR/strings.txt: 8 texts (ascii), 7 referenced".
  const std::string &summaryLine() const { return summaryLine_; }

private:
  TextOptions options_;
  TextTable table_;
  TextEncoding encoding_;
  std::unordered_map<int32_t, std::vector<std::array<int16_t, 8>>> states_;
  std::vector<std::string> searchLines_;
  std::string summaryLine_;
};

} // namespace tarvolex
