// Round trips of tarvolex-export through the real PCEAS: a generated image, its section and
// label definitions, the export, then `pceas --raw main.asm` in the project folder; the
// assembled main.pce must be the image's bytes exactly (its 512-byte header left out). Images
// beyond 1 MiB are built with --sf2. The project of a small image is also edited as a user
// would, then assembled again: what grows within its room changes only its own bytes, what
// grows past it stops the assembly with a guard's line naming the stretch.
// The pages of --html for the same input must show the project's source line for line, put
// each label at the bank and address PCEAS gave it, and link only to anchors that are there.
//
// PCEAS comes from the TARVOLEX_PCEAS environment variable, else from the path the build was
// configured with (the CMake cache variable of the same name, which the build finds with
// ../shared/tools/pceas/build when that folder exists). Without it every case is skipped.
// The images in ../shared/roms are used the same way: when the folder is there.
//
// Each case works in a fresh scratch folder under TARVOLEX_EXPORT_WORK_DIR, kept when the
// case fails.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "opcodes.h"
#include "pages_support.h"

#ifndef TARVOLEX_EXPORT_BINARY
#error "TARVOLEX_EXPORT_BINARY must name the tarvolex-export executable under test"
#endif
#ifndef TARVOLEX_PCEAS
#define TARVOLEX_PCEAS ""
#endif
#ifndef TARVOLEX_MAP_BINARY
#define TARVOLEX_MAP_BINARY ""
#endif
#ifndef TARVOLEX_SHARED_ROMS
#define TARVOLEX_SHARED_ROMS ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t kBank = 0x2000;

std::string pceasPath() {
  const char *fromEnvironment = std::getenv("TARVOLEX_PCEAS");
  const std::string path =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_PCEAS;
  return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

#define REQUIRE_PCEAS()                                                                            \
  const std::string pceas = pceasPath();                                                           \
  if (pceas.empty())                                                                               \
  GTEST_SKIP() << "no PCEAS: set TARVOLEX_PCEAS or configure with ../shared present"

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// ---------------------------------------------------------------------------------------
// What a case feeds the export.

struct ExportInput {
  std::string image;                 ///< the image file's bytes
  size_t header = 0;                 ///< bytes of header in front of the ROM data
  std::string cfg;                   ///< section definitions; none when empty
  std::string labels;                ///< label definitions; none when empty
  bool irq = false;                  ///< -i
  std::vector<std::string> extraArgs;
  bool sf2 = false; ///< more than 1 MiB: the project is built with pceas --sf2
};

struct SectionDef {
  std::string name;
  const char *type = "code";
  unsigned bank = 0;
  unsigned org = 0;
  long size = 0; ///< 0: automatic
  int id = -1;   ///< -1: none given
};

std::string sectionText(const std::vector<SectionDef> &sections) {
  std::string text;
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionDef &s = sections[i];
    text += "[" + s.name + "]\ntype = " + s.type + "\nbank = " + hex(s.bank) + "\norg = " +
            hex(s.org) + "\n";
    if (s.size != 0) {
      text += "size = " + hex(static_cast<uint64_t>(s.size)) + "\n";
    }
    if (s.id >= 0) {
      text += "id = " + std::to_string(s.id) + "\n";
    }
    text += "filename = s" + std::to_string(i) + ".asm\n\n";
  }
  return text;
}

struct LabelDef {
  std::string name;
  int64_t physical = -1;
  unsigned logical = 0;
};

