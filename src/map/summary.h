#pragma once
// The summary a run prints on standard output: one row per bank, the totals, what the tracer
// met, and the command to run next.

#include <cstdio>
#include <string>
#include <vector>

#include "sectionplan.h"
#include "tracer.h"

namespace tarvolex {

struct SummaryFacts {
  std::string image;
  uint64_t imageBytes = 0;    ///< ROM bytes of the file, header excluded
  bool beyondVisible = false; ///< larger than the 1 MiB that is mapped
  size_t entries = 0;
  std::string nextCommand;
  std::vector<std::string> importLines; ///< what symbol files and a code/data log added
  std::string reportLine;               ///< the report of where tracing stopped: file and count
  std::string textsLine;                ///< the texts found: file and count; may be empty
};

/// The line of how the tracer's paths ended.
void printPathsEnded(FILE *out, const TraceStats &stats);

void printSummary(FILE *out, const SummaryFacts &facts, const MapLayout &layout,
                  const TraceResult &trace);

} // namespace tarvolex
