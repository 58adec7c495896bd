// Fuzz target of whole runs: the command line, the definitions file, the label file, the image
// and every output file, in a private directory (created at start, emptied before each run).
//
// Input layout:
//   byte 0, the run:
//     bit 0     CD image (-c)
//     bit 1     interrupt detection (-i)
//     bit 2     a label file (-l labels.cfg)
//     bit 3     the main file is the first section's file (-o)
//     bits 4-5  number of sections - 1
//     bit 6     no definitions file (taken only with -i in ROM mode, where it may be left out)
//     bit 7     the image starts with a 512-byte header of zeros
//   byte 1, the image: bits 0-2 select its length: 0 = the rest of the input as it is, else
//     8, 16, 40, 256, 384, 512 or 1032 KiB filled with byte 2, with the rest of the input from
//     its 11th byte on at the start and its first 10 bytes as the vectors at $FFF6
//   byte 2, the filler
//   byte 3, names and paths:
//     bits 0-2  section names get 0, 8, 16, 32, 64, 100, 200 or 300 more characters
//     bits 3-5  label names are 4, 16, 32, 62, 63, 64, 70 or 100 characters long
//     bit 6     the last section's file lies in a directory that does not exist
//     bit 7     so does the main file
//   9 bytes per section:
//     0    bits 0-1 type (bin_data, inc_data, code, code); bit 2 size given; bit 3 offset
//          given; bit 4 id given; bit 5 same file as the previous section; bit 6 a size at or
//          past the end of the physical space or of the section's page or a few pages more
//          (bytes 4-5 say which); bit 7 a required key
//          left out (byte 8 & 3: type, bank, org, filename)
//     1    bank
//     2-3  org, little endian
//     4-5  size & 0xfff, little endian
//     6-7  offset, little endian; with bit 7 of byte 7, 0x80000000 + byte 6 (a negative seek)
//     8    id
//   with a label file: a count (& 7), then 5 bytes per label: the physical address (3 bytes,
//     little endian; ffffff for none, else & 0x1fffff) and the logical address (2 bytes)
//   the rest: the image data
// Checks: the status is 0 or 1; a failure is reported and leaves the main file untouched; a
// success reports no error, creates every section file and the main file, writes data sections
// (not sharing their file) byte for byte from the image, code sections with their header and
// the instructions that the bytes give, read one by one, up to the section's end, and writes the
// main file's vector table from the image; the output stays under 64 MiB.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cd.h"
#include "memorymap.h"
#include "opcodes.h"
#include "options.h"
#include "rom.h"
#include "support.h"
#include "tarvolex.h"

namespace {

using namespace tarvolex::fuzz;

constexpr uint64_t kPage = 0x2000;
constexpr uint64_t kSpace = 0x200000;
constexpr uint64_t kMaxOutput = 64u << 20;
constexpr const char *kDefinitions = "defs.cfg";
constexpr const char *kLabels = "labels.cfg";
constexpr const char *kImage = "image.pce";
constexpr const char *kMainDefault = "main.asm";
constexpr const char *kSentinel = "main file of an earlier run\n";
constexpr const char *kIRQFiles[5] = {"irq_2.asm", "irq_1.asm", "irq_timer.asm", "irq_nmi.asm",
                                      "irq_reset.asm"};

// Reads the input front to back; past its end every byte is 0.
struct Reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;

  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint16_t word() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
  }
};

struct RunSection {
  uint8_t type;
  std::string name;
  uint8_t bank;
  uint16_t org;
  int64_t size;
  bool sizeGiven;
  uint32_t offset;
  bool offsetGiven;
  std::string filename;

  uint64_t physical() const { return (uint64_t{bank} << 13) | (org & 0x1FFFu); }
};

std::string g_Dir; ///< the private directory of the runs
int g_Home = -1;   ///< the directory the fuzzer was started in
int g_Work = -1;   ///< g_Dir, open