std::string labelText(const std::vector<LabelDef> &labels) {
  std::string text;
  for (const LabelDef &l : labels) {
    text += "[" + l.name + "]\nphysical = " +
            (l.physical < 0 ? std::string("-1") : hex(static_cast<uint64_t>(l.physical))) +
            "\nlogical = " + hex(l.logical) + "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Running the export and the assembler.

class ExportRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    work_ = fs::path(TARVOLEX_EXPORT_WORK_DIR) / name;
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(work_);
    }
  }

  e2e::RunResult run(const std::string &binary, const std::string &argv0,
                     const std::vector<std::string> &args, const fs::path &cwd,
                     const std::string &tag) {
    e2e::RunOptions options;
    options.binary = binary;
    options.argv0 = argv0;
    options.args = args;
    options.cwd = cwd;
    options.stdoutPath = work_ / (tag + ".stdout");
    options.stderrPath = work_ / (tag + ".stderr");
    options.timeout = std::chrono::seconds{120};
    const e2e::RunResult result = e2e::runProgram(options);
    EXPECT_TRUE(result.failure.empty()) << tag << ": " << result.failure;
    return result;
  }

  // Exports `input` into work/<dir>.
  void exportProject(const ExportInput &input, const std::string &dir) {
    ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", input.image, e2e::Parents::mustExist));
    std::vector<std::string> args = input.extraArgs;
    if (input.irq) {
      args.push_back("-i");
    }
    if (!input.labels.empty()) {
      ASSERT_TRUE(e2e::writeFile(work_ / "labels.cfg", input.labels, e2e::Parents::mustExist));
      args.insert(args.end(), {"-l", "labels.cfg"});
    }
    args.insert(args.end(), {"-d", dir});
    if (!input.cfg.empty()) {
      ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", input.cfg, e2e::Parents::mustExist));
      args.push_back("sections.cfg");
    }
    args.push_back("game.pce");
    exportArgs_ = args;
    const e2e::RunResult exported =
        run(TARVOLEX_EXPORT_BINARY, "tarvolex-export", args, work_, "export");
    ASSERT_EQ(exported.exitStatus, 0)
        << e2e::readFileOrEmpty(work_ / "export.stderr") << "(scratch folder " << work_ << ")";
    const std::string out = e2e::readFileOrEmpty(work_ / "export.stdout");
    const auto lines = e2e::splitLines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "cd " + dir + " && pceas --raw " + (input.sf2 ? "--sf2 " : "") +
                                "main.asm\n");
  }

  // Runs `pceas --raw main.asm` in work/<dir>: its exit status; its output is pceas.stdout.
  int assemble(const std::string &pceas, const std::string &dir,
               const std::vector<std::string> &options = {}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--raw", "main.asm"});
    return run(pceas, "pceas", args, work_ / dir, "pceas").exitStatus;
  }

  // Expects work/<dir>/main.pce to hold `expected` exactly.
  void expectBuilt(const std::string &dir, const std::string &expected) {
    const std::string built = e2e::readFileOrEmpty(work_ / dir / "main.pce");
    ASSERT_EQ(built.size(), expected.size()) << "(scratch folder " << work_ << ")";
    const auto diff = std::mismatch(built.begin(), built.end(), expected.begin());
    if (diff.first != built.end()) {
      const auto at = static_cast<size_t>(diff.first - built.begin());
      FAIL() << "main.pce differs from the image first at $" << hex(at) << " (bank $"
             << hex(at / kBank) << " offset $" << hex(at % kBank) << "): $"
             << hex(static_cast<uint8_t>(*diff.first)) << " instead of $"
             << hex(static_cast<uint8_t>(*diff.second)) << " (scratch folder " << work_ << ")";
    }
  }

  // The same export as pages: each source file's page shows its text, each label line stands
  // at the address of PCEAS's symbol table (main.sym of the project's assembly), every link
  // lands.
  void checkPages(std::vector<std::string> args, const std::string &dir) {
    const auto d = std::find(args.begin(), args.end(), "-d");
    ASSERT_NE(d, args.end());
    *d = "--html";
    *(d + 1) = dir + ".html";
    const e2e::RunResult exported =
        run(TARVOLEX_EXPORT_BINARY, "tarvolex-export", args, work_, "pages");
    ASSERT_EQ(exported.exitStatus, 0) << e2e::readFileOrEmpty(work_ / "pages.stderr");
    EXPECT_EQ(e2e::readFileOrEmpty(work_ / "pages.stderr"), "");
    const fs::path pagesDir = work_ / (dir + ".html");
    std::map<std::string, std::pair<std::string, std::string>> placed; // name -> bank, address
    for (const auto &entry : fs::directory_iterator(work_ / dir)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".asm")) {
        continue;
      }
      const std::string page =
          e2e::readFileOrEmpty(pagesDir / (name.substr(0, name.size() - 4) + ".html"));
      ASSERT_EQ(pages::shownText(page), e2e::readFileOrEmpty(entry.path()))
          << name << " as its page shows it (scratch folder " << work_ << ")";
      if (name.starts_with("bank_")) {
        for (const pages::ShownLine &line : pages::shownLines(page)) {
          if (!line.defines.empty() && !line.address.empty()) {
            placed[line.defines] = {name.substr(5, 2), line.address};
          }
        }
      }
    }
    // "  03\tc1a0\tname": the banks and addresses PCEAS gave the labels.
    size_t labels = 0;
    const std::string symbols = e2e::readFileOrEmpty(work_ / dir / "main.sym");
    for (std::string_view line : e2e::splitLines(symbols)) {
      std::vector<std::string> fields;
      std::string field;
      for (const char c : line) {
        if (c == '\t' || c == '\n') {
          if (!field.empty()) {
            fields.push_back(field);
          }
          field.clear();
        } else if (c != ' ') {
          field += c;
        }
      }
      if (fields.size() != 3 || fields[0] == "-" || fields[0] == "Bank" || fields[0][0] == '-') {
        continue;
      }
      ++labels;
      const auto at = placed.find(fields[2]);
      ASSERT_NE(at, placed.end()) << fields[2] << " has no label line in the pages";
      EXPECT_EQ(at->second, std::make_pair(fields[0], fields[1])) << fields[2];
    }
    EXPECT_EQ(labels, placed.size()) << "label lines of the pages that PCEAS does not have";
    size_t links = 0;
    const std::vector<std::string> broken = pages::brokenLinks(pagesDir, &links);
    EXPECT_TRUE(broken.empty()) << broken.size() << " of " << links << " links land nowhere, "
                                << broken.front();
    fs::remove_all(pagesDir);
  }

  // Exports `input` into work/<dir> and assembles it there; expects main.pce to be the image.
  // `built` is what PCEAS pads the image to, when it does.
  void roundTrip(const std::string &pceas, const ExportInput &input,
                 const std::string &dir = "project", size_t built = 0) {
    ASSERT_NO_FATAL_FAILURE(exportProject(input, dir));
    ASSERT_EQ(assemble(pceas, dir, input.sf2 ? std::vector<std::string>{"--sf2"}
                                             : std::vector<std::string>{}),
              0)
        << e2e::readFileOrEmpty(work_ / "pceas.stdout") << "(scratch folder " << work_ << ")";
    std::string expected = input.image.substr(input.header);
    expected.resize(std::max(built, expected.size()), '\xFF');
    expectBuilt(dir, expected);
    checkPages(exportArgs_, dir);
  }

  fs::path work_;
  std::vector<std::string> exportArgs_; ///< of the last exportProject
};

