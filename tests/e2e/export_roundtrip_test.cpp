// Round trips of tarvolex-export through the real PCEAS: a generated image, its section and
// label definitions, the export, then `pceas --raw main.asm` in the project folder; the
// assembled main.pce must be the image's bytes exactly (its 512-byte header left out). The
// pages of --html for the same input must show the project's source line for line, put each
// label at the bank and address PCEAS gave it, and link only to anchors that are there.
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

  // Exports `input` into work/<dir> and assembles it there; expects main.pce to be the image.
  void roundTrip(const std::string &pceas, const ExportInput &input,
                 const std::string &dir = "project") {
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
    const e2e::RunResult exported =
        run(TARVOLEX_EXPORT_BINARY, "tarvolex-export", args, work_, "export");
    ASSERT_EQ(exported.exitStatus, 0)
        << e2e::readFileOrEmpty(work_ / "export.stderr") << "(scratch folder " << work_ << ")";
    const std::string out = e2e::readFileOrEmpty(work_ / "export.stdout");
    const auto lines = e2e::splitLines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "cd " + dir + " && pceas --raw main.asm\n");

    const e2e::RunResult assembled =
        run(pceas, "pceas", {"--raw", "main.asm"}, work_ / dir, "pceas");
    ASSERT_EQ(assembled.exitStatus, 0)
        << e2e::readFileOrEmpty(work_ / "pceas.stdout") << "(scratch folder " << work_ << ")";
    const std::string built = e2e::readFileOrEmpty(work_ / dir / "main.pce");
    const std::string expected = input.image.substr(input.header);
    ASSERT_EQ(built.size(), expected.size()) << "(scratch folder " << work_ << ")";
    const auto diff = std::mismatch(built.begin(), built.end(), expected.begin());
    if (diff.first != built.end()) {
      const auto at = static_cast<size_t>(diff.first - built.begin());
      FAIL() << "main.pce differs from the image first at $" << hex(at) << " (bank $"
             << hex(at / kBank) << " offset $" << hex(at % kBank) << "): $"
             << hex(static_cast<uint8_t>(*diff.first)) << " instead of $"
             << hex(static_cast<uint8_t>(*diff.second)) << " (scratch folder " << work_ << ")";
    }
    checkPages(args, dir);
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
    for (std::string_view line : e2e::splitLines(e2e::readFileOrEmpty(work_ / dir / "main.sym"))) {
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

  fs::path work_;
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

} // namespace
