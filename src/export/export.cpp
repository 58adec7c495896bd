#include "export.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <string>
#include <vector>

#include "disc.h"
#include "exporthints.h"
#include "irq.h"
#include "labels.h"
#include "labelsloader.h"
#include "layout.h"
#include "manifest.h"
#include "memorymap.h"
#include "message.h"
#include "parallel.h"
#include "projectwriter.h"
#include "rom.h"
#include "section.h"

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

// The files of the project, in the order their failures are reported: banks, bin_data files,
// equates.asm, README.txt, main.asm; `binSections` gets each bin_data file's section.
std::vector<std::string> projectFiles(const ProjectInput &input,
                                      std::vector<size_t> *binSections) {
  std::vector<std::string> names;
  for (uint32_t bank = 0; bank < input.layout->banks; ++bank) {
    names.push_back(bankFileName(bank));
  }
  for (size_t si = 0; si < input.sections->size(); ++si) {
    if (!input.binFiles[si].empty()) {
      names.push_back(input.binFiles[si]);
      binSections->push_back(si);
    }
  }
  names.insert(names.end(), {"equates.asm", "README.txt", "main.asm"});
  return names;
}

// Every file of the project, made and written by a few threads side by side: each file's
// text depends on the layout alone. A failure is reported for the first file in the order
// banks, bin_data files, equates.asm, README.txt, main.asm. Last the manifest of them all.
bool writeFiles(ProjectFolder &folder, const ProjectInput &input,
                const std::vector<std::string> &names, const std::vector<size_t> &binSections) {
  const uint32_t banks = input.layout->banks;
  const size_t equates = names.size() - 3;
  for (const std::string &name : names) {
    folder.expect(name);
  }
  struct Result {
    int error = 0;
    bool opening = false;
  };
  std::vector<Result> results(names.size());
  std::vector<FileSum> sums(names.size());
  std::atomic<bool> failed{false};
  runInParallel(static_cast<unsigned>(names.size()), [&](unsigned file) {
    if (failed) {
      return;
    }
    thread_local std::string text; // one buffer per thread, kept from file to file
    if (file < banks) {
      writeBankText(input, file, text);
    } else if (file < equates) {
      writeBinBytes(input, (*input.sections)[binSections[file - banks]], text);
    } else if (file == equates) {
      writeEquatesText(input, text);
    } else if (file == equates + 1) {
      writeReadmeText(input, text);
    } else {
      writeMainText(input, text);
    }
    sums[file] = FileSum{names[file], crc32(text), text.size()};
    Result &r = results[file];
    r.error = folder.write(names[file], text, &r.opening);
    if (r.error != 0) {
      failed = true;
    }
  });
  for (size_t file = 0; file < names.size(); ++file) {
    if (results[file].error != 0) {
      folder.report(names[file], results[file].error, results[file].opening);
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
    std::vector<size_t> binSections;
    const std::vector<std::string> names = projectFiles(input, &binSections);
    if (!keepEdits(options, names)) {
      return false;
    }
    ProjectFolder folder;
    if (!folder.open(options.dir) || !writeFiles(folder, input, names, binSections)) {
      return false;
    }
    return folder.commit();
  } catch (const std::bad_alloc &) {
    TARVOLEX_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
    return false;
  }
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
  if (!labelled || !laidOut) {
    return 1;
  }
  if (!nameInLayout(map, *labels, namedLabels, &index, &layout)) {
    return 1;
  }
  // Places referred to by a number that the export is told of; what its own operands refer
  // to by number it finds itself.
  const std::vector<int32_t> numbered;
  if (!planRoom(map, sections, numbered, &layout)) {
    return 1;
  }
  ProjectInput input;
  input.map = &map;
  input.sections = &sections;
  input.labels = labels.get();
  input.layout = &layout;
  input.comments = &comments;
  const std::vector<DataKindRange> dataKinds = placeDataKinds(hints, map);
  input.dataKinds = &dataKinds;
  input.imageName = fileName(options.image);
  input.imageBytes = romDataSize(options.image.c_str(), &input.header);
  input.sf2 = map.memory[MEMORY_ROM].length > kLargestPlainImage;
  nameBinFiles(sections, layout, &input.binFiles);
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
