/*
 * Builds the ExportOptions of a run from the argument vector with the CLI11 library. Flags and the
 * table name are bound straight to the caller's struct, while the other values land in local
 * strings first and are copied over after parsing, so an option that was not given stays distinct
 * from one given as an empty string. Rules that the option definitions do not express, such as a
 * lone file needing -i, are checked after the parse, and each of those refusals goes through one
 * helper.
 */
#include "exportoptions.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "companioncli.h"

#ifndef TARVOLEX_VERSION
// A build that passes no version still compiles and answers --version with "tarvolex-export 0".
#define TARVOLEX_VERSION "0"
#endif

namespace tarvolex {

namespace {

constexpr const char *kProgram = "tarvolex-export";

constexpr const char *kDescription =
    "Writes a PCEAS project that rebuilds a PC Engine ROM image byte for byte: main.asm, one\n"
    "file per 8 KiB bank, equates.asm, README.txt and checksums.txt. The sections of <cfg> are\n"
    "written as code or data where they lie, every other byte as data, filler as room. With\n"
    "--html it writes the same source as pages a browser reads, every name a link, instead.";

} // namespace

std::string defaultProjectDir(const std::string &image) {
  std::string stem = std::filesystem::path(image).stem().string();
  if (stem.empty() || stem == "." || stem == "..") {
    // A path such as "roms/" or ".." yields no usable file name, so the folder becomes
    // "image.src"; "roms/game.pce" gives "game.src".
    stem = "image";
  }
  return stem + ".src";
}

// The struct is reset first, so nothing of an earlier call survives; after a return of -1 it may
// be partly filled.
int parseExportOptions(int argc, char *argv[], ExportOptions *options) {
  *options = ExportOptions();
  CLI::App app(kDescription, kProgram);
  std::vector<std::string> files;
  std::string labels;
  std::string hints;
  std::string dir;
  std::string references;
  app.add_flag("-i,--irq-detect", options->extractIRQ,
               "the five interrupt handlers as code sections, each up to its first RTS or RTI "
               "(then <cfg> may be left out)");
  app.add_option("-l,--labels", labels, "label definitions file")->type_name("FILE");
  app.add_option("-r,--references", references,
                 "references file: operands and data written as names (default: "
                 "references.txt beside <cfg>, when there is one)")
      ->type_name("FILE");
  app.add_option("--hints", hints,
                 "hints file: its names and comments (default: hints.cfg beside <cfg> when it "
                 "is there)")
      ->type_name("FILE");
  // The handle is kept because --html excludes this option: giving both is refused during the
  // parse.
  CLI::Option *dirOption =
      app.add_option("-d,--dir", dir, "project folder, created if missing (default: <in stem>.src)")
          ->type_name("DIR");
  std::string html;
  app.add_option("--html", html,
                 "write the source as linked pages into DIR instead of the project (DIR is "
                 "replaced as a whole)")
      ->type_name("DIR")
      ->excludes(dirOption);
  app.add_flag("--force", options->force,
               "replace the files of DIR that were changed since the export wrote them");
  app.add_option("-t,--table", options->table,
                 "the table file of the texts in strings.txt: written as codes with the text in "
                 "a comment")
      ->type_name("FILE");
  app.add_option("files", files,
                 "section definitions file and ROM image (<cfg> may be left out with -i)")
      ->expected(1, 2)
      ->required()
      ->option_text("[<cfg>] <in>");
  app.set_version_flag("--version", std::string(kProgram) + " " + TARVOLEX_VERSION);
  app.formatter(std::make_shared<CompanionFormatter>(
      std::vector<std::string>{std::string(kProgram) + " [options] <cfg> <in>",
                               std::string(kProgram) + " -i [options] [<cfg>] <in>"}));
  // One line naming the problem, then the usage, as the other companion commands do.
  const auto refuse = [&app](const std::string &problem) {
    refuseCommandLine(app, kProgram, problem);
    return -1;
  };
  // An empty result means the parse went through and the checks below still have to run; status 0
  // is the help or version case.
  if (const std::optional<int> status = parseCommandLine(app, kProgram, argc, argv)) {
    return *status == 0 ? 0 : -1;
  }
  if (files.size() == 1 && !options->extractIRQ) {
    return refuse("a section definitions file is needed without -i");
  }
  if (files.size() == 2) {
    options->cfg = files[0];
  }
  // The image is the last file in both forms, and required() guarantees that there is one.
  options->image = files.back();
  if (app.count("--labels") != 0) {
    options->labels = labels;
  }
  if (app.count("--references") != 0) {
    options->references = references;
  } else if (options->cfg) {
    // The folder is cut after the last slash: "game/game.cfg" looks for "game/references.txt", a
    // bare "game.cfg" for "references.txt" in the working directory. Only a regular file counts,
    // and when there is none the option simply stays unset.
    const size_t slash = options->cfg->rfind('/');
    const std::string beside =
        (slash == std::string::npos ? std::string() : options->cfg->substr(0, slash + 1)) +
        "references.txt";
    struct stat info {};
    if (stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      options->references = beside;
    }
  }
  // Only an explicit name is stored here; loadExportHints looks for the default hints.cfg.
  if (app.count("--hints") != 0) {
    options->hints = hints;
  }
  options->dir = app.count("--dir") != 0 ? dir : defaultProjectDir(options->image);
  // Only an explicit empty -d can get here, since the default name always ends in ".src".
  if (options->dir.empty()) {
    return refuse("the project folder (-d) is an empty name");
  }
  if (app.count("--html") != 0) {
    if (html.empty()) {
      return refuse("the pages folder (--html) is an empty name");
    }
    options->html = html;
  }
  return 1;
}

} // namespace tarvolex