// ---------------------------------------------------------------------------------------
// Generated inputs.

std::string randomBytes(std::mt19937_64 &rng, size_t size) {
  std::string bytes(size, '\0');
  for (char &c : bytes) {
    c = static_cast<char>(rng() & 0xFF);
  }
  return bytes;
}

// Names that are no PCEAS symbol as they stand, or that become the same one once made valid.
const std::vector<std::string> kAwkwardNames = {
    "1st_entry", "a",        "X",        "y",         "foo-bar",  "foo.bar", "foo_bar",
    "high",      "bank",     "___hidden", "_bss_end", "MAGICKIT", "9",       "l0000_00",
    std::string(150, 'q'),   std::string(140, 'q') + "tail"};

// Random sections over an image of `banks` banks: code, inc_data and bin_data, overlapping,
// crossing banks, some outside the image, with ids that make generated names collide.
std::vector<SectionDef> randomSections(std::mt19937_64 &rng, unsigned banks, unsigned count) {
  std::vector<SectionDef> sections;
  static const char *const kTypes[] = {"code", "code", "code", "inc_data", "bin_data"};
  for (unsigned i = 0; i < count; ++i) {
    SectionDef s;
    s.name = i < kAwkwardNames.size() && rng() % 3 == 0 ? kAwkwardNames[i] + "_s"
                                                          : "sec" + std::to_string(i);
    s.type = kTypes[rng() % 5];
    s.bank = static_cast<unsigned>(rng() % (banks + (banks < 0x7E ? 2 : 0)));
    s.org = static_cast<unsigned>(((rng() % 8) << 13) | (rng() % kBank));
    const unsigned shape = static_cast<unsigned>(rng() % 10);
    s.size = shape < 6   ? static_cast<long>(1 + rng() % 0x800)
             : shape < 9 ? static_cast<long>(1 + rng() % 0x3000)
                         : static_cast<long>(0x2000 + rng() % 0x4000);
    if (rng() % 2 == 0) {
      s.id = static_cast<int>(rng() % 4);
    }
    sections.push_back(s);
  }
  return sections;
}