// A run happens in g_Dir (the interrupt sections' files go to the current directory); libFuzzer
// itself keeps working in the directory it was started in, with its corpus and artifact paths.
struct InWorkDirectory {
  InWorkDirectory() {
    if (fchdir(g_Work) != 0) {
      fail("cannot enter %s: %s", g_Dir.c_str(), std::strerror(errno));
    }
  }
  ~InWorkDirectory() {
    if (fchdir(g_Home) != 0) {
      fail("cannot leave %s: %s", g_Dir.c_str(), std::strerror(errno));
    }
  }
  InWorkDirectory(const InWorkDirectory &) = delete;
  InWorkDirectory &operator=(const InWorkDirectory &) = delete;
};

void writeFile(const char *name, const void *data, size_t size) {
  FILE *f = std::fopen(name, "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    fail("cannot write %s: %s", name, std::strerror(errno));
  }
}

bool readFile(const std::string &name, std::string *content) {
  FILE *f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  content->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    content->append(buffer, n);
  }
  std::fclose(f);
  return true;
}

void emptyDirectory() {
  DIR *dir = opendir(".");
  if (dir == nullptr) {
    fail("cannot list %s", g_Dir.c_str());
  }
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  for (const std::string &name : names) {
    if (unlink(name.c_str()) != 0) {
      fail("cannot remove %s: %s", name.c_str(), std::strerror(errno));
    }
  }
}

uint64_t outputSize() {
  DIR *dir = opendir(".");
  uint64_t total = 0;
  while (const dirent *entry = readdir(dir)) {
    struct stat info {};
    if (stat(entry->d_name, &info) == 0 && S_ISREG(info.st_mode)) {
      total += static_cast<uint64_t>(info.st_size);
    }
  }
  closedir(dir);
  return total;
}

void removeDirectory() {
  if (g_Work < 0 || fchdir(g_Work) != 0) {
    return;
  }
  emptyDirectory();
  if (fchdir(g_Home) == 0) {
    rmdir(g_Dir.c_str());
  }
}

// The byte a ROM-mode run sees at a physical address, from the mapping rules of README.md.
int romByte(const std::vector<uint8_t> &rom, uint64_t physical) {
  const uint64_t page = physical >> 13;
  if (page >= 0xF8 && page <= 0xFB) {
    return 0; // main RAM, never written in ROM mode
  }
  if (page >= 0x80 || rom.empty()) {
    return 0xFF;
  }
  const uint64_t n = (rom.size() + kPage - 1) / kPage;
  uint64_t blockPage;
  if (n == 48) { // 384 KiB: the first 256 KiB twice, the last 128 KiB four times
    blockPage = page < 0x40 ? page % 32 : 32 + (page - 0x40) % 16;
  } else if (n == 64) { // 512 KiB: whole, then its second half twice
    blockPage = page < 0x40 ? page : 32 + (page - 0x40) % 32;
  } else {
    blockPage = page % n;
  }
  const uint64_t index = blockPage * kPage + (physical & (kPage - 1));
  return index < rom.size() ? rom[index] : 0xFF;
}

// `prefix`, then letters and digits up to `length` characters.
std::string longName(std::string prefix, size_t length) {
  static constexpr char kFill[] = "_abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0; prefix.size() < length; ++i) {
    prefix.push_back(kFill[i % (sizeof(kFill) - 1)]);
  }
  return prefix;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// The mnemonics of a code listing (its header and label lines left out) against those of the
