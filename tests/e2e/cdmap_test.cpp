// End-to-end tests of tarvolex-map on CD images: the project's own discs (tools/cdfixture.h) in
// every form people keep them, mapped and then listed by `tarvolex -c` with the command the map
// prints; the code in the listings must be exactly the discs' code. Bad images give one error
// and leave nothing behind. Whole files of two cases are compared with tests/cdmap/<case>/;
// TARVOLEX_UPDATE_GOLDEN=1 rewrites them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "cdfixture.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
namespace fx = tarvolex::cdfixture;
using e2e::readFileOrEmpty;

// Each test works in a subfolder of this one that freshDir empties first, so nothing from an
// earlier run or case can satisfy a check.
const fs::path g_Work = TARVOLEX_CDMAP_WORK_DIR;
const fs::path g_Expected = TARVOLEX_CDMAP_GOLDEN_DIR;

void writeSet(const fs::path &dir, const std::vector<fx::SetFile> &files) {
  for (const fx::SetFile &f : files) {
    e2e::writeFile(dir / f.name,
                   std::string_view(reinterpret_cast<const char *>(f.bytes.data()), f.bytes.size()),
                   e2e::Parents::create);
  }
}

// When golden files are being updated this writes and returns without comparing, so such a run
// cannot fail on content. The function is void, so a failed ASSERT leaves only this function and
// the caller goes on to its next file.
void expectFile(const std::string &caseName, const std::string &file, const std::string &actual) {
  const fs::path path = g_Expected / caseName / file;
  if (e2e::updatingGolden()) {
    e2e::writeFile(path, actual, e2e::Parents::create);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(readFileOrEmpty(path), actual) << "differs from " << path;
}

// The files of a folder, names only, sorted.
std::set<std::string> filesIn(const fs::path &dir) {
  std::set<std::string> names;
  // The walk also yields subfolders, which enter the set as relative paths like the files. The
  // set's sorting makes the result independent of the order in which the file system lists
  // entries.
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

// A disc in one of the forms: the files of the set, and the one the user names.
struct Form {
  const char *name;
  // The file the user names must come first in the returned vector: the tests write the whole set
  // and pass files.front().name to tarvolex-map.
  std::function<std::vector<fx::SetFile>(const fx::Disc &)> files;
};

// The position in this array is the second parameter of CdForms. The name becomes part of a test
// name, so it may hold only letters, digits and underscores; the test also compares it with "iso"
// and "wav_and_iso" to choose what it expects.
const Form g_Forms[] = {
    {"iso",
     [](const fx::Disc &d) {
       return std::vector<fx::SetFile>{{d.name + ".iso", d.data}};
     }},
    {"raw_bin",
     [](const fx::Disc &d) {
       return std::vector<fx::SetFile>{{d.name + ".bin", fx::rawTrack(d.data, 0, 0)}};
     }},
    {"redump", [](const fx::Disc &d) { return fx::redumpSet(d); }},
    {"wav_and_iso", [](const fx::Disc &d) { return fx::wavSet(d); }},
    {"data_called_audio", [](const fx::Disc &d) { return fx::redumpSet(d, true); }},
};

// The instruction mnemonics of the code sections of every listing in `dir`, by bank, in the
// order of their addresses.
std::map<unsigned, std::vector<std::string>> listedCode(const fs::path &dir) {
  // Keyed by bank, then by the section's .org address. The inner map sorts the sections, so
  // neither the directory order nor the order within a file affects the result; sections with the
  // same bank and address are appended in reading order.
  std::map<unsigned, std::map<unsigned, std::vector<std::string>>> byOrg;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".asm" || entry.path().filename() == "main.asm") {
      continue;
    }
    // These three start afresh for each file and then hold until the next directive changes them.
    // Instruction lines before the first .code are therefore ignored, as is everything after a
    // .data until the next .code.
    bool inCode = false;
    unsigned bank = 0;
    unsigned org = 0;
    const std::string text = readFileOrEmpty(entry.path()); // outlives the lines
    for (std::string_view line : e2e::splitLines(text)) {
      if (line.ends_with('\n')) {
        line.remove_suffix(1);
      }
      if (line.starts_with("\t.code")) {
        inCode = true;
      } else if (line.starts_with("\t.data")) {
        inCode = false;
      } else if (line.starts_with("\t.bank ")) {
        // The prefix is seven characters long, a tab included, and the number after it is read as
        // hexadecimal, so "10" means bank 16. The .org prefix below is also seven long because it
        // takes in the '$': "$C000" is parsed from "C000".
        bank = static_cast<unsigned>(std::stoul(std::string(line.substr(7)), nullptr, 16));
      } else if (line.starts_with("\t.org $")) {
        org = static_cast<unsigned>(std::stoul(std::string(line.substr(7)), nullptr, 16));
      } else if (inCode && line.starts_with("          ")) {
        // Instructions are indented by exactly these ten spaces. For a line without operands, such
        // as RTS, find returns npos and substr takes all that is left.
        const std::string_view rest = line.substr(10);
        byOrg[bank][org].emplace_back(rest.substr(0, rest.find(' ')));
      }
    }
  }
  // Joining the sections drops their boundaries. Code at $4000 that the listing splits into
  // sections at $4000 and $4010 gives the same sequence as one undivided piece of the fixture.
  std::map<unsigned, std::vector<std::string>> code;
  for (const auto &[bank, sections] : byOrg) {
    for (const auto &[org, lines] : sections) {
      code[bank].insert(code[bank].end(), lines.begin(), lines.end());
    }
  }
  return code;
}

