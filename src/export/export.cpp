#include "export.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "disc.h"
#include "exporthints.h"
#include "htmlpages.h"
#include "irq.h"
#include "labels.h"
#include "labelsloader.h"
#include "layout.h"
#include "manifest.h"
#include "memorymap.h"
#include "message.h"
#include "parallel.h"
#include "projectwriter.h"
#include "refnames.h"
#include "rom.h"
#include "section.h"
#include "tablefile.h"
#include "textwriter.h"

// The run reports as the program's entry point, as tarvolex's does.
#define RUN_ERROR(...)                                                                             \
  ::tarvolex::PrintMsg(::tarvolex::MESSAGE_TYPE_ERROR, __FILE__, __LINE__, "main", __VA_ARGS__)
#define RUN_WARNING(...)                                                                           \
  ::tarvolex::PrintMsg(::tarvolex::MESSAGE_TYPE_WARNING, __FILE__, __LINE__, "main", __VA_ARGS__)

namespace tarvolex {

namespace {

// PCEAS builds banks $00-$7F of a card: 1 MiB; with --sf2 (the Street Fighter II mapper) up to
// 1024 banks.
constexpr uint64_t kLargestPlainImage = 0x100000;
constexpr uint64_t kLargestImage = uint64_t{1024} * kPageSize;

struct MemoryMapGuard {
  MemoryMap &map;
  ~MemoryMapGuard() { destroyMemoryMap(&map); }
};

PrintMsgProc forwardMessage = nullptr;

// The definitions file names tarvolex's listing files, which the export does not write: that
// one of them exists is no news here. Every other message goes on as it is.
__attribute__((format(printf, 5, 6))) void withoutListingFileWarnings(
    MessageType type, const char *file, ssize_t line, const char *function, const char *format,
    ...) {
  if (type == MESSAGE_TYPE_WARNING && std::strcmp(function, "validateFilename") == 0) {
    return;
  }
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  forwardMessage(type, file, line, function, "%s", text.c_str());
}

// The references file is read beside the label file, the label pass and the layout of the
// bytes, which need nothing of it. What it reports comes first all the same, as when it is read
// before them, and when it fails, the run stops with its messages alone: every message of that
// time is held back until the reading is over.
struct HeldMessage {
  MessageType type;
  std::string file;
  ssize_t line;
  std::string function;
  std::string text;
};
std::mutex heldMutex;
std::vector<HeldMessage> heldOfReader, heldOfOthers;
thread_local bool readingReferences = false;
PrintMsgProc forwardHeld = nullptr;

__attribute__((format(printf, 5, 6))) void holdMessage(MessageType type, const char *file,
                                                       ssize_t line, const char *function,
                                                       const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  const std::lock_guard<std::mutex> lock(heldMutex);
  (readingReferences ? heldOfReader : heldOfOthers)
      .push_back(HeldMessage{type, file, line, function, std::move(text)});
}

// Reads the references file on a thread of its own, holding the messages back meanwhile
// (or, where no thread can be had, at once). finish() waits for it and reports.
class ReferenceReading {
public:
  ReferenceReading(const std::string &path, const MemoryMap &map, uint32_t banks,
                   ReferenceInput *input) {
    const auto read = [this, &path, &map, banks, input] {
      readingReferences = true;
      try {
        ok_ = readReferenceFile(path, map, banks, input);
      } catch (const std::bad_alloc &) {
        outOfMemory_ = true;
      }
      readingReferences = false;
    };
    forwardHeld = PrintMsg;
    PrintMsg = holdMessage;
    try {
      thread_ = std::thread(read);
    } catch (const std::exception &) {
      PrintMsg = forwardHeld;
      read();
    }
  }
  ReferenceReading(const ReferenceReading &) = delete;
  ReferenceReading &operator=(const ReferenceReading &) = delete;
  ~ReferenceReading() { finish(); }

  /// Whether the file is being read beside the rest (else it has been read already).
  bool beside() const { return thread_.joinable(); }