// instructions read one by one from the map, from `physical` to the section's end: its first
// return when `untilReturn` or when it has no size, else the instruction that reaches its size.
void checkCodeListing(const tarvolex::MemoryMap &map, const std::string &listing,
                      const std::string &file, uint64_t physical, int64_t size, bool untilReturn) {
  std::vector<std::string> expected;
  uint64_t processed = 0;
  for (;;) {
    const auto opcode = static_cast<uint8_t>(tarvolex::readByte(&map, physical + processed) & 0xFF);
    const tarvolex::Opcode &row = tarvolex::pce_opcode[opcode];
    expected.emplace_back(row.name, 4);
    processed += row.size;
    const bool isReturn = opcode == 0x40 || opcode == 0x60;
    if (untilReturn || size == 0 ? isReturn : processed >= static_cast<uint64_t>(size)) {
      break;
    }
    FUZZ_CHECK(processed <= 2 * kSpace, "%s: no end after %llu bytes", file.c_str(),
               static_cast<unsigned long long>(processed));
  }
  std::vector<std::string> got;
  size_t pos = 0;
  for (int n = 1; pos < listing.size(); ++n) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) {
      end = listing.size();
    }
    const std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (n <= 3 || line.empty()) {
      continue; // the header; the empty last line
    }
    if (line[0] != ' ') {
      FUZZ_CHECK(line.back() == ':', "%s line %d: '%s'", file.c_str(), n, line.c_str());
      continue;
    }
    FUZZ_CHECK(line.size() >= 18 && line.compare(0, 10, std::string(10, ' ')) == 0,
               "%s line %d: '%s'", file.c_str(), n, line.c_str());
    got.push_back(line.substr(10, 4));
  }
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    FUZZ_CHECK(got[i] == expected[i], "%s: instruction %zu is '%s', expected '%s'", file.c_str(),
               i, got[i].c_str(), expected[i].c_str());
  }
  FUZZ_CHECK(got.size() == expected.size(), "%s: %zu instructions, expected %zu", file.c_str(),
             got.size(), expected.size());
}

