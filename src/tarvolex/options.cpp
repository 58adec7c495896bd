/*
 * Turns the argument vector into the options record with getopt_long, then counts what is left to
 * tell the configuration file from the image. usage prints the help text; the caller decides when,
 * from the return value.
 */
#include "options.h"

#include <cstdio>
#include <getopt.h>

namespace tarvolex {
namespace {

constexpr const char *g_ShortOptions = "icho:l:";

// Each long option returns its short letter, so one switch serves both forms; the entry of zeros
// ends the table.
constexpr option g_LongOptions[] = {
    {"irq-detect", no_argument, nullptr, 'i'}, {"cd", no_argument, nullptr, 'c'},
    {"help", no_argument, nullptr, 'h'},       {"out", required_argument, nullptr, 'o'},
    {"labels", required_argument, nullptr, 'l'}, {nullptr, 0, nullptr, 0},
};

constexpr char g_Usage[] =
    "Usage : tarvolex [options] <cfg> <in>\n"
    "--irq-detect or -i    : automatically detect and extract irq vectors.\n"
    "--cd or -c            : cdrom image disassembly. Irq detection and rom\n"
    "                        header jump are not performed.\n"
    "--help or -h          : displays this message.\n"
    "--out or -o <file>    : main asm file containing includes for all sections \n"
    "                        as long the irq vector table if the irq-detect\n"
    "                        option is enabled.\n"
    "--labels or -l <file> : labels definition filename.\n"
    "<cfg>                 : configuration file (optional with -i option).\n"
    "<in>                  : binary.\n";

} // namespace

int getCommandLineOptions(int argc, char *argv[], CommandLineOptions *options) {
  *options = CommandLineOptions{false, false, nullptr, nullptr, "main.asm", nullptr};

  optind = 0; // full reset of the option parser's state
  int index = 0;
  int c;
  while ((c = getopt_long(argc, argv, g_ShortOptions, g_LongOptions, &index)) > 0) {
    switch (c) {
    case 'c':
      // The CD option wins over irq detection in either order: it clears a flag set earlier, and a
      // later -i is ignored.
      options->cdrom = true;
      options->extractIRQ = false;
      break;
    case 'h':
      return 0;
    case 'i':
      if (!options->cdrom) {
        options->extractIRQ = true;
      }
      break;
    case 'l':
      options->labelsFilename = optarg;
      break;
    case 'o':
      options->mainFilename = optarg;
      break;
    default:
      return -1;
    }
  }

  // getopt_long leaves optind at the first argument that is not an option, so -i with one file
  // name gives 3 - 2 = 1.
  const int positional = argc - optind;
  if (positional == 2) {
    options->cfgFilename = argv[optind];
    options->romFilename = argv[optind + 1];
    return 1;
  }
  if (positional == 1 && options->extractIRQ) {
    options->cfgFilename = nullptr;
    options->romFilename = argv[optind];
    return 1;
  }
  options->cfgFilename = nullptr;
  options->romFilename = nullptr;
  return -1;
}

// The array's closing null is left out of the write.
void usage() { std::fwrite(g_Usage, 1, sizeof(g_Usage) - 1, stderr); }

} // namespace tarvolex