// The expected side of the comparison, built in the same shape as listedCode: mnemonics by bank in
// address order, operands left out.
std::map<unsigned, std::vector<std::string>> fixtureCode(const fx::Disc &disc) {
  std::map<unsigned, std::map<unsigned, std::vector<std::string>>> byOrg;
  for (const auto &[position, piece] : disc.pieces) {
    for (const fx::Line &line : piece.lines) {
      // Lines without a mnemonic are skipped before byOrg is touched, so a bank holding no
      // instructions gets no entry. An empty entry would make the map differ from the listing's.
      if (!line.mnemonic.empty()) {
        byOrg[piece.bank][piece.logical].emplace_back(line.mnemonic);
      }
    }
  }
  std::map<unsigned, std::vector<std::string>> code;
  for (const auto &[bank, pieces] : byOrg) {
    for (const auto &[org, lines] : pieces) {
      code[bank].insert(code[bank].end(), lines.begin(), lines.end());
    }
  }
  return code;
}

// The command the map printed last, as the folder to go to and the arguments of tarvolex.
bool nextCommand(const std::string &out, std::string &folder, std::vector<std::string> &args) {
  std::vector<std::string_view> lines = e2e::splitLines(out);
  if (lines.empty()) {
    return false;
  }
  std::string last(lines.back());
  // The command must be the last line and end in a newline. Every false return comes before the
  // first assignment to folder or args, so a failure leaves both unchanged.
  if (!last.starts_with("cd ") || !last.ends_with('\n')) {
    return false;
  }
  last.pop_back();
  const size_t and_ = last.find(" && tarvolex ");
  if (and_ == std::string::npos) {
    return false;
  }
  // For "cd boot && tarvolex -c a.iso" the separator is found at 7: four characters from 3 give
  // "boot", and skipping its 13 characters leaves "-c a.iso" from 20 on.
  folder = last.substr(3, and_ - 3);
  std::string rest = last.substr(and_ + 13);
  args.clear();
  // Arguments are split at single spaces with no regard for quotes, so the printed command must
  // hold no argument with a space in it. For the last one space is npos, and substr cuts the
  // oversized length to the end of the string.
  for (size_t at = 0; at < rest.size();) {
    const size_t space = rest.find(' ', at);
    args.push_back(rest.substr(at, space - at));
    at = space == std::string::npos ? rest.size() : space + 1;
  }
  return true;
}

// An empty folder means that the map failed or printed no usable command; list then keeps its
// defaults. Callers check folder before they use the rest.
struct Mapped {
  e2e::CapturedRun map;
  e2e::CapturedRun list;
  fs::path folder;
};

