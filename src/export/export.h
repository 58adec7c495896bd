#pragma once
// tarvolex-export: reads what tarvolex reads and writes a PCEAS project that rebuilds the image.

#include "exportoptions.h"

namespace tarvolex {

/// Runs the export for an accepted command line. Returns the exit status, 0 or 1.
int runExport(const ExportOptions &options);

/// The whole process: start-up, command line, export. Returns the exit status.
int exportMain(int argc, char *argv[]);

} // namespace tarvolex
