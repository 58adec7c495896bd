#pragma once
// How the companion commands read their command lines with CLI11 (tarvolex itself keeps its
// own getopt usage): --help and --version print to standard output and end the run with
// status 0; a wrong command line gives one line naming the problem, then the usage, on
// standard error, and status 1. Header only: tarvolex_core does not link CLI11.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarvolex {

/// The help of a companion command as its README synopsis reads: the usage lines given, each
/// option with the words of its argument (an option's option_text), and a positional's own
/// words (its option_text) in place of CLI11's name, type and count.
class CompanionFormatter : public CLI::Formatter {
public:
  explicit CompanionFormatter(std::vector<std::string> usage) : usage_(std::move(usage)) {}

  std::string make_usage(const CLI::App *, std::string) const override {
    std::string out;
    for (size_t i = 0; i < usage_.size(); ++i) {
      out += (i == 0 ? "Usage: " : "       ") + usage_[i] + "\n";
    }
    return out;
  }

  std::string make_option(const CLI::Option *opt, bool positional) const override {
    if (!positional || opt->get_option_text().empty()) {
      return CLI::Formatter::make_option(opt, positional);
    }
    std::stringstream out;
    CLI::detail::format_help(out, opt->get_option_text(), make_option_desc(opt), column_width_);
    return out.str();
  }

private:
  std::vector<std::string> usage_;
};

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
