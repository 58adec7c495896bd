/*
 * Prints the figures of a finished run as plain text to the given stream. The bank rows come from
 * the layout and are added up on the way for the total line, the tracer's counters follow, and
 * ready-made lines from the caller close the output. Nothing is changed or stored, so layout,
 * trace and facts have to be complete before the call.
 */
#include "summary.h"

namespace tarvolex {

// Separate from printSummary() so that this line can be printed for a trace on its own. The casts
// make each counter fit %llu whatever its integer type.
void printPathsEnded(FILE *out, const TraceStats &st) {
  std::fprintf(out,
               "paths ended: JMP (abs) %llu, unknown window %llu, BRK %llu, limits %llu; "
               "undefined opcodes skipped %llu\n",
               static_cast<unsigned long long>(st.indirectEnds),
               static_cast<unsigned long long>(st.unknownWindowEnds),
               static_cast<unsigned long long>(st.brkEnds),
               static_cast<unsigned long long>(st.limitHits),
               static_cast<unsigned long long>(st.undefinedSkipped));
}

void printSummary(FILE *out, const SummaryFacts &facts, const MapLayout &layout,
                  const TraceResult &trace) {
  std::fprintf(out, "%s: %zu bank%s of 8 KiB\n", facts.image.c_str(), layout.banks.size(),
               layout.banks.size() == 1 ? "" : "s");
  // imageBytes is used just here; the figures below cover the banks of the layout, not the whole
  // file.
  if (facts.beyondVisible) {
    std::fprintf(out, "only the first 1 MiB of its %llu KiB is mapped, as tarvolex reads it\n",
                 static_cast<unsigned long long>(facts.imageBytes / 1024));
  }
  std::fprintf(out, "bank  window  code bytes  data bytes  routines\n");
  uint64_t codeBytes = 0;
  uint64_t dataBytes = 0;
  uint64_t routines = 0;
  for (const BankFigures &b : layout.banks) {
    // Only the top three bits of the origin name the window, so an origin of $4010 prints as
    // $4000. A bank whose window was not found gets a dash in that column.
    if (b.windowKnown) {
      std::fprintf(out, "  %02x   $%04x  %10u  %10u  %8u\n", static_cast<unsigned>(b.page),
                   static_cast<unsigned>(b.org & 0xE000), b.codeBytes, b.dataBytes, b.routines);
    } else {
      std::fprintf(out, "  %02x       -  %10u  %10u  %8u\n", static_cast<unsigned>(b.page),
                   b.codeBytes, b.dataBytes, b.routines);
    }
    codeBytes += b.codeBytes;
    dataBytes += b.dataBytes;
    routines += b.routines;
  }
  // The share is of the bytes counted in the rows: 6144 code and 2048 data bytes give 75.0 % code.
  // An empty layout would divide by zero, hence the test.
  const uint64_t all = codeBytes + dataBytes;
  std::fprintf(out, "total         %10llu  %10llu  %8llu   %.1f %% code\n",
               static_cast<unsigned long long>(codeBytes),
               static_cast<unsigned long long>(dataBytes),
               static_cast<unsigned long long>(routines),
               all == 0 ? 0.0 : 100.0 * static_cast<double>(codeBytes) / static_cast<double>(all));
  const TraceStats &st = trace.stats;
  std::fprintf(out,
               "entry points %zu, calls into unknown banks %zu, jump tables %llu (%llu "
               "entries), pointers followed %llu\n",
               facts.entries, trace.unknownCalls.size(),
               static_cast<unsigned long long>(st.jumpTables),
               static_cast<unsigned long long>(st.jumpTableEntries),
               static_cast<unsigned long long>(st.pointerTargets));
  printPathsEnded(out, st);
  // The window number becomes its address, 5 giving $A000.
  for (const auto &[page, window] : trace.otherWindows) {
    std::fprintf(out, "bank %02x also runs at $%04x (listed at its first window)\n",
                 static_cast<unsigned>(page), static_cast<unsigned>(window << 13));
  }
  for (const std::string &line : facts.importLines) {
    std::fprintf(out, "%s\n", line.c_str());
  }
  // Dropped segments and paths that ended in logged data are added into one number.
  std::fprintf(out, "warnings %llu\n",
               static_cast<unsigned long long>(st.segmentsDropped + st.loggedDataEnds));
  std::fprintf(out, "%s\n", facts.reportLine.c_str());
  // Tested because an empty line would otherwise appear when there is nothing to say about texts.
  if (!facts.textsLine.empty()) {
    std::fprintf(out, "%s\n", facts.textsLine.c_str());
  }
  std::fprintf(out, "%s\n", facts.nextCommand.c_str());
}

} // namespace tarvolex
