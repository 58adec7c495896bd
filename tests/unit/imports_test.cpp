// The map's imported names, one rule per case: which name a label gets when symbol files give
// several, where names of mirrored banks and of RAM go, and which untyped labels lead the trace
// on. Each case maps a 32 KiB image whose reset at $E000 calls $E010 and then $C000 with a bank
// read from RAM in MPR6 (bank 1 holds an RTS at its start) and lists the labels written.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bytemap.h"
#include "imports.h"
#include "sectionplan.h"
#include "memorymap.h"
#include "rom.h"
#include "test_support.h"
#include "tracer.h"

namespace tarvolex {
namespace {

struct NameCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> files; ///< file name, text; in order
  std::vector<std::string> labels; ///< "name physical logical", as written, in order
  bool bank1Traced = false;        ///< bank 1's RTS was found as code
  std::vector<std::pair<int32_t, bool>> code = {}; ///< physical address: found as code or not
};

void PrintTo(const NameCase &c, std::ostream *out) { *out << c.name; }

class ImportedNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ImportedNames, GiveTheLabels) {
  const NameCase &c = GetParam();
  std::vector<uint8_t> image(0x8000, 0xFF);
  const std::vector<uint8_t> reset = {
      0x20, 0x10, 0xE0, // JSR $E010
      0xA5, 0x08,       // LDA <$08
      0x53, 0x40,       // TAM #$40
      0x20, 0x00, 0xC0, // JSR $C000
      0x40,             // RTI
  };
  std::copy(reset.begin(), reset.end(), image.begin());
  image[0x10] = 0x60;   // RTS
  image[0x18] = 0x60;   // RTS that nothing calls
  image[0x2000] = 0x60; // bank 1: RTS
  for (int v = 0; v < 5; ++v) {
    image[static_cast<size_t>(0x1FF6 + 2 * v)] = 0x00;
    image[static_cast<size_t>(0x1FF7 + 2 * v)] = 0xE0;
  }
  test::ScratchDir dir;
  MemoryMap map;
  ASSERT_EQ(initializeMemoryMap(&map), 1);
  ASSERT_EQ(loadROM(dir.write("image.pce", image).c_str(), &map), 1);
  ImportOptions options;
  for (const auto &[file, text] : c.files) {
    options.symbolFiles.push_back(dir.write(file, text));
  }
  ByteMap bytes(&map, cartridgeOwnPages(&map));
  TraceInput input;
  input.map = &map;
  input.entries.push_back(EntryPoint{"irq_reset", 0xE000, resetRegisters()});
  Imports imports(options);
  ASSERT_EQ(imports.load(map, image.size(), bytes, input), 1);
  const TraceResult trace = imports.trace(input, bytes);
  MapLayout layout = planLayout(bytes, trace, input.externals);
  imports.name(bytes, layout);
  std::vector<std::string> labels;
  for (const LabelEntry &l : layout.labels) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %x %04x", l.name.c_str(), static_cast<unsigned>(l.physical),
                  static_cast<unsigned>(l.logical));
    labels.emplace_back(text);
  }
  EXPECT_EQ(labels, c.labels);
  EXPECT_EQ(bytes.kind(0x2000) == ByteKind::CodeStart, c.bank1Traced);
  for (const auto &[physical, isCode] : c.code) {
    EXPECT_EQ(bytes.kind(physical) == ByteKind::CodeStart, isCode) << std::hex << physical;
  }
  destroyMemoryMap(&map);
}

const char *const kGenerated[] = {"irq_reset 0 e000", "sub_00_e010 10 e010",
                                  "sub_xx_c000 ffffffff c000"};