// Random labels: on section starts and in-image bytes with their own or other logical
// addresses, in other banks, outside the image, with physical -1, under awkward names.
std::vector<LabelDef> randomLabels(std::mt19937_64 &rng, unsigned banks,
                                   const std::vector<SectionDef> &sections, unsigned count) {
  std::vector<LabelDef> labels;
  std::set<int64_t> physicals; // the label file gives each physical address one label
  for (unsigned i = 0; i < count; ++i) {
    LabelDef l;
    l.name = i < kAwkwardNames.size() ? kAwkwardNames[i] : "label_" + std::to_string(i);
    const unsigned shape = static_cast<unsigned>(rng() % 6);
    const SectionDef &s = sections[rng() % sections.size()];
    const auto offset = static_cast<unsigned>(rng() % 0x100);
    switch (shape) {
    case 0: // where a section assembles it
      l.physical = (int64_t{s.bank} << 13) | ((s.org + offset) & 0x1FFF);
      l.logical = (s.org + offset) & 0xFFFF;
      break;
    case 1: // an image byte, under a logical address of another window
      l.physical = static_cast<int64_t>(rng() % (uint64_t{banks} * kBank));
      l.logical = static_cast<unsigned>(rng() & 0xFFFF);
      break;
    case 2: // physical -1: only a logical address
    case 3:
      l.physical = -1;
      l.logical = rng() % 2 == 0 ? (s.org + offset) & 0xFFFF : static_cast<unsigned>(rng() & 0xFFFF);
      break;
    case 4: // another bank, outside the image when it is small
      l.physical = static_cast<int64_t>(rng() % 0x100000);
      l.logical = static_cast<unsigned>(((rng() % 8) << 13) | (l.physical & 0x1FFF));
      break;
    default: // a generated label's name and address
      l.name = "l" + hex(0x10000 | ((s.org + offset) & 0xFFFF)).substr(1) + "_0" +
               std::to_string(rng() % 4) + "_" + std::to_string(i);
      l.physical = (int64_t{s.bank} << 13) | ((s.org + offset) & 0x1FFF);
      l.logical = (s.org + offset) & 0xFFFF;
      break;
    }
    if (l.physical >= 0 && !physicals.insert(l.physical).second) {
      continue;
    }
    labels.push_back(l);
  }
  return labels;
}

ExportInput randomInput(uint64_t seed, size_t size, unsigned sectionCount, unsigned labelCount) {
  std::mt19937_64 rng(seed);
  ExportInput input;
  input.image = randomBytes(rng, size);
  const auto banks = static_cast<unsigned>(size / kBank);
  const std::vector<SectionDef> sections = randomSections(rng, banks, sectionCount);
  input.cfg = sectionText(sections);
  input.labels = labelText(randomLabels(rng, banks, sections, labelCount));
  return input;
}

// ---------------------------------------------------------------------------------------
// Cases.

// Every opcode with operands of every shape: zero, all ones, sign bits, random values (branch
// targets before and after, inside instructions, in other windows), and TAM/TMA with every
// mask. Two banks of such code in different windows, each a code section; labels at some jump
// and branch targets, some where they assemble and some elsewhere.
TEST_F(ExportRoundTrip, EveryOpcodeWithEveryKindOfOperand) {
  REQUIRE_PCEAS();
  std::mt19937_64 rng(256);
  std::string code;
  for (int op = 0; op < 256; ++op) {
    const unsigned size = tarvolex::pce_opcode[static_cast<size_t>(op)].size;
    const bool mapping = op == 0x53 || op == 0x43;
    const int shapes = mapping ? 256 : 7;
    for (int shape = 0; shape < shapes; ++shape) {
      code.push_back(static_cast<char>(op));
      for (unsigned k = 1; k < size; ++k) {
        uint8_t value = 0;
        if (mapping) {
          value = static_cast<uint8_t>(shape);
        } else if (shape == 0) {
          value = 0x00;
        } else if (shape == 1) {
          value = 0xFF;
        } else if (shape == 2) {
          value = 0x80;
        } else if (shape == 3) {
          value = 0x7F;
        } else {
          value = static_cast<uint8_t>(rng() & 0xFF);
        }
        code.push_back(static_cast<char>(value));
      }
    }
  }
  ASSERT_LT(code.size(), 3 * kBank);
  ExportInput input;
  input.image = code + randomBytes(rng, 4 * kBank - code.size());
  // Half of it again, from an odd start, in the last bank: other alignments and windows.
  const std::string half = code.substr(code.size() / 2, kBank - 1);
  std::copy(half.begin(), half.end(), input.image.begin() + 3 * kBank + 1);
  input.cfg = sectionText({{"bank0", "code", 0, 0xE000, 0x2000, 0},
                           {"bank1", "code", 1, 0x4000, 0x2000, 1},
                           {"bank2", "code", 2, 0x6000, 0x2000, 2},
                           {"bank3", "code", 3, 0x8001, 0x1FFF, 3}});
  std::vector<LabelDef> labels;
  for (unsigned i = 0; i < 64; ++i) {
    const auto logical = static_cast<unsigned>(rng() & 0xFFFF);
    labels.push_back({"far_" + std::to_string(i), i % 2 == 0 ? -1 : int64_t{i} * 0x1F3,
                      logical});
  }
  input.labels = labelText(labels);
  roundTrip(pceas, input);
}