std::string header(const char *kind, const RunSection &s) {
  char text[64];
  std::snprintf(text, sizeof(text), "\t.%s\n\t.bank %x\n\t.org $%04x\n", kind, s.bank, s.org);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  if (const char *tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    base = tmp;
  }
  std::string pattern = std::string(base) + "/tarvolex-fuzz-run-XXXXXX";
  g_Home = open(".", O_RDONLY | O_DIRECTORY);
  if (g_Home < 0 || mkdtemp(pattern.data()) == nullptr ||
      (g_Work = open(pattern.c_str(), O_RDONLY | O_DIRECTORY)) < 0) {
    fail("cannot make a directory in %s: %s", base, std::strerror(errno));
  }
  g_Dir = pattern;
  std::atexit(removeDirectory);

  // A crash in the middle of a run happens in g_Dir: without a prefix of its own, libFuzzer
  // would write the reproducer there. It goes to the starting directory instead.
  bool prefixGiven = false;
  for (int i = 1; i < *argc; ++i) {
    prefixGiven = prefixGiven || std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0;
  }
  if (!prefixGiven) {
    static std::string prefix;
    static std::vector<char *> args;
    char *cwd = getcwd(nullptr, 0);
    prefix = std::string("-artifact_prefix=") + (cwd != nullptr ? cwd : ".") + "/";
    std::free(cwd);
    args.assign(*argv, *argv + *argc);
    args.push_back(prefix.data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
  }
  // The progress lines go nowhere; libFuzzer reports on standard error.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
    fail("cannot send standard output to /dev/null");
  }
  close(null);
  captureMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const InWorkDirectory inWork;
  emptyDirectory();
  Reader in{data, size};

  const uint8_t mode = in.byte();
  const bool cd = (mode & 0x01) != 0;
  const bool irq = (mode & 0x02) != 0 && !cd; // -c switches -i off
  const bool withLabels = (mode & 0x04) != 0;
  const bool mainShared = (mode & 0x08) != 0;
  const int sectionCount = 1 + ((mode >> 4) & 3);
  const bool withDefinitions = !(irq && (mode & 0x40) != 0);
  const bool romHeader = (mode & 0x80) != 0;
  const uint8_t layout = in.byte() & 7;
  const uint8_t filler = in.byte();
  const uint8_t names = in.byte();
  static constexpr size_t kNameExtra[8] = {0, 8, 16, 32, 64, 100, 200, 300};
  static constexpr size_t kLabelLength[8] = {4, 16, 32, 62, 63, 64, 70, 100};
  const bool sectionFileMissing = (names & 0x40) != 0;
  const bool mainFileMissing = (names & 0x80) != 0;

  // The definitions file.
  std::vector<RunSection> sections;
  std::string definitions;
  static constexpr const char *kTypes[4] = {"bin_data", "inc_data", "code", "code"};
  for (int i = 0; i < sectionCount; ++i) {
    const uint8_t flags = in.byte();
    RunSection s{};
    s.type = static_cast<uint8_t>(std::min(flags & 3, 2));
    s.name = longName("s" + std::to_string(i), 2 + kNameExtra[names & 7]);
    s.bank = in.byte();
    s.org = in.word();
    const uint16_t sizeBits = in.word();
    const uint16_t offsetLow = in.word();
    const uint8_t id = in.byte();
    s.sizeGiven = (flags & 0x04) != 0;
    s.size = s.sizeGiven ? (sizeBits & 0xFFF) : 0;
    if ((flags & 0x40) != 0) {
      s.sizeGiven = true;
      const int64_t toEnd = static_cast<int64_t>(kSpace - s.physical());
      // Up to the end of the section's page and ((sizeBits >> 3) & 0x1f) pages more.
      const int64_t toPageEnd = static_cast<int64_t>(kPage - (s.org & (kPage - 1)) +
                                                     kPage * ((sizeBits >> 3) & 0x1F));
      switch (sizeBits & 7) {
      case 0: s.size = 0x7FFFFFFE; break;
      case 1: s.size = toEnd + 1; break;
      case 2: s.size = toEnd <= 0x8000 ? toEnd : toEnd + 1; break;
      case 3: s.size = 0x7FFFFFFF; break; // refused by the definitions reader
      case 4: s.size = toPageEnd; break;
      case 5: s.size = toPageEnd + 1; break;
      case 6: s.size = toPageEnd - 1; break;
      default: s.size = 0x10000; break;
      }
    }
    s.offsetGiven = (flags & 0x08) != 0;
    s.offset = (offsetLow & 0x8000) != 0 ? 0x80000000u + (offsetLow & 0xFF) : offsetLow;
    if (!s.offsetGiven) {
      s.offset = static_cast<uint32_t>(s.physical());
    }
    s.filename = (flags & 0x20) != 0 && i > 0 ? sections.back().filename
                                              : "s" + std::to_string(i) + ".asm";
    if (sectionFileMissing && i == sectionCount - 1) {
      s.filename = "missing/" + s.filename;
    }
    const int leftOut = (flags & 0x80) != 0 ? id & 3 : -1;

    definitions += "[" + s.name + "]\n";
    if (leftOut != 0) {
      definitions += std::string("type = ") + kTypes[flags & 3] + "\n";
    }
    if (leftOut != 1) {
      definitions += "bank = " + hex(s.bank) + "\n";
    }
    if (leftOut != 2) {
      definitions += "org = " + hex(s.org) + "\n";
    }
    if (s.sizeGiven) {
      definitions += "size = " + hex(static_cast<unsigned>(s.size)) + "\n";
    }
    if (s.offsetGiven) {
      definitions += "offset = " + hex(s.offset) + "\n";
    }
    if ((flags & 0x10) != 0) {
      definitions += "id = " + hex(id) + "\n";
    }
    if (leftOut != 3) {
      definitions += "filename = " + s.filename + "\n";
    }
    sections.push_back(std::move(s));
  }
  if (!withDefinitions) {
    sections.clear();
  }

  // The label file.
  std::string labels;
  if (withLabels) {
    const int count = in.byte() & 7;
    for (int i = 0; i < count; ++i) {
      uint32_t physical = in.byte();
      physical |= uint32_t{in.byte()} << 8;
      physical |= uint32_t{in.byte()} << 16;
      const uint16_t logical = in.word();
      labels += "[" + longName("lab" + std::to_string(i), kLabelLength[(names >> 3) & 7]) + "]\n";
      labels += physical == 0xFFFFFF ? std::string("physical = -1\n")
                                     : "physical = " + hex(physical & 0x1FFFFF) + "\n";
      labels += "logical = " + hex(logical) + "\n";
    }
  }

  // The image.
  static constexpr size_t kLengths[8] = {0,          8u << 10,   16u << 10,  40u << 10,
                                         256u << 10, 384u << 10, 512u << 10, 1032u << 10};
  const uint8_t *rest = data + in.pos;
  const size_t restSize = in.pos < size ? size - in.pos : 0;
  std::vector<uint8_t> image;
  if (kLengths[layout] == 0) {
    image.assign(rest, rest + restSize);
  } else {
    image.assign(kLengths[layout], filler);
    if (restSize >= 10) {
      std::memcpy(image.data(), rest + 10, std::min(restSize - 10, image.size()));
      std::memcpy(image.data() + 0x1FF6, rest, 10);
    } else {
      std::memcpy(image.data(), rest, restSize);
    }
  }
  if (romHeader) {
    image.insert(image.begin(), 0x200, 0);
  }
  // What ROM mode sees: the header is skipped when bit 9 of the file size is set.
  std::vector<uint8_t> rom;
  if (!cd) {
    const size_t skip = (image.size() & 0x200) != 0 ? 0x200 : 0;
    rom.assign(image.begin() + static_cast<std::ptrdiff_t>(skip), image.end());
  }

  std::string mainFile = mainShared && !sections.empty() ? sections[0].filename : kMainDefault;
  const bool mainAlone = !mainShared || sections.empty();
  if (mainFileMissing) {
    mainFile = "missing/" + mainFile;
  }

  writeFile(kImage, image.data(), image.size());
  if (withDefinitions) {
    writeFile(kDefinitions, definitions.data(), definitions.size());
  }
  if (withLabels) {
    writeFile(kLabels, labels.data(), labels.size());
  }
  if (mainAlone && !mainFileMissing) {
    writeFile(mainFile.c_str(), kSentinel, std::strlen(kSentinel));
  }

  // The command line, through the program's own option parser.
  std::vector<std::string> args{"tarvolex"};
  if (cd) {
    args.emplace_back("-c");
  }
  if ((mode & 0x02) != 0) {
    args.emplace_back("-i");
  }
  if (withLabels) {
    args.emplace_back("-l");
    args.emplace_back(kLabels);
  }
  if (!mainAlone || mainFileMissing) {
    args.emplace_back("-o");
    args.emplace_back(mainFile);
  }
  if (withDefinitions) {
    args.emplace_back(kDefinitions);
  }
  args.emplace_back(kImage);
  std::vector<char *> argv;
  for (std::string &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  tarvolex::CommandLineOptions options{};
  const int accepted =
      tarvolex::getCommandLineOptions(static_cast<int>(args.size()), argv.data(), &options);
  FUZZ_CHECK(accepted == 1, "the command line was refused (%d)", accepted);
  FUZZ_CHECK(options.extractIRQ == irq && options.cdrom == cd, "options -i %d -c %d",
             options.extractIRQ, options.cdrom);

  g_Messages.clear();
  const int status = tarvolex::runSequence(options);
  std::fflush(stdout);

  FUZZ_CHECK(status == 0 || status == 1, "status %d", status);
  const uint64_t total = outputSize();
  FUZZ_CHECK(total < kMaxOutput, "%llu bytes of output", static_cast<unsigned long long>(total));

  std::string content;
  // A file in a directory that does not exist cannot be written.
  const bool fileMissing = mainFileMissing || (sectionFileMissing && !sections.empty());
  FUZZ_CHECK(status == 1 || !fileMissing, "a run with an output file in no directory succeeded");
  if (status == 1) {
    FUZZ_CHECK(g_Messages.errors > 0, "a failed run reported nothing");
    if (mainAlone && !mainFileMissing) {
      FUZZ_CHECK(readFile(mainFile, &content) && content == kSentinel,
                 "a failed run changed the main file");
    }
    return 0;
  }
  FUZZ_CHECK(g_Messages.errors == 0, "a successful run reported '%s'", g_Messages.last.c_str());

  // The main file: the vector table with -i, empty otherwise.
  FUZZ_CHECK(readFile(mainFile, &content), "no main file %s", mainFile.c_str());
  // The memory the run saw, built again for the code listings (in CD mode section by section).
  tarvolex::MemoryMap map;
  FUZZ_CHECK(tarvolex::initializeMemoryMap(&map) == 1, "no memory map");
  FUZZ_CHECK(cd ? tarvolex::addCDRAMMemoryMap(&map) == 1 : tarvolex::loadROM(kImage, &map) == 1,
             "the image does not load again");
  struct MapRelease {
    tarvolex::MemoryMap &map;
    ~MapRelease() { tarvolex::destroyMemoryMap(&map); }
  } mapRelease{map};

  std::string table;
  if (irq) {
    table = "\n\t.data\n\t.bank 0\n\t.org $FFF6\n";
    for (unsigned v = 0; v < 5; ++v) {
      const unsigned target = static_cast<unsigned>(romByte(rom, 0x1FF6 + 2 * v)) |
                              static_cast<unsigned>(romByte(rom, 0x1FF7 + 2 * v)) << 8;
      char line[16];
      std::snprintf(line, sizeof(line), "\t.dw $%04x\n", target);
      table += line;
      std::string irqContent;
      FUZZ_CHECK(readFile(kIRQFiles[v], &irqContent), "no %s", kIRQFiles[v]);
      FUZZ_CHECK(irqContent.starts_with(std::string("\t.code\n\t.bank 0\n\t.org $") + (line + 6)),
                 "%s starts with '%.40s'", kIRQFiles[v], irqContent.c_str());
      checkCodeListing(map, irqContent, kIRQFiles[v], target & 0x1FFF, 0, true);
    }
  }
  FUZZ_CHECK(content == table, "main file '%s', expected '%s'", content.c_str(), table.c_str());

  std::map<std::string, int> users;
  for (const RunSection &s : sections) {
    users[s.filename] += 1;
  }
  for (const RunSection &s : sections) {
    if (cd) {
      FUZZ_CHECK(tarvolex::loadCD(kImage, static_cast<int32_t>(s.offset),
                                  static_cast<uint64_t>(s.size), s.bank, s.org, &map) == 1,
                 "section %s does not load again", s.name.c_str());
    }
    FUZZ_CHECK(readFile(s.filename, &content), "no file %s for section %s", s.filename.c_str(),
               s.name.c_str());
    if (users[s.filename] > 1 || s.filename == mainFile) {
      continue;
    }
    const uint64_t start = s.physical();
    FUZZ_CHECK(!cd || s.offset + static_cast<uint64_t>(s.size) <= image.size(),
               "section %s was loaded from past the end of the image", s.name.c_str());
    const auto byteAt = [&](int64_t i) {
      return cd ? image[s.offset + static_cast<uint64_t>(i)]
                : static_cast<uint8_t>(romByte(rom, start + static_cast<uint64_t>(i)));
    };
    std::string expected;
    if (s.type == 0) {
      for (int64_t i = 0; i < s.size; ++i) {
        expected.push_back(static_cast<char>(byteAt(i)));
      }
      expected.push_back('\n');
      FUZZ_CHECK(content == expected, "bin_data file %s differs (%zu bytes, expected %zu)",
                 s.filename.c_str(), content.size(), expected.size());
    } else if (s.type == 1) {
      expected = header("data", s) + s.name + ":\n";
      for (int64_t i = 0; i < s.size; ++i) {
        char item[8];
        std::snprintf(item, sizeof(item), "$%02x%c", byteAt(i),
                      i % 8 == 7 || i == s.size - 1 ? '\n' : ',');
        expected += (i % 8 == 0 ? "    .db " : "") + std::string(item);
      }
      expected += "\n";
      FUZZ_CHECK(content == expected, "inc_data file %s differs", s.filename.c_str());
    } else {
      FUZZ_CHECK(content.starts_with(header("code", s)), "code file %s starts with '%.40s'",
                 s.filename.c_str(), content.c_str());
      FUZZ_CHECK(content.ends_with("\n\n"), "code file %s does not end with an empty line",
                 s.filename.c_str());
      checkCodeListing(map, content, s.filename, s.physical(), s.size, irq);
    }
  }
  return 0;
}