const NameCase g_Cases[] = {
    {"generated_names_without_files",
     {},
     {kGenerated[0], kGenerated[1], kGenerated[2]}},
    {"imported_name_replaces_generated_one",
     {{"a.sym", "Bank\tAddr\tLabel\n  00\te010\thelper\n"}},
     {kGenerated[0], "helper 10 e010", kGenerated[2]}},
    {"first_file_wins_at_one_address",
     {{"a.sym", "[symbols]\n00:e010 80000000 0001:1:0 first\n"},
      {"b.mlb", "PcePrgRom:0010:second\n"}},
     {kGenerated[0], "first 10 e010", kGenerated[2]}},
    {"first_line_wins_in_one_file",
     {{"a.sym", "Bank\tAddr\tLabel\n  00\te010\tfirst\n  00\te010\tsecond\n"}},
     {kGenerated[0], "first 10 e010", kGenerated[2]}},
    {"name_given_elsewhere_before_is_not_written",
     {{"a.sym", "Bank\tAddr\tLabel\n  00\te010\thelper\n"}, {"b.mlb", "PcePrgRom:0005:helper\n"}},
     {kGenerated[0], "helper 10 e010", kGenerated[2]}},
    {"mirrored_bank_folds_onto_the_image",
     {{"a.sym", "Bank\tAddr\tLabel\n  04\te010\tmirrored\n"}},
     {kGenerated[0], "mirrored 10 e010", kGenerated[2]}},
    {"emulator_ram_never_folds_onto_rom_mirrors",
     {{"b.mlb", "PceCardRam:0010:card\nPceWorkRam:0010:ram\n"}},
     {kGenerated[0], kGenerated[1], "ram 1f0010 2010", kGenerated[2]}},
    {"logical_label_names_the_unknown_call",
     {{"b.mlb", "PceMemory:C000:far\nPceMemory:0000:vdc\n"}},
     {kGenerated[0], kGenerated[1], "far ffffffff c000", "vdc ffffffff 0000"}},
    {"table_label_resolves_the_unknown_call",
     {{"a.sym", "Bank\tAddr\tLabel\n  01\tc000\tfar_one\n"}},
     {kGenerated[0], kGenerated[1], "far_one 2000 c000", kGenerated[2]},
     true},
    {"table_labels_of_two_banks_resolve_nothing",
     {{"a.sym", "Bank\tAddr\tLabel\n  01\tc000\tone\n  02\tc000\ttwo\n"}},
     {kGenerated[0], kGenerated[1], "one 2000 c000", "two 4000 c000", kGenerated[2]}},
    {"plain_name_wins_over_a_compilers_alias_in_one_file",
     {{"a.sym", "Bank\tAddr\tLabel\n  00\te010\t_helper.3\n  00\te010\thelper\n"},
      {"b.sym", "[symbols]\n00:e000 80000000 0001:1:0 start\n00:e000 80000000 0001:1:0 _start.1\n"}},
     {"start 0 e000", "helper 10 e010", kGenerated[2]}},
    {"an_earlier_files_alias_still_wins",
     {{"a.sym", "Bank\tAddr\tLabel\n  00\te010\t_helper.3\n"},
      {"b.sym", "Bank\tAddr\tLabel\n  00\te010\thelper\n"}},
     {kGenerated[0], "_helper.3 10 e010", kGenerated[2]}},
    {"bank_past_ff_is_skipped",
     {{"a.sym", "[symbols]\n100:e010 80000000 0001:1:0 far_away\n"}},
     {kGenerated[0], kGenerated[1], kGenerated[2]}},
    // Of the table form's labels in a bank with code: one on bytes that hold up as code is an
    // entry point; one on $ff filler (BBS7 <$ff, into its own bytes) a name only.
    {"table_label_on_code_nothing_calls_is_an_entry_point",
     {{"a.sym", "Bank\tAddr\tLabel\n  00\te018\tunused\n  00\te020\tfiller\n"}},
     {kGenerated[0], kGenerated[1], "unused 18 e018", "filler 20 e020", kGenerated[2]},
     false,
     {{0x18, true}, {0x20, false}}},
    {"emulator_rom_label_is_no_entry_point",
     {{"b.mlb", "PcePrgRom:2000:bank1_start\n"}},
     {kGenerated[0], kGenerated[1], "bank1_start 2000 4000", kGenerated[2]}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImportedNames, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<NameCase> &param) {
                           return std::string(param.param.name);
                         });

} // namespace
} // namespace tarvolex
