#pragma once
// report.txt: where the tracer's paths ended other than at a return, for the user to see at once
// where the map needs help. Written beside sections.cfg and labels.cfg, whole or not at all.
//
// Layout: three comment lines, then one group per cause (in the order of StopCause), each a
// heading "<cause>: <count>" and its path ends sorted by bank and address. A path end is five
// lines: "  BB:AAAA  <instruction>" (bank "--" when the place has no bank of the image), "knew"
// with A, X, Y and MPR0-7 before the instruction ("--" unknown), "needs" with what would let the
// map go on, "paste" with an option that gives it that ("none" when no option can), and "hint"
// with the section of the hints file that gives it for good ("none" when none can).

#include <string>
#include <vector>

#include "memorymap.h"
#include "tracer.h"

namespace tarvolex {

/// A path end with the instruction at its place, as the report shows it.
struct ReportedStop {
  PathStop stop;
  std::string instruction; ///< disassembled; empty when the place has no byte of the image
  std::string program;     ///< a CD's program it was met in ("overlay 1"); empty otherwise
  bool takesEntry = true;  ///< whether -e can give an entry point there (a CD's boot program)
  std::string hintProgram; ///< a CD's program as the hints file names it ("overlay1")
  uint8_t size = 0;        ///< bytes of the instruction; 0 when there is none
};

/// The path ends of `stops` that the report lists, one per place, cause and need, with their
/// instructions as `map` shows them; appended to `out` unless `out` has them already.
void describeStops(const std::vector<PathStop> &stops, const MemoryMap &map,
                   std::vector<ReportedStop> &out);

/// The text of report.txt for the path ends of `image`.
std::string reportText(const std::vector<ReportedStop> &stops, const std::string &image);

/// The summary's line about the report: the file (as `file` names it) and the count by cause.
std::string reportSummaryLine(const std::vector<ReportedStop> &stops, const std::string &file);

} // namespace tarvolex