// Maps `image` in `dir` and runs the command it prints.
Mapped mapAndList(const fs::path &dir, const std::string &image) {
  Mapped m;
  m.map = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {image});
  std::string folder;
  std::vector<std::string> args;
  // ADD_FAILURE records the failure and carries on, which a function returning a value needs: the
  // ASSERT macros can only be used where the return type is void.
  if (m.map.result.exitStatus != 0 || !nextCommand(m.map.out, folder, args)) {
    ADD_FAILURE() << "status " << m.map.result.exitStatus << " " << m.map.err << m.map.out;
    return m;
  }
  // The printed folder is relative to where the map ran. Running tarvolex inside it lets the
  // relative file names in args resolve as they would for a user typing the command.
  m.folder = dir / folder;
  m.list = e2e::runCaptured(m.folder, TARVOLEX_BINARY, "tarvolex", args);
  return m;
}

// The parameters are an index into fx::allDiscs() and an index into g_Forms. The name generator
// below looks both up again, so allDiscs() must return the same order on every call.
class CdForms : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

// Every disc in every form: the listings hold the disc's code, no more and no less, and every
// name they use is defined.
TEST_P(CdForms, ListingsHoldExactlyTheDiscsCode) {
  const auto [discIndex, formIndex] = GetParam();
  const fx::Disc disc = fx::allDiscs()[discIndex];
  const Form &form = g_Forms[formIndex];
  const fs::path dir = e2e::freshDir(g_Work, disc.name + "_" + form.name);
  const std::vector<fx::SetFile> files = form.files(disc);
  writeSet(dir, files);
  const Mapped m = mapAndList(dir, files.front().name);
  ASSERT_FALSE(m.folder.empty());
  EXPECT_EQ(m.map.err, "");
  // For raw-sector forms the map has to write data.iso and name it in its command; for the other
  // two the command ends with an .iso that is not data.iso in the output folder. The std::string
  // on the right makes this compare text instead of pointers.
  const bool raw = form.name != std::string("iso") && form.name != std::string("wav_and_iso");
  EXPECT_EQ(fs::exists(m.folder / "data.iso"), raw);
  EXPECT_TRUE(m.map.out.ends_with(raw ? " sections.cfg data.iso\n" : ".iso\n")) << m.map.out;
  ASSERT_TRUE(m.list.result.failure.empty()) << m.list.result.failure;
  EXPECT_EQ(m.list.result.exitStatus, 0) << m.list.err;
  // Error messages are looked for separately from the exit status; other messages, such as
  // warnings, are allowed.
  EXPECT_EQ(m.list.err.find("[Error]"), std::string::npos) << m.list.err;
  // Without this check, two empty maps would compare equal and the test would pass on a disc with
  // no code.
  ASSERT_FALSE(fixtureCode(disc).empty());
  EXPECT_EQ(listedCode(m.folder), fixtureCode(disc));
  EXPECT_EQ(e2e::undefinedNames(m.folder), std::vector<std::string>{})
      << "names the listings use that no file defines";
}

INSTANTIATE_TEST_SUITE_P(Discs, CdForms,
                         ::testing::Combine(::testing::Range<size_t>(0, fx::allDiscs().size()),
                                            ::testing::Range<size_t>(0, std::size(g_Forms))),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &param) {
                           return fx::allDiscs()[std::get<0>(param.param)].name + "_" +
                                  g_Forms[std::get<1>(param.param)].name;
                         });

