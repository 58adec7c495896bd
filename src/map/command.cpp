/*
 * Turns a command line and one image into a directory of definition, reference, report and text
 * files. mapMain parses and cross-checks the options, then run does the work: a CD image goes off
 * to mapDisc, while a cartridge is loaded, traced from its vectors and the -e entries, laid out,
 * named and written. The byte map and the trace input are shared by the steps in between: hints
 * and imports add to both, and the observers must be attached before the trace starts. A failure
 * that stops the run gives exit status 1; warnings alone do not.
 */
#include "command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "bytemap.h"
#include "cdmap.h"
#include "companioncli.h"
#include "failure.h"
#include "imports.h"
#include "maphints.h"
#include "sectionplan.h"
#include "memorymap.h"
#include "message.h"
#include "references.h"
#include "report.h"
#include "rom.h"
#include "summary.h"
#include "textfinding.h"
#include "tracer.h"
#include "writers.h"

#ifndef TARVOLEX_VERSION
#define TARVOLEX_VERSION "0"
#endif

namespace tarvolex {
namespace {

namespace fs = std::filesystem;

constexpr const char *g_Program = kMapProgram;
// In the order of the table in memory, two bytes per vector, so reset is index 4 at 0x1FFE. run
// relies on that index to tell reset from the interrupts.
constexpr const char *g_VectorNames[5] = {"irq_2", "irq_1", "irq_timer", "irq_nmi", "irq_reset"};
constexpr uint32_t kVectorTable = 0x1FF6; // $FFF6 with bank 0 at $E000

// The shared loaders report through PrintMsg; here their text goes out as this command's line.
void printMapMessage(MessageType type, const char *, ssize_t, const char *, const char *format,
                     ...) {
  // Longer messages are cut at 1023 characters; vsnprintf still ends the text with a null, which
  // strlen needs.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  size_t n = std::strlen(text);
  // The final fprintf adds its own newline, so those in the message are dropped first. The test on
  // n comes first, so an empty text is never indexed at -1.
  while (n > 0 && text[n - 1] == '\n') {
    text[--n] = '\0';
  }
  std::fprintf(stderr, "%s: %s%s\n", g_Program, type == MESSAGE_TYPE_WARNING ? "warning: " : "",
               text);
}

struct EntryOption {
  unsigned bank = 0;
  unsigned logical = 0;
};

// BANK:ADDR, both hexadecimal, an optional 0x or $ on each.
bool parseEntry(const std::string &text, EntryOption &entry) {
  // Only the first colon splits: a second one lands in the address part and fails the digit test
  // there. "1f:$4000" gives bank 0x1F and logical 0x4000.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  const auto number = [](std::string part, unsigned limit, unsigned &value) {
    if (part.starts_with("$")) {
      part.erase(0, 1);
    } else if (part.starts_with("0x") || part.starts_with("0X")) {
      part.erase(0, 2);
    }
    // With one to four hexadecimal digits and nothing else, std::stoul cannot throw, nor take a
    // sign or a space. The length counts without the prefix, so a bare "0x" is refused as empty
    // and "00001" as too long.
    if (part.empty() || part.size() > 4 ||
        part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    // The value is stored before the limit is tested: bank "1ff" leaves 0x1FF in the entry and
    // returns false. An entry may be used only after a true result.
    value = static_cast<unsigned>(std::stoul(part, nullptr, 16));
    return value <= limit;
  };
  return number(text.substr(0, colon), 0xFF, entry.bank) &&
         number(text.substr(colon + 1), 0xFFFF, entry.logical);
}

// A path as a shell would take it back: quoted when it holds anything but plain characters.
std::string shellWord(const std::string &word) {
  // An empty word goes on to the quotes, since unquoted it would vanish from the command.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789._-/+=:,@%") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Checks what loadROM would only report as an open or read failure, in the user's words.
bool checkImage(const std::string &path, uint64_t &romBytes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    fail("%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    fail("%s: is a directory, not an image", path.c_str());
    return false;
  }
  // A FIFO or a device has no size to map by, and opening a FIFO waits for a writer.
  if (!S_ISREG(st.st_mode)) {
    fail("%s: is not a regular file, not an image", path.c_str());
    return false;
  }
  // Opened only to learn whether the file can be read, while errno still tells why; loadROM gets
  // the path, not this descriptor.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    fail("%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  close(fd);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) {
    fail("%s: empty file", path.c_str());
    return false;
  }
  // A size with bit 9 set is taken to include a 512-byte header: 0x80200 gives 0x80000 bytes of
  // ROM. A file of exactly 512 bytes gives 0 and is refused below.
  romBytes = (size & 0x200) ? size - 0x200 : size;
  if (romBytes == 0) {
    fail("%s: holds only a 512-byte header, no ROM data", path.c_str());
    return false;
  }
  return true;
}

// Everything the command line says, in one place: a new option adds a field here and its
// line in addOptions.
struct MapOptions {
  std::string image;
  std::string dir;
  std::vector<std::string> entryTexts; ///< -e, as given (checked while parsing)
  std::vector<EntryOption> entries;    ///< -e, read
  ImportOptions imports;               ///< -s, --cdl, --force, --svg
  std::string hints;                   ///< --hints; empty: DIR/hints.cfg when it is there
  TextOptions texts;                   ///< --sjis, -t, --find-text
};

// CLI11 keeps references to these fields and fills them during the parse, so the options object
// must still be alive then.
void addOptions(CLI::App &app, MapOptions &o) {
  app.add_option("image", o.image, "cartridge ROM image (.pce), or CD image (.cue, .iso, raw .bin)")
      ->required()
      ->option_text("<image>");
  app.add_option("-d,--dir", o.dir,
                 "where sections.cfg, labels.cfg, report.txt and references.txt go (default: "
                 "the image's name with .map)")
      ->option_text("DIR");
  app.add_option("-e,--entry", o.entryTexts,
                 "more code: BANK:ADDR in hexadecimal, ADDR seen with BANK in its window")
      ->check(CLI::Validator(
          [](std::string &text) {
            // An empty string tells CLI11 that the text is accepted. The parsed entry is dropped
            // here; mapMain parses the same text again to keep it.
            EntryOption e;
            return parseEntry(text, e) ? std::string()
                                       : "'" + text + "' is not BANK:ADDR in hexadecimal";
          },
          ""))
      ->option_text("BANK:ADDR");
  app.add_option("-s,--symbols", o.imports.symbolFiles,
                 "names from a symbol file: PCEAS (table or [symbols] form) or Mesen (.mlb); "
                 "repeatable, the first file wins at one address")
      ->option_text("FILE");
  app.add_option("--cdl", o.imports.codeDataLog,
                 "a Mesen code/data log of the image: its code is code, its data is data")
      ->type_name("FILE");
  app.add_flag("--force", o.imports.force,
               "take a code/data log whose CRC or size does not fit the image");
  app.add_option("--svg", o.imports.picture, "also draw the map as an SVG picture to FILE")
      ->type_name("FILE");
  app.add_option("--hints", o.hints,
                 "what you know of the image: names, comments, code, data, routines, banks "
                 "(default: DIR/hints.cfg when it is there)")
      ->type_name("FILE");
  app.add_flag("--sjis", o.texts.shiftJis, "texts in data are Shift-JIS (default: ASCII)");
  app.add_option("-t,--table", o.texts.table,
                 "texts in data are in the codes of a table file (XX=c lines)")
      ->type_name("FILE");
  app.add_option("--find-text", o.texts.findText,
                 "relative search: where WORD's letters stand at their distances in some code, "
                 "with a starter table for it")
      ->type_name("WORD");
}

int run(const MapOptions &options) {
  const std::string &imagePath = options.image;
  const std::string &dirOption = options.dir;
  const std::vector<EntryOption> &entryOptions = options.entries;
  // The default replaces the image's extension: game.pce gives game.map beside it.
  const fs::path dir =
      dirOption.empty() ? fs::path(imagePath).replace_extension(".map") : fs::path(dirOption);
  MapHints hints;
  if (hints.load(options.hints.empty() ? (dir / "hints.cfg").string() : options.hints,
                 !options.hints.empty()) == 0) {
    return 1;
  }
  // The physical address is the bank times 0x2000 plus the low 13 bits of the logical one: 1f:c123
  // gives 3e123.
  for (const EntryOption &e : entryOptions) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "-e %02x:%04x is for this run only: to keep it, give it in %s as a section [-] "
                  "with physical = %x, logical = %04x, holds = routine",
                  e.bank, e.logical, (dir / "hints.cfg").c_str(),
                  (e.bank << 13) | (e.logical & 0x1FFF), e.logical);
    hints.addSummaryLine(line);
  }
  // This branch returns before checkImage, so the size and header rules there apply to cartridges
  // only. Options that mapDisc has no parameter for end the run with an error.
  if (isDiscImage(imagePath)) {
    const ImportOptions &i = options.imports;
    if (!i.symbolFiles.empty() || !i.codeDataLog.empty() || i.force || !i.picture.empty()) {
      fail("%s is a CD image: -s, --cdl, --force and --svg are taken for cartridge images only",
           imagePath.c_str());
      return 1;
    }
    const TextOptions &t = options.texts;
    if (t.shiftJis || !t.table.empty() || !t.findText.empty()) {
      fail("%s is a CD image: --sjis, -t and --find-text are taken for cartridge images only",
           imagePath.c_str());
      return 1;
    }
    // EntryOption is local to this file, so the entries reach mapDisc as plain pairs, bank first.
    std::vector<std::pair<unsigned, unsigned>> entries;
    for (const EntryOption &e : entryOptions) {
      entries.emplace_back(e.bank, e.logical);
    }
    return mapDisc(imagePath, dirOption, entries, hints);
  }
  uint64_t romBytes = 0;
  if (!checkImage(imagePath, romBytes)) {
    return 1;
  }
  MemoryMap map;
  if (initializeMemoryMap(&map) == 0) {
    return 1;
  }
  // Declared only once the map is initialized, so every return from here on destroys it exactly
  // once. Objects declared later, such as the byte map that holds on to it, are destroyed before
  // it.
  struct MapCloser {
    MemoryMap *map;
    ~MapCloser() { destroyMemoryMap(map); }
  } closer{&map};
  if (loadROM(imagePath.c_str(), &map) == 0) {
    return 1;
  }

