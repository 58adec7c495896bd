#pragma once
// How the companion commands read their command lines with CLI11 (tarvolex itself keeps its
// own getopt usage): --help and --version print to standard output and end the run with
// status 0; a wrong command line gives one line naming the problem, then the usage, on
// standard error, and status 1. Header only: tarvolex_core does not link CLI11.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace tarvolex {

/// One line naming the problem, then the usage, on standard error.
inline void refuseCommandLine(const CLI::App &app, const char *program,
                              const std::string &problem) {
  std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), app.help().c_str());
}

/// Parses argv into `app`'s options. Empty when the run goes on, else the status it ends with.
inline std::optional<int> parseCommandLine(CLI::App &app, const char *program, int argc,
                                           char *argv[]) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion &e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError &e) {
    refuseCommandLine(app, program, e.what());
    return 1;
  }
  return std::nullopt;
}

} // namespace tarvolex