// Whole files of two runs: the redump set of the main disc and the overlay disc as an .iso.
TEST(CdGolden, WholeFiles) {
  const struct {
    const char *name;
    fx::Disc disc;
    std::vector<fx::SetFile> files;
  } cases[] = {
      {"boot_redump", fx::mainDisc(), fx::redumpSet(fx::mainDisc())},
      {"overlay_iso", fx::overlayDisc(), {{"overlay.iso", fx::overlayDisc().data}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix keeps this folder apart from the CdForms one: the main disc in redump form uses
    // "boot_redump" there, which is also a case name here.
    const fs::path dir = e2e::freshDir(g_Work, std::string("golden_") + c.name);
    writeSet(dir, c.files);
    const Mapped m = mapAndList(dir, c.files.front().name);
    ASSERT_FALSE(m.folder.empty());
    expectFile(c.name, "stdout", m.map.out);
    // The folder is read after both programs have run, so the map's files and the listings are
    // both compared. A newly produced file fails until it has a golden copy.
    for (const std::string &name : filesIn(m.folder)) {
      if (name != "data.iso") {
        expectFile(c.name, name, readFileOrEmpty(m.folder / name));
      }
    }
  }
}

// A second run replaces what the first wrote, says so, and touches nothing else in DIR.
TEST(CdRerun, ReplacesItsFilesAndSaysSo) {
  const fs::path dir = e2e::freshDir(g_Work, "rerun");
  writeSet(dir, fx::redumpSet(fx::mainDisc()));
  ASSERT_EQ(e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"-d", "out", "boot.cue"})
                .result.exitStatus,
            0);
  // A file the map did not write, to show that the second run leaves it alone. With mustExist the
  // folder is not created here, so it has to come from the first run.
  e2e::writeFile(dir / "out" / "notes.txt", "mine\n", e2e::Parents::mustExist);
  const e2e::CapturedRun again =
      e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"-d", "out", "boot.cue"});
  EXPECT_EQ(again.result.exitStatus, 0);
  // The whole stream is compared, so the order of the messages counts, and notes.txt must not be
  // mentioned. Replacing files is reported on standard error, yet the status stays 0.
  EXPECT_EQ(again.err, "tarvolex-map: out/data.iso: replaced\n"
                       "tarvolex-map: out/sections.cfg: replaced\n"
                       "tarvolex-map: out/labels.cfg: replaced\n"
                       "tarvolex-map: out/report.txt: replaced\n");
  // The parentheses around the set are needed: the preprocessor would otherwise take the commas
  // inside the braces as separators of macro arguments.
  EXPECT_EQ(filesIn(dir / "out"), (std::set<std::string>{"data.iso", "labels.cfg", "notes.txt",
                                                         "report.txt", "sections.cfg"}));
  EXPECT_EQ(readFileOrEmpty(dir / "out" / "notes.txt"), "mine\n");
  EXPECT_EQ(fs::file_size(dir / "out" / "data.iso"), fx::kTrackRecords * fx::kRecord);
}

// The fixture's loader with cd_read in a routine of its own that reads into bank $85 (the boot
// maps $84 at $C000): the overlay is reached after the routine returns, in the bank cd_read
// mapped.
// clang-format off
fx::Piece routineLoader() {
  // The addresses are fixed by the instruction lengths: 1 + 3 + 3 + 2 bytes put the routine at
  // $4009, which the first JSR encodes as 09 40. Adding or removing an instruction before it means
  // changing that operand too.
  return {0x80, 0x4000, {
      {"SEI", {0x78}},                          // $4000
      {"JSR", {0x20, 0x09, 0x40}},              // load
      {"JSR", {0x20, 0x00, 0xC0}},              // the overlay
      {"BRA", {0x80, 0xFE}},                    // $4007: itself
      {"LDA", {0xA9, 0x00}},                    // $4009 load
      {"STA", {0x85, 0xFC}},
      {"STA", {0x85, 0xFD}},
      {"LDA", {0xA9, 0x04}},
      {"STA", {0x85, 0xFE}},
      {"LDA", {0xA9, 0x06}},
      {"STA", {0x85, 0xFF}},
      {"LDA", {0xA9, 0x85}},
      {"STA", {0x85, 0xFA}},
      {"LDA", {0xA9, 0x01}},
      {"STA", {0x85, 0xF8}},
      {"JSR", {0x20, 0x09, 0xE0}},              // cd_read
      {"RTS", {0x60}},
  }};
}
// clang-format on