// Random bytes as code, one section per bank at a random window: whatever the bytes decode to.
class RandomBytes : public ExportRoundTrip, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(RandomBytes, OneMiBAsCode) {
  REQUIRE_PCEAS();
  std::mt19937_64 rng(GetParam());
  ExportInput input;
  input.image = randomBytes(rng, 0x100000);
  std::vector<SectionDef> sections;
  for (unsigned bank = 0; bank < 0x80; ++bank) {
    sections.push_back({"bank_" + hex(bank), "code", bank,
                        static_cast<unsigned>((rng() % 8) << 13), 0x2000,
                        static_cast<int>(bank % 4)});
  }
  input.cfg = sectionText(sections);
  roundTrip(pceas, input);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomBytes, ::testing::Values(1, 2, 3));

// Random section definitions and label files over images of the sizes cards come in.
struct SizedCase {
  const char *name;
  size_t size;
  unsigned sections;
  unsigned labels;
  size_t header;
};

void PrintTo(const SizedCase &c, std::ostream *out) { *out << c.name; }

class RandomDefinitions : public ExportRoundTrip, public ::testing::WithParamInterface<SizedCase> {};

TEST_P(RandomDefinitions, RebuildTheImage) {
  REQUIRE_PCEAS();
  const SizedCase &c = GetParam();
  ExportInput input = randomInput(c.size + c.sections, c.size, c.sections, c.labels);
  if (c.header != 0) {
    input.image.insert(0, std::string(c.header, '\x55'));
    input.header = c.header;
  }
  roundTrip(pceas, input);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RandomDefinitions,
    ::testing::Values(SizedCase{"k8", 0x2000, 12, 40, 0}, SizedCase{"k8_header", 0x2000, 12, 40, 512},
                      SizedCase{"k384", 0x60000, 120, 400, 0},
                      SizedCase{"k512", 0x80000, 160, 400, 512},
                      SizedCase{"m1", 0x100000, 300, 1000, 0}),
    [](const ::testing::TestParamInfo<SizedCase> &param) { return std::string(param.param.name); });

// The five interrupt handlers as sections, as tarvolex -i finds them, alone and with more
// sections and labels: handlers at random places of bank 0, each ending in RTI or RTS.
TEST_F(ExportRoundTrip, InterruptHandlersAsSections) {
  REQUIRE_PCEAS();
  for (const bool withDefinitions : {false, true}) {
    SCOPED_TRACE(withDefinitions ? "with definitions" : "alone");
    std::mt19937_64 rng(withDefinitions ? 77 : 76);
    ExportInput input = randomInput(rng(), 0x8000, 10, 30);
    if (!withDefinitions) {
      input.cfg.clear();
      input.labels.clear();
    }
    input.irq = true;
    for (int vector = 0; vector < 5; ++vector) {
      const auto offset = static_cast<unsigned>(rng() % 0x1F00);
      const unsigned address = 0xE000 + offset;
      input.image[0x1FF6 + 2 * vector] = static_cast<char>(address & 0xFF);
      input.image[0x1FF7 + 2 * vector] = static_cast<char>(address >> 8);
      input.image[offset + 40 + rng() % 40] = static_cast<char>(vector % 2 == 0 ? 0x40 : 0x60);
    }
    roundTrip(pceas, input, withDefinitions ? "with" : "alone");
  }
}