  ByteMap bytes(&map, cartridgeOwnPages(&map));
  TraceInput input;
  input.map = &map;
  for (int v = 0; v < 5; ++v) {
    // Each vector is stored low byte first: the bytes 00 E0 give the target 0xE000.
    const uint32_t at = kVectorTable + 2 * static_cast<uint32_t>(v);
    const uint16_t target =
        static_cast<uint16_t>(readByte(&map, at) | (readByte(&map, at + 1) << 8));
    // Every vector but reset's interrupts code that has mapped its banks already.
    input.entries.push_back(EntryPoint{g_VectorNames[v], target, resetRegisters(), v != 4});
  }
  // The five vectors fill 0x1FF6 to 0x1FFF, the last ten bytes of bank 0; they are marked as data
  // before any tracing.
  for (uint32_t at = kVectorTable; at < kVectorTable + 10; ++at) {
    bytes.mark(bytes.canonical(at), ByteKind::Data, ByteSource::Vector);
  }
  for (const EntryOption &e : entryOptions) {
    // A bank that only mirrors another is outside too: the image numbers its banks itself.
    if (bytes.canonical(e.bank << 13) != static_cast<int32_t>(e.bank << 13)) {
      fail("entry %02x:%04x lies outside the image: it has banks 00 to %02x", e.bank, e.logical,
           static_cast<unsigned>(bytes.ownPages().back()));
      return 1;
    }
    Registers regs = resetRegisters();
    // The top three bits of the address choose the window: 1f:c123 puts bank 1F in window 6. The
    // other windows keep their reset banks.
    regs.mpr[e.logical >> 13] = static_cast<int16_t>(e.bank);
    input.entries.push_back(EntryPoint{std::string(), static_cast<uint16_t>(e.logical), regs});
  }

