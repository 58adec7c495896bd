#pragma once
// The program: command line, then the run sequence over every stage.

#include "options.h"

namespace tarvolex {

/// The handler registered with atexit: closes the message channel.
void exit_callback();

/// Runs every stage for an accepted command line. Returns the exit status, 0 or 1.
int runSequence(const CommandLineOptions &options);

/// The whole process: start-up, command line, run sequence. Returns the exit status.
int tarvolexMain(int argc, char *argv[]);

} // namespace tarvolex
