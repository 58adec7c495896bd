#pragma once
// The hints file in a cartridge run of the map: read before anything is traced, it marks the
// code and data it gives, adds its routine entries, hands routine properties and window banks
// to the tracer and, after the layout, gives its names to their addresses over every other name.
// Every hint is used or reported with its line as not applicable.

#include <cstdint>
#include <string>
#include <vector>

#include "bytemap.h"
#include "hints.h"
#include "sectionplan.h"
#include "tracer.h"

namespace tarvolex {

class MapHints {
public:
  /// Reads `path`. A missing file is no hints when `required` is false. Returns 1, or 0 after
  /// reporting (a bad line names file and line).
  int load(const std::string &path, bool required);

  /// Marks code and data, adds routine entries, routine and window hints to `input`.
  void prepare(ByteMap &bytes, TraceInput &input);

  /// Notes the hints the tracer did not apply.
  void traced(const TraceResult &trace);

  /// Gives the hints' names to their addresses in `layout`: a user name replaces any other name
  /// there, and a label elsewhere that had the same name gets its generated one back.
  void name(const ByteMap &bytes, MapLayout &layout) const;

  /// One warning line per hint not applicable ("hints.cfg:12: ..."), in line order.
  std::vector<std::string> warnings() const;

  /// Lines for the summary: what the file gave; empty without a file.
  std::vector<std::string> summaryLines() const;

  /// Whether a file was read.
  bool loaded() const { return loaded_; }

private:
  void notApplicable(int line, const std::string &why);

  std::string path_;
  bool loaded_ = false;
  HintsFile file_;
  std::vector<std::pair<int, std::string>> unused_; ///< line, why
  std::vector<std::pair<int, std::string>> traceChecks_; ///< line, why if the tracer missed it
  uint32_t names_ = 0, entries_ = 0, code_ = 0, data_ = 0, routines_ = 0, windows_ = 0,
           comments_ = 0, generated_ = 0;
  int firstGenerated_ = 0;
};

} // namespace tarvolex
