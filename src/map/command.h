#pragma once
// tarvolex-map's command line and run: load the cartridge image, trace it from its vectors and
// the --entry points, write sections.cfg and labels.cfg into DIR, print the summary.

namespace tarvolex {

/// The whole command; returns the exit status (0 success or help, 1 any failure).
int mapMain(int argc, char *argv[]);

} // namespace tarvolex