  /// Waits for the reading and reports what was held back: the reader's messages, then, when
  /// it read the file, the others in their order. False when it did not.
  bool finish() {
    if (thread_.joinable()) {
      thread_.join();
      PrintMsg = forwardHeld;
      for (const HeldMessage &m : heldOfReader) {
        PrintMsg(m.type, m.file.c_str(), m.line, m.function.c_str(), "%s", m.text.c_str());
      }
      if (ok_ && !outOfMemory_) {
        for (const HeldMessage &m : heldOfOthers) {
          PrintMsg(m.type, m.file.c_str(), m.line, m.function.c_str(), "%s", m.text.c_str());
        }
      }
      heldOfReader.clear();
      heldOfOthers.clear();
    }
    if (outOfMemory_) {
      outOfMemory_ = false;
      ok_ = false;
      TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    }
    return ok_;
  }

private:
  std::thread thread_;
  bool ok_ = false;
  bool outOfMemory_ = false;
};

// The texts of strings.txt beside the section definitions, when it is there, placed in the
// layout. False after reporting a file that cannot be read.
bool readTexts(const ExportOptions &options, const std::vector<Section> &sections,
               ExportLayout &layout, TextTable &table, ExportTexts &texts) {
  if (!options.table.empty()) {
    const std::string error = readTableFile(options.table, table);
    if (!error.empty()) {
      RUN_ERROR("%s", error.c_str());
      return false;
    }
    texts.encoding = TextEncoding{TextEncodingKind::Table, &table};
  }
  if (!options.cfg) {
    return true;
  }
  const std::string &cfg = *options.cfg;
  const size_t slash = cfg.rfind('/');
  const std::string path =
      (slash == std::string::npos ? std::string() : cfg.substr(0, slash + 1)) + "strings.txt";
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return true; // no texts: every byte as the definitions say
  }
  std::string content;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    RUN_ERROR("Failed to read %s : %s", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<TextSpan> spans;
  TextEncodingKind kind = TextEncodingKind::Ascii;
  const std::string error = parseStringsFile(content, path, spans, kind);
  if (!error.empty()) {
    RUN_ERROR("%s", error.c_str());
    return false;
  }
  if (kind == TextEncodingKind::Table && options.table.empty()) {
    TARVOLEX_WARNING("The texts of %s are in a table's codes: without -t they are written as bytes",
                     path.c_str());
    return true;
  }
  if (options.table.empty()) {
    texts.encoding = TextEncoding{kind, nullptr};
  }
  placeTexts(spans, sections, &layout, &texts);
  return true;
}

// A path as a POSIX shell reads it.
std::string shellQuoted(const std::string &text) {
  bool plain = !text.empty();
  for (const char c : text) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                      std::strchr("/._-+,:@%", c) != nullptr);
  }
  if (plain) {
    return text;
  }
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::string fileName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size of the image's ROM data, as loadROM read it.
uint64_t romDataSize(const char *path, bool *header) {
  struct stat info {};
  if (stat(path, &info) != 0) {
    *header = false;
    return 0;
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  *header = (size & 0x200) != 0;
  return *header ? size - 512 : size;
}

// A file of the project: its name and how its text is made (from the layout alone, so that
// files are made side by side). The pages show the source files among them.
struct ProjectFile {
  std::string name;
  int32_t bank = -1;   ///< the bank a bank file holds
  bool source = false; ///< assembler source, which the pages show
  std::function<void(std::string &)> make;
};

// Every file of the project, in the order banks, bin_data files, equates.asm, README.txt,
// main.asm.
std::vector<ProjectFile> projectFiles(const ProjectInput &input) {
  std::vector<ProjectFile> files;
  for (uint32_t bank = 0; bank < input.layout->banks; ++bank) {
    files.push_back({bankFileName(bank), static_cast<int32_t>(bank), true,
                     [&input, bank](std::string &text) { writeBankText(input, bank, text); }});
  }
  for (size_t si = 0; si < input.sections->size(); ++si) {
    if (!input.binFiles[si].empty()) {
      files.push_back({input.binFiles[si], -1, false, [&input, si](std::string &text) {
                         writeBinBytes(input, (*input.sections)[si], text);
                       }});
    }
  }
  files.push_back(
      {"equates.asm", -1, true, [&input](std::string &text) { writeEquatesText(input, text); }});
  files.push_back(
      {"README.txt", -1, false, [&input](std::string &text) { writeReadmeText(input, text); }});
  files.push_back(
      {"main.asm", -1, true, [&input](std::string &text) { writeMainText(input, text); }});
  return files;
}

// Every file of the project, made and written by a few threads side by side. A failure is
// reported for the first file in the order of projectFiles. Last the manifest of them all.
bool writeFiles(ProjectFolder &folder, const std::vector<ProjectFile> &files) {
  for (const ProjectFile &file : files) {
    folder.expect(file.name);
  }
  struct Result {
    int error = 0;
    bool opening = false;
  };
  std::vector<Result> results(files.size());
  std::vector<FileSum> sums(files.size());
  std::atomic<bool> failed{false};
  runInParallel(static_cast<unsigned>(files.size()), [&](unsigned f) {
    if (failed) {
      return;
    }
    thread_local std::string text; // one buffer per thread, kept from file to file
    files[f].make(text);
    sums[f] = FileSum{files[f].name, crc32(text), text.size()};
    Result &r = results[f];
    r.error = folder.write(files[f].name, text, &r.opening);
    if (r.error != 0) {
      failed = true;
    }
  });
  for (size_t f = 0; f < files.size(); ++f) {
    if (results[f].error != 0) {
      folder.report(files[f].name, results[f].error, results[f].opening);
      return false;
    }
  }
  return folder.add(kManifestName, manifestText(sums));
}

// What a user changed in the project folder is kept: refused, naming the files, unless
// --force.
bool keepEdits(const ExportOptions &options, const std::vector<std::string> &names) {
  const std::vector<std::string> changed = changedFiles(options.dir, names);
  if (changed.empty() || options.force) {
    return true;
  }
  std::string list;
  for (const std::string &name : changed) {
    list += (list.empty() ? "" : ", ") + name;
  }
  TARVOLEX_ERROR("%s holds files changed since tarvolex-export wrote them, which it would "
                 "replace: %s (--force replaces them)",
                 options.dir.c_str(), list.c_str());
  return false;
}

bool writeProject(const ExportOptions &options, const ProjectInput &input) {
  try {
    const std::vector<ProjectFile> files = projectFiles(input);
    std::vector<std::string> names;
    for (const ProjectFile &file : files) {
      names.push_back(file.name);
    }
    if (!keepEdits(options, names)) {
      return false;
    }
    ProjectFolder folder;
    if (!folder.open(options.dir) || !writeFiles(folder, files)) {
      return false;
    }
    return folder.commit();
  } catch (const std::bad_alloc &) {
    TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return false;
  }
}

// The source files of the project as pages, the picture coloured by what the layout made of
// each byte.
bool writePages(const std::string &dir, const ProjectInput &input) {
  const ExportLayout &layout = *input.layout;
  PagesInput pages;
  pages.imageName = input.imageName;
  std::vector<MapByte> kinds;
  std::vector<PageFile> files;
  PagesFigures figures;
  try {
    std::vector<ProjectFile> sources = projectFiles(input);
    std::erase_if(sources, [](const ProjectFile &file) { return !file.source; });
    pages.files.resize(sources.size());
    runInParallel(static_cast<unsigned>(sources.size()), [&](unsigned f) {
      SourceFile &file = pages.files[f];
      file.name = sources[f].name;
      file.bank = sources[f].bank;
      if (file.bank >= 0) {
        file.bytes = romBankBytes(*input.map, static_cast<uint32_t>(file.bank));
      }
      sources[f].make(file.text);
    });
    for (uint32_t bank = 0; bank < layout.banks; ++bank) {
      const PageEntry &page = input.map->page[layout.bankPage[bank]];
      const bool shown = page.block == MEMORY_ROM && page.offset == bank * kPageSize;
      pages.bankPages.push_back(shown ? layout.bankPage[bank] : UINT32_MAX);
    }
    kinds.assign(size_t{layout.banks} * kPageSize, MapByte::Unknown);
    for (size_t pos = 0; pos < kinds.size(); ++pos) {
      if (layout.kind[pos] != ByteKind::Data) {
        kinds[pos] = MapByte::Code;
      } else if (layout.ownerOf(pos) != kNoSection) {
        kinds[pos] = MapByte::Data;
      }
    }
    for (uint32_t bank = 0; bank < layout.banks; ++bank) {
      markFillerRuns(std::span<MapByte>(kinds).subspan(size_t{bank} * kPageSize, kPageSize),
                     romBankBytes(*input.map, bank));
    }
    pages.bytes = kinds;
    files = renderPages(pages, &figures);
  } catch (const std::bad_alloc &) {
    TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return false;
  }
  if (!writePagesFolder(dir, files)) {
    return false;
  }
  uint64_t bytes = 0;
  for (const PageFile &file : files) {
    bytes += file.content.size();
  }
  std::printf("%s: %llu banks as pages into %s\n", input.imageName.c_str(),
              static_cast<unsigned long long>(layout.banks), dir.c_str());
  std::printf("  %-28s %10llu\n", "routines", static_cast<unsigned long long>(figures.routines));
  std::printf("  %-28s %10llu\n", "names", static_cast<unsigned long long>(figures.names));
  std::printf("  %-28s %10llu\n", "RAM and hardware addresses",
              static_cast<unsigned long long>(figures.ramAddresses));
  std::printf("  %-28s %10llu\n", "texts", static_cast<unsigned long long>(figures.texts));
  std::printf("  %-28s %10llu\n", "files", static_cast<unsigned long long>(files.size()));
  std::printf("  %-28s %10llu\n", "bytes", static_cast<unsigned long long>(bytes));
  std::printf("open %s/index.html\n", shellQuoted(dir).c_str());
  return true;
}

void printSummary(const ExportOptions &options, const ProjectInput &input) {
  const ExportLayout &layout = *input.layout;
  uint64_t asBytes = 0;
  for (const uint64_t n : layout.asBytes) {
    asBytes += n;
  }
  uint64_t placed = 0;
  uint64_t equates = 0;
  for (const LabelUse &use : layout.labels) {
    placed += use.placed ? 1 : 0;
    equates += use.equate ? 1 : 0;
  }
  const uint64_t total = uint64_t{layout.banks} * kPageSize;
  std::printf("%s: %llu banks into %s\n", input.imageName.c_str(),
              static_cast<unsigned long long>(layout.banks), options.dir.c_str());
  std::printf("  %-28s %10llu\n", "instruction lines",
              static_cast<unsigned long long>(layout.instructions));
  std::printf("  %-28s %10llu\n", "instructions written as .db",
              static_cast<unsigned long long>(asBytes));
  std::printf("  %-28s %10llu\n", "targets written as numbers",
              static_cast<unsigned long long>(layout.numberTargets));
  std::printf("  %-28s %10llu\n", "label lines", static_cast<unsigned long long>(placed));
  std::printf("  %-28s %10llu\n", "equates", static_cast<unsigned long long>(equates));
  std::printf("  %-28s %10llu\n", "pinned places",
              static_cast<unsigned long long>(layout.pins.size()));
  std::printf("  %-28s %10llu\n", "bytes of room",
              static_cast<unsigned long long>(layout.roomBytes));
  if (input.texts != nullptr && !input.texts->texts.empty()) {
    std::printf("  %-28s %10llu\n", "texts written as text",
                static_cast<unsigned long long>(input.texts->texts.size()));
  }
  std::printf("  %-28s %10llu\n", "bytes of sections",
              static_cast<unsigned long long>(layout.sectionBytes));
  std::printf("  %-28s %10llu\n", "bytes of no section",
              static_cast<unsigned long long>(total - layout.sectionBytes));
  std::printf("  %-28s %10llu\n", "bytes in all", static_cast<unsigned long long>(total));

  if (!layout.outside.empty()) {
    std::printf("  %llu section(s) with no bytes of their own: see README.txt\n",
                static_cast<unsigned long long>(layout.outside.size()));
  }
  if (builtBanks(input) != layout.banks) {
    std::printf("  main.pce will hold %llu bytes: PCEAS pads a card built with --sf2, see "
                "README.txt\n",
                static_cast<unsigned long long>(uint64_t{builtBanks(input)} * kPageSize));
  }
  std::printf("cd %s && %s\n", shellQuoted(options.dir).c_str(), buildCommand(input));
}

} // namespace

int runExport(const ExportOptions &options) {
  if (isDiscImage(options.image)) {
    RUN_ERROR("%s is a CD image: tarvolex-export writes projects of cartridge images only "
              "(tarvolex-map and tarvolex -c take CD images)",
              options.image.c_str());
    return 1;
  }
  std::vector<Section> sections;
  if (options.extractIRQ) {
    sections.resize(kIRQCount);
  }
  if (options.cfg) {
    forwardMessage = PrintMsg;
    PrintMsg = withoutListingFileWarnings;
    const int read = readSectionsFromCFG(options.cfg->c_str(), sections);
    PrintMsg = forwardMessage;
    if (read != 0) {
      RUN_ERROR("Unable to read %s", options.cfg->c_str());
      return 1;
    }
  }

  MemoryMap map;
  if (!initializeMemoryMap(&map)) {
    return 1;
  }
  MemoryMapGuard mapGuard{map};
  if (!loadROM(options.image.c_str(), &map)) {
    return 1;
  }
  if (map.memory[MEMORY_ROM].length > kLargestImage) {
    RUN_ERROR("%s holds more than 8 MiB: PCEAS builds cards of up to 1024 banks (--sf2)",
              options.image.c_str());
    return 1;
  }
  ReferenceInput references;
  std::optional<ReferenceReading> reading;
  if (options.references) {
    reading.emplace(*options.references, map,
                    static_cast<uint32_t>((map.memory[MEMORY_ROM].length + kPageSize - 1) /
                                          kPageSize),
                    &references);
    if (!reading->beside() && !reading->finish()) {
      return 1;
    }
  }
  if (options.extractIRQ && !getIRQSections(&map, sections)) {
    RUN_ERROR("An error occured while reading irq vector offsets");
    return 1;
  }

  std::unique_ptr<LabelRepository> labels = createLabelRepository();
  if (!labels) {
    RUN_ERROR("Failed to create the label repository: %s", std::strerror(ENOMEM));
    return 1;
  }
  ExportHints hints;
  if (!loadExportHints(options, &hints)) {
    return 1;
  }
  // The label file's labels go first, as in the listing, unless there are hints: their names
  // come before them and win at their addresses.
  std::unique_ptr<LabelRepository> fileLabels;
  if (options.labels) {
    fileLabels = hints.path.empty() ? nullptr : createLabelRepository();
    LabelRepository *into = fileLabels ? fileLabels.get() : labels.get();
    errno = 0;
    if (!loadLabels(options.labels->c_str(), into)) {
      RUN_ERROR("An error occured while loading labels from %s : %s", options.labels->c_str(),
                     errno != 0 ? std::strerror(errno) : "invalid label file");
      return 1;
    }
  }
  if (!hints.path.empty() && !addHintNamesFirst(hints, map, fileLabels.get(), labels.get())) {
    return 1;
  }
  std::vector<std::string> notPlaced;
  const std::vector<std::pair<uint32_t, std::string>> comments =
      placeComments(hints, map, &notPlaced);
  for (const std::string &line : notPlaced) {
    RUN_WARNING("%s", line.c_str());
  }
  // The same labels in the same order as the listing: the file's, the section names, then
  // each code section's targets.
  for (const Section &section : sections) {
    if (addLabel(labels.get(), section.name.c_str(), section.org,
                 sectionPhysicalAddress(section.bank, section.org)) == 0) {
      RUN_ERROR("Failed to add section name (%s) to labels", section.name.c_str());
      return 1;
    }
  }
  const uint64_t namedLabels = labels->count;
  // As tarvolex does: room for the labels of the label pass at once, at most one per two bytes
  // of code.
  uint64_t codeBytes = 0;
  for (const Section &section : sections) {
    if (section.type == code && section.size > 0) {
      codeBytes += static_cast<uint64_t>(section.size);
    }
  }
  reserveLabels(labels.get(), std::min<uint64_t>(codeBytes, kPhysicalSpaceSize) / 2 + sections.size());
  for (Section &section : sections) {
    if (static_cast<uint64_t>(sectionPhysicalAddress(section.bank, section.org)) +
            static_cast<uint64_t>(section.size) >
        kPhysicalSpaceSize) {
      RUN_ERROR("Section %s runs past the end of the physical address space",
                section.name.c_str());
      return 1;
    }
    if (section.type == code && section.size == 0 && !measureCodeSection(map, section)) {
      return 1;
    }
  }

  // The label pass (and what naming needs of the labels alone) and the layout of the image's
  // bytes need nothing of each other: the pass runs beside the first part of the layout, which
  // the rest waits for.
  ExportLayout layout;
  LabelIndex index;
  bool labelled = true;
  const auto labelPass = [&] {
    try {
      for (Section &section : sections) {
        if (section.type == code && !labelCodeSection(map, labels.get(), section)) {
          labelled = false;
          return;
        }
      }
      indexLabels(*labels, &index);
    } catch (const std::exception &) {
      RUN_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
      labelled = false;
    }
  };
  std::thread labeller;
  try {
    labeller = std::thread(labelPass);
  } catch (const std::exception &) {
    labelPass();
  }
  const bool laidOut = layOutBytes(map, sections, &layout);
  if (labeller.joinable()) {
    labeller.join();
  }
  if (reading && !reading->finish()) {
    return 1;
  }
  if (!labelled || !laidOut) {
    return 1;
  }
  ReferencePlan plan;
  if (!references.refs.empty()) {
    layout.referenceLabels = labels->count;
    if (!placeReferences(map, sections, layout, references, labels.get(), &plan)) {
      return 1;
    }
    try {
      indexLabels(*labels, &index); // for the labels the references added too
    } catch (const std::exception &) {
      RUN_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
      return 1;
    }
    resolveReferenceLabels(*labels, index, layout, references, &plan);
  }
  // What naming the references needs of the bytes alone is made beside the naming of the
  // labels, which writes nothing it reads; the rest beside the planning of the room, which
  // reads nothing the naming writes (the symbols, the names) and writes nothing it reads (the
  // pins and the rooms).
  ReferenceNames names;
  ReferenceKeys keys;
  bool refsNamed = true;
  const auto prepareRefs = [&] {
    try {
      prepareReferenceNames(map, references, plan, layout, &names, &keys);
      // What is written as a name moves with it: no pin for its number.
      layout.referenced.reserve(references.refs.size());
      for (const Reference &r : references.refs) {
        layout.referenced.push_back(r.at);
      }
    } catch (const std::bad_alloc &) {
      refsNamed = false;
    }
  };
  std::thread preparer;
  if (!references.refs.empty()) {
    try {
      preparer = std::thread(prepareRefs);
    } catch (const std::exception &) {
      prepareRefs();
    }
  }
  const bool labelsNamed = nameInLayout(map, *labels, namedLabels, &index, &layout, plan.used);
  if (preparer.joinable()) {
    preparer.join();
  }
  if (!labelsNamed) {
    return 1;
  }
  if (!refsNamed) {
    RUN_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return 1;
  }
  const auto nameRefs = [&] {
    try {
      nameReferences(*labels, keys, &layout, &names);
    } catch (const std::bad_alloc &) {
      refsNamed = false;
    }
  };
  std::thread namer;
  if (!references.refs.empty()) {
    try {
      namer = std::thread(nameRefs);
    } catch (const std::exception &) {
      nameRefs();
    }
  }
  // Places referred to by a number that the export is told of; what its own operands refer
  // to by number it finds itself.
  const std::vector<int32_t> numbered;
  const bool planned = planRoom(map, sections, numbered, &layout);
  if (namer.joinable()) {
    namer.join();
  }
  if (!refsNamed) {
    RUN_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return 1;
  }
  if (!planned) {
    return 1;
  }
  TextTable table;
  ExportTexts texts;
  if (!readTexts(options, sections, layout, table, texts)) {
    return 1;
  }
  ProjectInput input;
  input.texts = &texts;
  input.map = &map;
  input.sections = &sections;
  input.labels = labels.get();
  input.layout = &layout;
  input.references = references.refs.empty() ? nullptr : &names;
  input.comments = &comments;
  const std::vector<DataKindRange> dataKinds = placeDataKinds(hints, map);
  input.dataKinds = &dataKinds;
  input.imageName = fileName(options.image);
  input.imageBytes = romDataSize(options.image.c_str(), &input.header);
  input.sf2 = map.memory[MEMORY_ROM].length > kLargestPlainImage;
  nameBinFiles(sections, layout, &input.binFiles);
  if (options.html) {
    return writePages(*options.html, input) ? 0 : 1;
  }
  if (!writeProject(options, input)) {
    return 1;
  }
  printSummary(options, input);
  return 0;
}

int exportMain(int argc, char *argv[]) {
  std::atexit([] { PrintMsgClose(); });
  PrintMsgOpenFile(nullptr);
  ExportOptions options;
  const int accepted = parseExportOptions(argc, argv, &options);
  if (accepted <= 0) {
    return accepted == 0 ? 0 : 1;
  }
  return runExport(options);
}

} // namespace tarvolex
