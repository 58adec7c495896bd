#pragma once
// The command line: "[options] <cfg> <in>".

namespace tarvolex {

struct CommandLineOptions {
  bool extractIRQ;             ///< -i: detect the interrupt vectors and extract their handlers
  bool cdrom;                  ///< -c: the input is a CD image
  const char *cfgFilename;     ///< section definitions file; null when left out (only with -i)
  const char *romFilename;     ///< the input image
  const char *mainFilename;    ///< -o, "main.asm" by default
  const char *labelsFilename;  ///< -l, or null
};

/// Fills `options` from the argument vector (texts point into argv, never copied).
/// Returns 1 when the run may start, 0 when help was asked for, -1 on a wrong command line.
/// The record is fully reset first, so it is always defined on return.
int getCommandLineOptions(int argc, char *argv[], CommandLineOptions *options);

/// Writes the usage text to standard error in one write.
void usage();

} // namespace tarvolex