  // The user's marks first: they are the strongest evidence, which the imports' marks keep.
  hints.prepare(bytes, input);
  Imports imports(options.imports);
  if (imports.load(map, romBytes, bytes, input) == 0) {
    return 1;
  }
  ReferenceFinder references(bytes);
  FarTargets far;
  // Both observers see every instruction a path commits: the far targets' and the references'.
  const auto farObserver = farTargetObserver(bytes, far);
  const auto referenceObserver = references.observer();
  // The lambda holds both observers by reference; they stay in this scope until after the trace.
  // The far targets it collects are then read by planLayout.
  input.onInstruction = [&farObserver, &referenceObserver](int32_t own, uint16_t logical,
                                                           const Registers &before) {
    farObserver(own, logical, before);
    referenceObserver(own, logical, before);
  };
  MapTexts texts(options.texts);
  if (!texts.load()) {
    return 1;
  }
  // Follows the assignment of onInstruction, which would replace any function set there earlier.
  texts.observe(input);
  const TraceResult trace = imports.trace(input, bytes);
  hints.traced(trace);
  MapLayout layout = planLayout(bytes, trace, input.externals, &far);
  // Names go into the layout after it is planned and before the references and label files are
  // made from it, the imports' first and the hints' second.
  imports.name(bytes, layout);
  hints.name(bytes, layout);
  const std::vector<Reference> refs = references.finish(trace, layout);
  // One start address per bank, in the order of the layout's banks, for the references file.
  std::vector<uint16_t> listedAt;
  for (const BankFigures &b : layout.banks) {
    listedAt.push_back(b.org);
  }
  for (const std::string &w : trace.warnings) {
    std::fprintf(stderr, "%s: warning: %s: %s\n", g_Program, imagePath.c_str(), w.c_str());
  }
  for (const std::string &w : hints.warnings()) {
    std::fprintf(stderr, "%s: warning: %s\n", g_Program, w.c_str());
  }
  if (layout.idsExhausted) {
    std::fprintf(stderr, "%s: warning: more code sections than ids: generated labels may clash\n",
                 g_Program);
  }