// cd_read calls of loaders that differ from the fixture's in how they set the arguments: an
// overlay is followed only when every argument is known on the path, and never guessed.
TEST(CdOverlay, FollowedOnlyWithEveryArgumentKnown) {
  using Bytes = std::vector<uint8_t>;
  // Line numbers refer to the unchanged loader, so an insertion does not shift later ones. Several
  // insertions at one line keep their listed order, and bytes may hold more than one instruction.
  struct Change {
    size_t line; // of overlayLoader()
    bool insert; // before the line, else in its place
    Bytes bytes;
  };
  // The CPU's zero page lies at $2000, so 8D FF 20 stores to the same byte as STA $FF. The indexed
  // store 9D F0 20 can reach any argument from $F0 up, depending on X. In the rotate case, ROR A
  // moves a bit of an unknown byte into the carry and 66 FE shifts it into $FE.
  const struct {
    const char *what;
    std::vector<Change> changes;
    bool followed;
    std::string file = "overlay1_84.asm";           // the overlay's listing
    std::optional<fx::Piece> loader = std::nullopt; // in place of the changed fixture's
  } cases[] = {
      {"stores to zero page", {}, true},
      {"an absolute store", {{7, false, {0x8D, 0xFF, 0x20}}}, true},
      {"_dh loaded from memory", {{6, false, {0xAD, 0x00, 0x22}}}, false},
      {"an indexed store after the arguments", {{12, true, {0x9D, 0xF0, 0x20}}}, false},
      {"a System Card call after the arguments", {{12, true, {0x20, 0x7B, 0xE0}}}, false},
      {"a rotate of _dl through a carry not known",
       {{12, true, {0xAD, 0x00, 0x22, 0x6A, 0x66, 0xFE}}},
       false},
      {"a CPU address in _bx",
       {{6, false, {0xA9, 0x01}},
        {8, false, {0xA9, 0x00}},
        {10, true, {0xA9, 0xC0}},
        {10, true, {0x85, 0xFB}}},
       true},
      {"a bank the boot does not map", {{8, false, {0xA9, 0x85}}}, true, "overlay1_85.asm"},
      {"cd_read in a loading routine", {}, true, "overlay1_85.asm", routineLoader()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const fx::Piece original = fx::overlayLoader();
    fx::Piece loader = c.loader.value_or(fx::Piece{original.bank, original.logical, {}});
    // A case with its own loader skips this loop, so its changes would have no effect.
    for (size_t i = 0; i < original.lines.size() && !c.loader; ++i) {
      bool replaced = false;
      for (const Change &change : c.changes) {
        if (change.line == i && change.insert) {
          // The "?" stands in for the mnemonic, which this test never compares; only the bytes
          // matter.
          loader.lines.push_back({"?", change.bytes});
        } else if (change.line == i) {
          loader.lines.push_back({"?", change.bytes});
          replaced = true;
        }
      }
      if (!replaced) {
        loader.lines.push_back(original.lines[i]);
      }
    }
    fx::Boot boot;
    // The boot loads a single record, while the loader sits at record 2 and the overlay at record
    // 4. The overlay can then be reached only by following cd_read.
    boot.records = 1;
    const fx::Disc disc = fx::makeDisc(
        "loader", boot, {{2 * fx::kRecord, loader}, {4 * fx::kRecord, fx::overlayProgram()}});
    const fs::path dir = e2e::freshDir(g_Work, "overlay_arguments");
    writeSet(dir, {{"loader.iso", disc.data}});
    const Mapped m = mapAndList(dir, "loader.iso");
    ASSERT_FALSE(m.folder.empty());
    // The closing comma is part of the search, so that a count of 1 does not also match 10 or
    // more.
    const std::string counts = c.followed ? "cd_read: overlays followed 1, arguments not known 0,"
                                          : "cd_read: overlays followed 0, arguments not known 1,";
    EXPECT_NE(m.map.out.find(counts), std::string::npos) << m.map.out;
    EXPECT_EQ(fs::exists(m.folder / c.file), c.followed);
    EXPECT_EQ(m.list.result.exitStatus, 0) << m.list.err;
    if (c.followed) {
      // The overlay's call must appear under its label, which shows that the overlay was listed as
      // code and not merely written out as data.
      EXPECT_NE(readFileOrEmpty(m.folder / c.file).find("JSR     ma_mul8u"), std::string::npos);
    }
  }
}

// Bad images: one line on standard error naming the file and the cause, status 1, nothing
// written.
TEST(CdBadImages, OneClearErrorAndNothingWritten) {
  const fx::Disc disc = fx::mainDisc();
  const auto withBoot = [&disc](const fx::Boot &boot) { return fx::withBootRecord(disc, boot); };
  fx::Boot unsigned_;
  unsigned_.signature = false;
  fx::Boot pastTrack;
  // Records count from 0, so a track of 8 ends with record 7. Loading two from 7 on needs record
  // 8, which is not there.
  pastTrack.record = 7;
  std::vector<uint8_t> garbage(6000);
  // A fixed formula gives the same bytes on every run, so a failure can be repeated. The cast
  // keeps the low eight bits: index 16 gives 208 + 1 + 1 = 210.
  for (size_t i = 0; i < garbage.size(); ++i) {
    garbage[i] = static_cast<uint8_t>(i * 13 + (i >> 4) + 1);
  }
  // In the short-track case, track 2 starts at 00:10:00; at 75 sectors a second, track 1 should
  // hold 750, but a.bin has 8.
  const struct {
    const char *what;
    std::vector<fx::SetFile> files;
    std::string expected; // the whole line after "tarvolex-map: "
    std::vector<std::string> options = {};
  } cases[] = {
      {"sheet naming a missing file",
       {{"a.cue", fx::textBytes("FILE \"gone.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                                "  INDEX 01 00:00:00\n")}},
       "a.cue, track 1: cannot open gone.bin: No such file or directory"},
      {"track shorter than its records",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                                "  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:10:00\n")},
        {"a.bin", fx::rawTrack(disc.data, 0, 0)}},
       "a.cue, track 1 (a.bin): the track is shorter than its records: a.bin ends after 8 of "
       "its 750 sectors"},
      {"boot record pointing past the track",
       {{"a.iso", withBoot(pastTrack)}},
       "a.iso: the boot record loads records 7-8, past the end of the data track (8 records)"},
      {"no signature",
       {{"a.iso", withBoot(unsigned_)}},
       "not a PC Engine CD: a.iso: record 1 does not hold the System Card's signature (\"PC "
       "Engine CD-ROM SYSTEM\" at $20)"},
      {"no signature on a sheet's data track",
       [&] {
         fx::Disc copy = disc;
         // The set's file names come from the disc's name, so this gives the a.cue and "a (Track
         // 2).bin" that the expected message quotes.
         copy.name = "a";
         copy.data = withBoot(unsigned_);
         return fx::redumpSet(copy);
       }(),
       "not a PC Engine CD: a.cue, track 2 (a (Track 2).bin): record 1 does not hold the System "
       "Card's signature (\"PC Engine CD-ROM SYSTEM\" at $20)"},
      {"sheet with no data track",
       {{"a.cue", fx::textBytes("FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n")},
        {"a.bin", fx::audioTrack(20)}},
       "a.cue: not a PC Engine CD: none of its 1 tracks is a data track (MODE1/2048, or sectors "
       "with the sync pattern)"},
      {"garbage sheet", {{"a.cue", garbage}}, "a.cue: not a CUE sheet: "},
      {"garbage image", {{"a.iso", garbage}}, "not a PC Engine CD: a.iso: "},
      {"an entry outside what the boot record loads",
       {{"a.iso", disc.data}},
       "entry 84:c000 lies outside what the boot record loads",
       {"-e", "84:c000"}},
      {"options for cartridge images",
       {{"a.iso", disc.data}},
       "a.iso is a CD image: -s, --cdl, --force and --svg are taken for cartridge images only",
       {"--cdl", "a.cdl"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = e2e::freshDir(g_Work, "bad");
    writeSet(dir, c.files);
    // Taken after the inputs are written and compared at the end, so any file left behind shows
    // up. The captured streams are stored beside the folder and do not disturb this.
    const std::set<std::string> before = filesIn(dir);
    std::vector<std::string> args = c.options;
    args.push_back(c.files.front().name);
    const e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
    // A crash or a timeout stops the case here, so it is not mistaken for an orderly exit with
    // status 1.
    ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
    EXPECT_EQ(m.result.exitStatus, 1);
    EXPECT_EQ(m.out, "");
    const std::vector<std::string_view> lines = e2e::splitLines(m.err);
    ASSERT_EQ(lines.size(), 1u) << m.err;
    const std::string prefix = "tarvolex-map: " + c.expected;
    // Only the start is compared: the line still has its newline, and the two garbage cases leave
    // the detailed cause open.
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0] << "\nexpected: " << prefix;
    EXPECT_EQ(filesIn(dir), before);
  }
}

} // namespace