// The real images of ../shared/roms: with the definitions tarvolex-map writes for them when
// that command is built, else with -i and a code section per bank; and with random sections.
TEST_F(ExportRoundTrip, SharedImages) {
  REQUIRE_PCEAS();
  const fs::path roms = TARVOLEX_SHARED_ROMS;
  if (roms.empty() || !fs::is_directory(roms)) {
    GTEST_SKIP() << "no ../shared/roms";
  }
  const std::string map = TARVOLEX_MAP_BINARY;
  for (const char *stem : {"asm-rom-bare-hello", "asm-rom-core-hello", "hucc-tutorial1"}) {
    SCOPED_TRACE(stem);
    const auto image = e2e::readFile(roms / (std::string(stem) + ".pce"));
    ASSERT_TRUE(image.has_value()) << "cannot read the image " << stem;
    ExportInput input;
    input.image = *image;
    input.header = image->size() % kBank == 512 ? 512 : 0;
    const auto banks = static_cast<unsigned>((image->size() - input.header) / kBank);
    if (!map.empty() && access(map.c_str(), X_OK) == 0) {
      ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", input.image, e2e::Parents::mustExist));
      const e2e::RunResult mapped =
          run(map, "tarvolex-map", {"-d", "map", "game.pce"}, work_, "map");
      ASSERT_EQ(mapped.exitStatus, 0) << e2e::readFileOrEmpty(work_ / "map.stderr");
      input.cfg = e2e::readFileOrEmpty(work_ / "map" / "sections.cfg");
      input.labels = e2e::readFileOrEmpty(work_ / "map" / "labels.cfg");
      ASSERT_FALSE(input.cfg.empty()) << "tarvolex-map wrote no sections.cfg";
      std::cout << stem << ": the definitions tarvolex-map writes\n";
    } else {
      std::cout << stem << ": no tarvolex-map; -i and a code section per bank\n";
      std::vector<SectionDef> sections;
      for (unsigned bank = 0; bank < banks; ++bank) {
        sections.push_back({"bank_" + hex(bank), "code", bank, bank == 0 ? 0xE000u : 0x4000u,
                            0x2000, static_cast<int>(bank)});
      }
      input.cfg = sectionText(sections);
      input.irq = true;
    }
    roundTrip(pceas, input, std::string(stem) + ".src");

    std::mt19937_64 rng(banks);
    const std::vector<SectionDef> sections = randomSections(rng, banks, 6 * banks);
    input.cfg = sectionText(sections);
    input.labels = labelText(randomLabels(rng, banks, sections, 20 * banks));
    input.irq = false;
    roundTrip(pceas, input, std::string(stem) + ".random");
  }
}

// Images beyond 1 MiB, built with PCEAS's Street Fighter II mapper: the card's 2.5 MiB, and one
// bank past 1 MiB, which PCEAS pads to 2 MiB. Banks of random bytes, of $ff and of $00 (room);
// a code section and labels in the first 1 MiB, and labels and a section in RAM at banks
// $f8-$fb, whose numbers are ROM banks of the image too: they stay apart.
struct Sf2Case {
  const char *name;
  unsigned banks;
  unsigned built; ///< the banks PCEAS writes
};

void PrintTo(const Sf2Case &c, std::ostream *out) { *out << c.name; }

class ExportSf2 : public ExportRoundTrip, public ::testing::WithParamInterface<Sf2Case> {};

