#include "tarvolex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cd.h"
#include "dataoutput.h"
#include "irq.h"
#include "jumplabels.h"
#include "labelsloader.h"
#include "listing.h"
#include "memorymap.h"
#include "message.h"
#include "rom.h"
#include "section.h"

// The run sequence reports as the program's entry point.
#define RUN_ERROR(...)                                                                             \
  ::tarvolex::PrintMsg(::tarvolex::MESSAGE_TYPE_ERROR, __FILE__, __LINE__, "main", __VA_ARGS__)

namespace tarvolex {

namespace {

// Releases the memory map however the run ends.
struct MemoryMapGuard {
  MemoryMap &map;
  ~MemoryMapGuard() { destroyMemoryMap(&map); }
};

// Releases the label repository however the run ends.
struct ProcessorGuard {
  SectionProcessor &processor;
  ~ProcessorGuard() { deleteSectionProcessor(&processor); }
};

// Output files kept open from the moment they are emptied until their section is written, which
// spares opening and closing each a second time: at most a quarter of the file descriptors the
// process may have, so that other files can still be opened, and at most 256.
size_t filesToKeep(size_t sections) {
  rlimit limit{};
  const uint64_t descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
  return static_cast<size_t>(std::min<uint64_t>({sections, descriptors / 4, 256}));
}

// Opens `filename` emptied, for writing its section: what fopen's "wb" and then its "ab" do.
// Nearly every name is of a file the run creates: made new in this very call ("x"), the file
// has only this stream, at its start. Otherwise the stream appends, as another section may have
// written first; and the file may be the ROM image, which is shown straight from its file (see
// viewFile): its bytes are then copied first, as emptying the file would take them away.
File openEmptied(const char *filename, MemoryMap &map) {
  if (File made(std::fopen(filename, "wbx")); made || errno != EEXIST) {
    return made;
  }
  struct stat info {};
  if (stat(filename, &info) == 0 &&
      viewsFile(&map, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)) &&
      !copyViews(&map)) {
    errno = ENOMEM;
    return File();
  }
  const int fd = open(filename, O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0666);
  if (fd < 0) {
    return File();
  }
  FILE *stream = fdopen(fd, "ab");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return File(stream);
}

bool closeChecked(File &file, const char *name) {
  if (const int error = closeOutputFile(file); error != 0) {
    RUN_ERROR("Failed to write %s : %s", name, std::strerror(error));
    return false;
  }
  return true;
}

// Writes one section into its file, `opened` for appending or else opened here. False when the
// run must fail.
bool writeSection(const CommandLineOptions &options, MemoryMap &map, SectionProcessor &processor,
                  Section &section, size_t index, File opened) {
  const char *filename = section.filename->c_str();
  // The stream's own buffer takes only what follows the listing's last large piece: one given
  // to it spares the C library asking the system for the file's block size. Made before the
  // stream, it outlives it.
  char tail[BUFSIZ];
  File file = opened ? std::move(opened) : File(std::fopen(filename, "ab"));
  if (!file) {
    RUN_ERROR("Can't open %s : %s", filename, std::strerror(errno));
    return false;
  }
  std::setvbuf(file.get(), tail, _IOFBF, sizeof(tail));
  // Bytes past the 2 MiB physical space do not exist: such a size is a mistake, and writing
  // it would take gigabytes of output and labels.
  if (static_cast<uint64_t>(sectionPhysicalAddress(section.bank, section.org)) +
          static_cast<uint64_t>(section.size) >
      kPhysicalSpaceSize) {
    RUN_ERROR("Section %s runs past the end of the physical address space",
              section.name.c_str());
    return false;
  }
  if (options.cdrom &&
      !loadCD(options.romFilename, static_cast<int32_t>(section.offset),
              static_cast<uint64_t>(section.size), section.bank, section.org, &map)) {
    RUN_ERROR("Failed to load CD data (section %d)", static_cast<int>(index));
    return false;
  }
  resetSectionProcessor(&map, file.get(), &section, &processor);
  setHeader(&processor);
  if (section.type != code) {
    processDataSection(&processor);
  } else {
    if (!extractLabels(&processor)) {
      writeHeader(&processor);
      return false;
    }
    // With -i up to the first return, wherever it lies, but never past the mapped memory;
    // otherwise up to the section's size.
    if (!processCode(&processor, options.extractIRQ)) {
      RUN_ERROR("No RTS or RTI found in section %s before the end of mapped memory",
                section.name.c_str());
      return false;
    }
  }
  std::fputc('\n', file.get());
  return closeChecked(file, filename);
}

// Where a file name leads, to tell whether two names are one file: the file itself when it
// exists; otherwise the entry of that name that opening it would make in its directory.
struct FileKey {
  bool known = false; ///< false when neither the file nor its directory can be looked at
  bool exists = false;
  dev_t device = 0; ///< of the file, or else of its directory
  ino_t inode = 0;
  std::string_view entry; ///< the last part of the name when the file does not exist
};

std::string_view lastPart(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

FileKey fileKey(const char *name) {
  FileKey key;
  struct stat info {};
  if (stat(name, &info) == 0) {
    key = {true, true, info.st_dev, info.st_ino, {}};
    return key;
  }
  // Any other failure makes opening the file fail too, and that reports it.
  if (errno != ENOENT) {
    return key;
  }
  key.entry = lastPart(name);
  const auto directoryLength = static_cast<size_t>(key.entry.data() - name);
  const std::string directory =
      directoryLength == 0 ? "."
                           : std::string(name, directoryLength == 1 ? 1 : directoryLength - 1);
  if (!key.entry.empty() && stat(directory.c_str(), &info) == 0) {
    key.known = true;
    key.device = info.st_dev;
    key.inode = info.st_ino;
  }
  return key;
}

// Whether `name` leads to the file of `target`: by name, ./name, a symbolic or a hard link.
bool leadsTo(const char *name, const FileKey &target) {
  if (!target.known || (!target.exists && lastPart(name) != target.entry)) {
    return false;
  }
  const FileKey key = fileKey(name);
  return key.known && key.exists == target.exists && key.device == target.device &&
         key.inode == target.inode && key.entry == target.entry;
}

// The main file is written last and emptied first: over a section's file it would replace the
// section's listing. Checked before any file is emptied, so that a refused run changes none.
bool mainFileIsNoSectionFile(const CommandLineOptions &options,
                             const std::vector<Section> &sections) {
  const FileKey mainFile = fileKey(options.mainFilename);
  for (const Section &section : sections) {
    if (leadsTo(section.filename->c_str(), mainFile)) {
      RUN_ERROR("Section %s would be written to %s, which is the main file %s",
                section.name.c_str(), section.filename->c_str(), options.mainFilename);
      return false;
    }
  }
  return true;
}

bool writeMainFile(const CommandLineOptions &options, const std::vector<Section> &sections) {
  File file(std::fopen(options.mainFilename, "w"));
  if (!file) {
    RUN_ERROR("Unable to open %s : %s", options.mainFilename, std::strerror(errno));
    return false;
  }
  if (options.extractIRQ) {
    std::fputs("\n\t.data\n\t.bank 0\n\t.org $FFF6\n", file.get());
    for (int i = 0; i < kIRQCount; ++i) {
      std::fprintf(file.get(), "\t.dw $%04x\n", sections[i].org);
    }
  }
  return closeChecked(file, options.mainFilename);
}

} // namespace

void exit_callback() { PrintMsgClose(); }

int runSequence(const CommandLineOptions &options) {
  std::vector<Section> sections;
  if (options.extractIRQ) {
    try {
      sections.resize(kIRQCount);
    } catch (const std::exception &) {
      RUN_ERROR("Failed to allocate memory: %s", std::strerror(ENOMEM));
      return 1;
    }
  }

  if (options.cfgFilename != nullptr && readSectionsFromCFG(options.cfgFilename, sections) != 0) {
    RUN_ERROR("Unable to read %s", options.cfgFilename);
    return 1;
  }

  MemoryMap map;
  if (!initializeMemoryMap(&map)) {
    return 1;
  }
  MemoryMapGuard mapGuard{map};

  if (options.cdrom ? !addCDRAMMemoryMap(&map) : !loadROM(options.romFilename, &map)) {
    return 1;
  }

  if (options.extractIRQ && !getIRQSections(&map, sections)) {
    RUN_ERROR("An error occured while reading irq vector offsets");
    return 1;
  }

  SectionProcessor processor;
  if (!initializeSectionProcessor(&processor)) {
    RUN_ERROR("Failed to create the label repository: %s", std::strerror(ENOMEM));
    return 1;
  }
  ProcessorGuard processorGuard{processor};

  if (options.labelsFilename != nullptr) {
    // Only an error of the load itself may show, not one left over from earlier stages.
    errno = 0;
    if (!loadLabels(options.labelsFilename, processor.labels.get())) {
      RUN_ERROR("An error occured while loading labels from %s : %s", options.labelsFilename,
                errno != 0 ? std::strerror(errno) : "invalid label file");
      return 1;
    }
  }

  if (!mainFileIsNoSectionFile(options, sections)) {
    return 1;
  }

  // Every file is emptied before any is appended to, so sections may share a file: each section
  // has a stream of its own, and those of a file's later sections append (see openEmptied).
  std::vector<File> kept;
  try {
    kept.reserve(filesToKeep(sections.size()));
  } catch (const std::exception &) {
    // Every file is opened again for its section instead.
  }
  for (const Section &section : sections) {
    const char *filename = section.filename->c_str();
    File file = openEmptied(filename, map);
    if (!file) {
      RUN_ERROR("Can't open %s : %s", filename, std::strerror(errno));
      return 1;
    }
    if (kept.size() < kept.capacity()) {
      kept.push_back(std::move(file));
    } else if (!closeChecked(file, filename)) {
      return 1;
    }
  }

  for (const Section &section : sections) {
    if (addLabel(processor.labels.get(), section.name.c_str(), section.org,
                 sectionPhysicalAddress(section.bank, section.org)) == 0) {
      RUN_ERROR("Failed to add section name (%s) to labels", section.name.c_str());
      return 1;
    }
  }

  // The label pass adds at most one label per two bytes of code (a branch or jump takes at
  // least two): room for them all at once saves moving the label tables as they grow.
  uint64_t codeBytes = 0;
  for (const Section &section : sections) {
    if (section.type == code && section.size > 0) {
      codeBytes += static_cast<uint64_t>(section.size);
    }
  }
  reserveLabels(processor.labels.get(),
                std::min<uint64_t>(codeBytes, kPhysicalSpaceSize) / 2 + sections.size());

  for (size_t i = 0; i < sections.size(); ++i) {
    if (!writeSection(options, map, processor, sections[i], i,
                      i < kept.size() ? std::move(kept[i]) : File())) {
      return 1;
    }
  }

  return writeMainFile(options, sections) ? 0 : 1;
}

int tarvolexMain(int argc, char *argv[]) {
  // The progress on standard output, megabytes for a large image, goes to a file in blocks of
  // 64 KiB rather than the 4 KiB the C library picks: the system writes it at about a third of
  // the cost. A terminal keeps its line buffering. Messages flush it first (see message.cpp).
  if (isatty(STDOUT_FILENO) == 0) {
    static char buffer[1 << 16]; // the C library would ignore the size without a buffer
    std::setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
  }
  std::atexit(exit_callback);
  PrintMsgOpenFile(nullptr);
  CommandLineOptions options;
  const int accepted = getCommandLineOptions(argc, argv, &options);
  if (accepted <= 0) {
    usage();
    return accepted == 0 ? 0 : 1;
  }
  return runSequence(options);
}

} // namespace tarvolex