  // The picture first: when it cannot be written, DIR and its files are left as they were.
  if (imports.writePicture(bytes, layout, trace, fs::path(imagePath).filename().string()) == 0) {
    return 1;
  }

  // The error_code overloads report through ec and do not throw. A directory that exists already
  // is no error for create_directories.
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    fail("%s: exists and is not a directory", dir.c_str());
    return 1;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    fail("%s: cannot create the directory: %s", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::vector<ReportedStop> stops;
  describeStops(trace.stops, map, stops);
  const std::string imageName = fs::path(imagePath).filename().string();
  // Each error line is passed as an argument to "%s", so a percent sign in a path is not read as a
  // format.
  if (!writeMapFiles(dir,
                     {{"sections.cfg", sectionsText(layout, imageName)},
                      {"labels.cfg", labelsText(layout)},
                      {"report.txt", reportText(stops, imageName)},
                      {kReferencesFile, referencesText(refs, imageName, listedAt)}},
                     [](const std::string &line) { fail("%s", line.c_str()); })) {
    return 1;
  }
  // A failure here still returns 1, though the four files above are already on disk.
  if (!texts.write(bytes, layout, referrersByTarget(refs), dir,
                   fs::path(imagePath).filename().string(),
                   [](const std::string &line) { fail("%s", line.c_str()); })) {
    return 1;
  }

  SummaryFacts facts;
  facts.image = imagePath;
  facts.imageBytes = romBytes;
  // The limit is 1 MiB, or 128 banks of 8 KiB, counted without the header; an image of exactly
  // that size is not beyond it.
  facts.beyondVisible = romBytes > 0x100000;
  facts.entries = input.entries.size();
  facts.importLines = hints.summaryLines();
  for (std::string &line : imports.summaryLines(bytes)) {
    facts.importLines.push_back(std::move(line));
  }
  facts.reportLine = reportSummaryLine(stops, (dir / "report.txt").string());
  facts.textsLine = texts.summaryLine();
  // lexically_relative compares text only, so both paths are first made absolute and their links
  // resolved. The command changes into DIR first, so with the default directory game.pce is named
  // as ../game.pce.
  const fs::path relative = fs::weakly_canonical(fs::absolute(imagePath))
                                .lexically_relative(fs::weakly_canonical(fs::absolute(dir)));
  facts.nextCommand = "cd " + shellWord(dir.string()) + " && tarvolex -l labels.cfg sections.cfg " +
                      shellWord(relative.string());
  for (const std::string &line : texts.searchLines()) {
    std::printf("%s\n", line.c_str());
  }
  printSummary(stdout, facts, layout, trace);
  // Output is buffered, so a full disk or a closed pipe may show only at this flush; it then
  // becomes the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int mapMain(int argc, char *argv[]) {
  // Set before anything is loaded, so that messages from the shared loaders already take this
  // command's form.
  PrintMsg = printMapMessage;
  CLI::App app{"Finds the code of a PC Engine cartridge image by following it from its interrupt "
               "vectors, or of a CD image from its boot record, and writes the section and label "
               "definitions files that tarvolex reads.",
               g_Program};
  MapOptions options;
  addOptions(app, options);
  app.set_version_flag("--version", std::string(g_Program) + " " + TARVOLEX_VERSION);
  app.formatter(std::make_shared<CompanionFormatter>(
      std::vector<std::string>{std::string(g_Program) + " [options] <image>"}));
  // A value means that the run ends here with that status; an empty result means go on.
  if (const std::optional<int> status = parseCommandLine(app, g_Program, argc, argv)) {
    return *status;
  }
  if (options.texts.shiftJis && !options.texts.table.empty()) {
    refuseCommandLine(app, g_Program, "--sjis excludes --table: the texts are in one encoding");
    return 1;
  }
  for (const std::string &text : options.entryTexts) {
    // The result can be ignored: the validator on -e has already accepted each of these texts with
    // the same function.
    EntryOption e;
    parseEntry(text, e);
    options.entries.push_back(e);
  }
  return run(options);
}

} // namespace tarvolex