TEST_P(ExportSf2, BuildsTheImageWithTheMapper) {
  REQUIRE_PCEAS();
  const Sf2Case &c = GetParam();
  std::mt19937_64 rng(c.banks);
  ExportInput input;
  for (unsigned bank = 0; bank < c.banks; ++bank) {
    const unsigned shape = bank % 3;
    input.image += shape == 0   ? randomBytes(rng, kBank)
                   : shape == 1 ? std::string(kBank, '\xFF')
                                : randomBytes(rng, 0x100) + std::string(kBank - 0x100, '\0');
  }
  input.sf2 = true;
  input.cfg = sectionText({{"main", "code", 0, 0xE000, 0x1000, 0},
                           {"ram", "inc_data", 0xF8, 0x2000, 0x100, -1}});
  input.labels = labelText({{"ram_var", 0x1F0010, 0x2010}, {"ram_top", 0x1F7FF0, 0x7FF0}});
  ASSERT_NO_FATAL_FAILURE(roundTrip(pceas, input, "project", size_t{c.built} * kBank));
  if (c.banks > 0xF8) {
    const std::string bank = e2e::readFileOrEmpty(work_ / "project" / "bank_f8.asm");
    EXPECT_EQ(bank.find("ram_var"), std::string::npos);
    EXPECT_EQ(bank.find("ram:"), std::string::npos);
  }
  const std::string equates = e2e::readFileOrEmpty(work_ / "project" / "equates.asm");
  EXPECT_NE(equates.find("ram_var = $2010\n"), std::string::npos) << equates;
  const std::string readme = e2e::readFileOrEmpty(work_ / "project" / "README.txt");
  EXPECT_NE(readme.find("    pceas --raw --sf2 main.asm\n"), std::string::npos);
  EXPECT_EQ(readme.find("pads a card built with --sf2") != std::string::npos, c.built != c.banks)
      << readme;
  const std::string out = e2e::readFileOrEmpty(work_ / "export.stdout");
  EXPECT_EQ(out.find("  main.pce will hold " + std::to_string(size_t{c.built} * kBank) +
                     " bytes: PCEAS pads") != std::string::npos,
            c.built != c.banks)
      << out;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ExportSf2,
    ::testing::Values(Sf2Case{"m2_5", 320, 320}, Sf2Case{"m1_and_a_bank", 129, 256}),
    [](const ::testing::TestParamInfo<Sf2Case> &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// Room, pins and guards: the project of a small image is edited as a user would, then assembled.

// Bank 0 at $E000: code that prints a text it reads by number ($E100), $FF filler around the
// text, the vectors. Bank 1 at $4000: a table, $00 filler, and a tail that ends the bank. Bank
// 2 at $E000: a table whose room of $00 runs to the end of the last window.
ExportInput roomImage() {
  std::string rom(3 * kBank, '\xFF');
  const auto put = [&rom](size_t at, std::initializer_list<int> bytes) {
    for (const int b : bytes) {
      rom[at++] = static_cast<char>(b);
    }
  };
  put(0x0000, {0x78,             // SEI
               0xA2, 0x00,       // LDX #$00
               0xBD, 0x00, 0xE1, // LDA $E100,X: the text, by number
               0xF0, 0x06,       // BEQ done
               0x8D, 0x02, 0x00, // STA $0002
               0xE8,             // INX
               0x80, 0xF5,       // BRA $E003
               0x60});           // done: RTS
  put(0x0100, {'H', 'E', 'L', 'L', 'O', 0});
  for (size_t v = 0; v < 5; ++v) {
    put(0x1FF6 + 2 * v, {0x00, 0xE0});
  }
  put(0x2000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  std::fill(rom.begin() + 0x2010, rom.begin() + 0x3F00, '\0');
  for (size_t i = 0x3F00; i < 0x4000; ++i) {
    rom[i] = static_cast<char>(i * 7 + 1);
  }
  std::fill(rom.begin() + 0x4000, rom.end(), '\0');
  put(0x4000, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80});
  ExportInput input;
  input.image = rom;
  input.cfg = sectionText({{"main", "code", 0, 0xE000, 0, 0}, {"late", "inc_data", 2, 0xE000, 8}});
  input.labels = labelText({{"done", 0x000E, 0xE00E},
                            {"text", 0x0100, 0xE100},
                            {"vectors", 0x1FF6, 0xFFF6},
                            {"table", 0x2000, 0x4000},
                            {"tail", 0x3F00, 0x5F00}});
  return input;
}

// Inserts `line` into the bank file's text: right after the label line `label:`, or at the
// end of the stretch that label is in (before the first guard after it).
bool editSource(const fs::path &file, const std::string &label, bool atEnd,
                const std::string &line) {
  std::string text = e2e::readFileOrEmpty(file);
  size_t at = text.find("\n" + label + ":\n");
  if (at == std::string::npos) {
    return false;
  }
  at += label.size() + 3;
  if (atEnd) {
    at = text.find("\t.if ", at);
    if (at == std::string::npos) {
      return false;
    }
  }
  text.insert(at, line);
  return e2e::writeFile(file, text, e2e::Parents::mustExist);
}

struct RoomEdit {
  const char *name;
  const char *file;
  const char *label;
  bool atEnd;       ///< at the end of the label's stretch, else right after the label
  std::string line; ///< inserted
  /// What the guard says (a line of PCEAS's output), or empty: then the image with `change`.
  std::string failure;
  void (*change)(std::string &image) = nullptr;
};

void PrintTo(const RoomEdit &edit, std::ostream *out) { *out << edit.name; }

class ExportRoom : public ExportRoundTrip, public ::testing::WithParamInterface<RoomEdit> {};

TEST_P(ExportRoom, EditedSourceKeepsItsFixedPointsOrFailsNamingTheStretch) {
  REQUIRE_PCEAS();
  const RoomEdit &edit = GetParam();
  const ExportInput input = roomImage();
  ASSERT_NO_FATAL_FAILURE(roundTrip(pceas, input));
  ASSERT_TRUE(editSource(work_ / "project" / edit.file, edit.label, edit.atEnd, edit.line))
      << "no place for the edit (scratch folder " << work_ << ")";
  fs::remove(work_ / "project" / "main.pce");
  const int status = assemble(pceas, "project");
  const std::string output = e2e::readFileOrEmpty(work_ / "pceas.stdout");
  if (!edit.failure.empty()) {
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(edit.failure), std::string::npos) << output;
    return;
  }
  ASSERT_EQ(status, 0) << output << "(scratch folder " << work_ << ")";
  std::string expected = input.image;
  edit.change(expected);
  expectBuilt("project", expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, ExportRoom,
    ::testing::Values(
        // A longer text takes room from the filler after it; nothing else moves.
        RoomEdit{"text_within_room", "bank_00.asm", "text", true, "    .db $21,$21\n", "",
                 [](std::string &image) { image[0x106] = image[0x107] = '!'; }},
        // Code that grows pushes its own stretch on, into the room before the pinned text.
        RoomEdit{"code_within_room", "bank_00.asm", "done", false, "          NOP\n", "",
                 [](std::string &image) {
                   image.insert(image.begin() + 0x0E, '\xEA');
                   image.erase(image.begin() + 0x10);
                 }},
        // Room of $00 in bank 1 shrinks as the table grows.
        RoomEdit{"table_within_room", "bank_01.asm", "table", true, "    .db $aa,$bb,$cc\n", "",
                 [](std::string &image) {
                   image[0x2010] = '\xAA';
                   image[0x2011] = '\xBB';
                   image[0x2012] = '\xCC';
                 }},
        RoomEdit{"code_past_the_text", "bank_00.asm", "done", false, "\t.ds 242, $ea\n",
                 "\t.fail \"bank $00: the stretch from $e000 (main) has grown past $e100, a place "
                 "referred to by number\""},
        RoomEdit{"text_past_the_vectors", "bank_00.asm", "text", true, "\t.ds 7921, $21\n",
                 "\t.fail \"bank $00: the stretch from $e100 (text) has grown past $fff6, the "
                 "interrupt vectors\""},
        RoomEdit{"vectors_past_the_bank", "bank_00.asm", "vectors", true, "    .db $00\n",
                 "\t.fail \"bank $00: the stretch from $fff6 (vectors) has grown past $10000, the "
                 "end of the bank\""},
        RoomEdit{"table_past_the_tail", "bank_01.asm", "table", true, "\t.ds 7921, $aa\n",
                 "\t.fail \"bank $01: the stretch from $4000 (table) has grown past $5f00, the "
                 "stretch from $5f00\""},
        RoomEdit{"tail_past_the_bank", "bank_01.asm", "tail", true, "    .db $00\n",
                 "\t.fail \"bank $01: the stretch from $5f00 (tail) has grown past $6000, the "
                 "end of the bank\""},
        // In the last window the bank's end is $10000, which "*" shows as $0000.
        RoomEdit{"late_within_room", "bank_02.asm", "late", true, "    .db $aa\n", "",
                 [](std::string &image) { image[0x4008] = '\xAA'; }},
        RoomEdit{"late_past_the_bank", "bank_02.asm", "late", true, "\t.ds 8185, $aa\n",
                 "\t.fail \"bank $02: the stretch from $e000 (late) has grown past $10000, the "
                 "end of the bank\""}),
    [](const ::testing::TestParamInfo<RoomEdit> &param) { return std::string(param.param.name); });

} // namespace
