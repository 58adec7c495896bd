#pragma once
// The hints file in a cartridge run of the map: read before anything is traced, it marks the
// code and data it gives, adds its routine entries, hands routine properties and window banks
// to the tracer and, after the layout, gives its names to their addresses over every other name.
// Every hint is used or reported with its line as not applicable.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bytemap.h"
#include "hints.h"
#include "sectionplan.h"
#include "tracer.h"

namespace tarvolex {

/// Which hints a trace of a CD program takes: those for its program ("boot", "overlay1", ...;
/// hints that name none are the boot program's), and those whose ISO offset it loaded.
struct HintScope {
  std::string program;
  /// The physical and logical address where the program sees the byte at an ISO offset; false
  /// when it did not load it.
  std::function<bool(int64_t iso, int32_t &physical, uint16_t &logical)> placeIso;
  /// What is known where the program's hinted routines start (the mapping it runs with); the
  /// hint's bank is put in the window of its address.
  Registers registers = resetRegisters();
};

class MapHints {
public:
  /// Reads `path`. A missing file is no hints when `required` is false. Returns 1, or 0 after
  /// reporting (a bad line names file and line).
  int load(const std::string &path, bool required);

  /// Marks code and data, adds routine entries, routine and window hints to `input`: of every
  /// hint for a cartridge (`scope` null), of those of the scope for a CD program.
  void prepare(ByteMap &bytes, TraceInput &input, const HintScope *scope = nullptr);

  /// For a CD image, after every program: the hints that no program took are not applicable.
  void finishDisc();

  /// Notes the hints the tracer did not apply.
  void traced(const TraceResult &trace);

  /// Gives the names of the hints of the last prepare() to their addresses in `layout`: a user
  /// name replaces any other name there, and a label elsewhere that had the same name gets its
  /// generated one back.
  void name(const ByteMap &bytes, MapLayout &layout);

  /// One warning line per hint not applicable ("hints.cfg:12: ..."), in line order.
  std::vector<std::string> warnings() const;

  /// Lines for the summary: what the file gave (none without a file), then those added.
  std::vector<std::string> summaryLines() const;

  /// One more line for the summary (how to keep an -e entry in the file).
  void addSummaryLine(std::string line) { moreLines_.push_back(std::move(line)); }

  /// Whether a file was read.
  bool loaded() const { return loaded_; }

private:
  void notApplicable(int line, const std::string &why);

  std::string path_;
  bool loaded_ = false;
  HintsFile file_;
  std::vector<Hint> current_; ///< of the last prepare(), with the addresses of its program
  std::vector<bool> taken_;   ///< per hint of the file: some prepare() took it
  std::vector<std::pair<int, std::string>> unused_;      ///< line, why
  std::vector<std::string> moreLines_;
  std::vector<std::pair<int, std::string>> traceChecks_; ///< line, why if the tracer missed it
  uint32_t names_ = 0, entries_ = 0, code_ = 0, data_ = 0, routines_ = 0, windows_ = 0,
           comments_ = 0, generated_ = 0;
  int firstGenerated_ = 0;
};

} // namespace tarvolex
