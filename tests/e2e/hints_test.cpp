// The hints file end to end, on the image mklayout writes: tarvolex-map with a hints file of
// every kind (whole files against tests/hints/<case>/), run again on unchanged inputs, with a
// hint more, over an edited labels.cfg and with a bad line; tarvolex-export with the same
// hints, whose project PCEAS must assemble back into the image. With TARVOLEX_UPDATE_GOLDEN=1
// the expected files are rewritten.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include "cdfixture.h"
#include "e2e_support.h"

#ifndef TARVOLEX_PCEAS
#define TARVOLEX_PCEAS ""
#endif

namespace {

namespace fs = std::filesystem;
using e2e::readFileOrEmpty;

const fs::path g_Work = TARVOLEX_HINTS_WORK_DIR;
const fs::path g_Expected = TARVOLEX_HINTS_GOLDEN_DIR;

// What a user learnt of the layout image, one hint of each kind, and some that do not apply.
const char *const kLayoutHints = R"(; what I know of layout.pce
[reset]
physical = 0
logical = e000
comment = "maps banks 1 to 4, then bank 5 from a variable"

; bank 5 is mapped from RAM at $2010: the reset always puts bank 5 there
[-]
physical = 0
logical = e000
window = 6000
bank = 5
size = 6d

[print_inline]
physical = 2025
logical = c025
inline = 3
comment = "prints the text after its JSR, up to its zero"

[b1_init]
physical = 2000
logical = c000
keeps_mprs = yes

[dispatch]
physical = 8e
logical = e08e
table = e093
table_words = 2
comment = "A = 0 or 1 only: the third word is never used"

[palette]
physical = 4f
logical = e04f
holds = words
size = c
comment = "six colours"

[-]
physical = 5b
logical = e05b
holds = text
size = 11
comment = "the title"

; the other arm of check_flags' branch, which is always taken (SEC / BCS): no path goes there
[-]
physical = af
logical = e0af
holds = bytes
size = 6

[-]
physical = 3
logical = e003
comment = "an instruction's second byte: the comment goes on its line"

[score]
physical = 1f0010
logical = 2010

[far_away]
physical = -1
logical = 4321

[never_called]
physical = -1
logical = 5678
returns = no

[-]
physical = 1f0100
logical = 2100
comment = "in RAM: no line of the project holds it"

[overlay_only]
physical = 0
logical = e000
program = overlay1
comment = "for a CD image"

[sub_00_e06d]
physical = 6d
logical = e06d

[start]
physical = 0
logical = e000
)";

// Compares (or with the update mode rewrites) one expected file of a case.
void expectFile(const std::string &caseName, const std::string &file, const std::string &actual) {
  const fs::path path = g_Expected / caseName / file;
  if (e2e::updatingGolden()) {
    e2e::writeFile(path, actual, e2e::Parents::create);
    return;
  }
  const auto expected = e2e::readFile(path);
  ASSERT_TRUE(expected.has_value()) << "no expected file " << path;
  EXPECT_EQ(*expected, actual) << "differs from " << path;
}

void makeLayout(const fs::path &dir) {
  const e2e::CapturedRun g = e2e::runCaptured(dir, TARVOLEX_MKLAYOUT, "mklayout", {"image"});
  ASSERT_EQ(g.result.exitStatus, 0) << g.err;
}

e2e::CapturedRun map(const fs::path &dir, std::vector<std::string> args) {
  args.push_back("image.pce");
  e2e::CapturedRun m = e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
  EXPECT_TRUE(m.result.failure.empty()) << m.result.failure;
  return m;
}

// Every file of a folder, by name.
std::map<std::string, std::string> filesOf(const fs::path &dir) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = readFileOrEmpty(entry.path());
  }
  return files;
}

// The labels of a labels.cfg: name -> "physical logical".
std::map<std::string, std::string> labelsOf(const fs::path &labelsCfg) {
  std::map<std::string, std::string> labels;
  std::string name;
  std::string physical;
  const std::string text = readFileOrEmpty(labelsCfg); // the lines point into it
  for (const std::string_view raw : e2e::splitLines(text)) {
    std::string line(raw);
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    if (line.starts_with("[")) {
      name = line.substr(1, line.find(']') - 1);
    } else if (line.starts_with("physical = ")) {
      physical = line.substr(11);
    } else if (line.starts_with("logical = ")) {
      labels[name] = physical + " " + line.substr(10);
    }
  }
  return labels;
}

// A folder with the layout image and the hints in image.map/hints.cfg.
fs::path layoutWithHints(const std::string &name, const std::string &hints) {
  const fs::path dir = e2e::freshDir(g_Work, name);
  makeLayout(dir);
  e2e::writeFile(dir / "image.map" / "hints.cfg", hints, e2e::Parents::create);
  return dir;
}

// The map with hints of every kind, then tarvolex on what it wrote, then the export with the same
// hints through PCEAS.
TEST(Hints, MapListAndExportWithEveryKind) {
  const fs::path dir = layoutWithHints("every_kind", kLayoutHints);
  const e2e::CapturedRun m = map(dir, {"-e", "05:6000"});
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  const fs::path out = dir / "image.map";
  expectFile("every_kind", "sections.cfg", readFileOrEmpty(out / "sections.cfg"));
  expectFile("every_kind", "labels.cfg", readFileOrEmpty(out / "labels.cfg"));
  expectFile("every_kind", "stdout", m.out);
  expectFile("every_kind", "stderr", m.err);

  const e2e::CapturedRun t = e2e::runCaptured(out, TARVOLEX_BINARY, "tarvolex",
                                              {"-l", "labels.cfg", "sections.cfg", "../image.pce"});
  EXPECT_EQ(t.result.exitStatus, 0) << t.err;
  EXPECT_EQ(t.err.find("[Error]"), std::string::npos) << t.err;

  const e2e::CapturedRun x =
      e2e::runCaptured(dir, TARVOLEX_EXPORT_BINARY, "tarvolex-export",
                       {"-l", "image.map/labels.cfg", "image.map/sections.cfg", "image.pce"});
  ASSERT_EQ(x.result.exitStatus, 0) << x.err;
  expectFile("every_kind", "export.stderr",
             e2e::maskLocations(x.err, e2e::LocationForm::fileColonLine));
  for (const char *bank : {"bank_00.asm", "bank_01.asm"}) {
    expectFile("every_kind", bank, readFileOrEmpty(dir / "image.src" / bank));
  }
  const char *fromEnvironment = std::getenv("TARVOLEX_PCEAS");
  const std::string pceas =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_PCEAS;
  if (pceas.empty() || access(pceas.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no PCEAS: the project is not assembled";
  }
  const e2e::CapturedRun a =
      e2e::runCaptured(dir / "image.src", pceas, "pceas", {"--raw", "main.asm"});
  ASSERT_EQ(a.result.exitStatus, 0) << a.out << a.err;
  EXPECT_TRUE(readFileOrEmpty(dir / "image.src" / "main.pce") == readFileOrEmpty(dir / "image.pce"))
      << "the project does not rebuild the image";
}

// Unchanged inputs give the same files; a hint more keeps every user name where it was, those of
// the hints and of a label file given with -s.
TEST(Hints, RunsAgainKeepingEveryUserName) {
  const fs::path dir = layoutWithHints("again", kLayoutHints);
  e2e::writeFile(dir / "mine.cfg",
                 "[title_screen]\nphysical = 2019\nlogical = c019\n"
                 "[sub_01_c025]\nphysical = 2025\nlogical = c025\n",
                 e2e::Parents::mustExist);
  ASSERT_EQ(map(dir, {"-s", "mine.cfg"}).result.exitStatus, 0);
  const fs::path out = dir / "image.map";
  const auto first = filesOf(out);
  const e2e::CapturedRun second = map(dir, {"-s", "mine.cfg"});
  ASSERT_EQ(second.result.exitStatus, 0) << second.err;
  EXPECT_EQ(filesOf(out), first);
  EXPECT_NE(second.err.find("image.map/labels.cfg: replaced\n"), std::string::npos) << second.err;

  const auto before = labelsOf(out / "labels.cfg");
  // The generated name of the label file is no user name: print_inline keeps the hint's.
  EXPECT_EQ(before.at("print_inline"), "2025 c025");
  EXPECT_EQ(before.count("sub_01_c025"), 0u);
  e2e::writeFile(out / "hints.cfg",
                 std::string(kLayoutHints) + "[wait_frame]\nphysical = 75\nlogical = e075\n"
                                             "comment = \"one more\"\n",
                 e2e::Parents::mustExist);
  ASSERT_EQ(map(dir, {"-s", "mine.cfg"}).result.exitStatus, 0);
  const auto after = labelsOf(out / "labels.cfg");
  for (const char *name : {"reset", "print_inline", "b1_init", "dispatch", "palette", "score",
                           "far_away", "never_called", "title_screen"}) {
    ASSERT_EQ(before.count(name), 1u) << name;
    EXPECT_EQ(after.count(name) == 1 ? after.at(name) : "missing", before.at(name)) << name;
  }
  EXPECT_EQ(after.count("wait_frame") == 1 ? after.at("wait_frame") : "missing", "75 e075");
  EXPECT_EQ(after.size(), before.size()); // the new name took the place of sub_00_e075
}

// A routine entry in the hints finds what -e finds.
TEST(Hints, RoutineEntryIsWhatEntryOptionGives) {
  const fs::path byOption = layoutWithHints("entry_option", "");
  fs::remove(byOption / "image.map" / "hints.cfg");
  ASSERT_EQ(map(byOption, {"-e", "05:6000"}).result.exitStatus, 0);
  const fs::path byHint =
      layoutWithHints("entry_hint", "[-]\nphysical = a000\nlogical = 6000\nholds = routine\n");
  ASSERT_EQ(map(byHint, {}).result.exitStatus, 0);
  for (const char *file : {"sections.cfg", "labels.cfg"}) {
    EXPECT_EQ(readFileOrEmpty(byHint / "image.map" / file),
              readFileOrEmpty(byOption / "image.map" / file))
        << file;
  }
}

// What the map refuses: one line, status 1, DIR as it was.
TEST(Hints, RefusesBadLinesAndEditedFiles) {
  {
    const fs::path dir = layoutWithHints("bad_line", "[reset]\nphysical = 0\nlogical = e000\n"
                                                     "comment = not quoted\n");
    const e2e::CapturedRun m = map(dir, {});
    EXPECT_EQ(m.result.exitStatus, 1);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(m.err, "tarvolex-map: image.map/hints.cfg:4: a value that is empty or holds a space "
                     "(put text with spaces in double quotes) or a bad escape\n");
    EXPECT_EQ(filesOf(dir / "image.map").size(), 1u); // hints.cfg alone
    const e2e::CapturedRun missing = map(dir, {"--hints", "nothing.cfg"});
    EXPECT_EQ(missing.result.exitStatus, 1);
    EXPECT_EQ(missing.err,
              "tarvolex-map: nothing.cfg: cannot open the hints file: No such file or directory\n");
  }
  // A note added by hand, and a file of an older version (no checksum line).
  const struct {
    const char *file;
    bool dropChecksum;
    const char *why;
  } edits[] = {
      {"labels.cfg", false, "changed since tarvolex-map wrote it"},
      {"sections.cfg", false, "changed since tarvolex-map wrote it"},
      {"labels.cfg", true, "has no checksum line (made by hand, or by an older tarvolex-map)"},
  };
  for (const auto &e : edits) {
    SCOPED_TRACE(std::string(e.file) + (e.dropChecksum ? " without checksum" : " with a note"));
    const fs::path dir = layoutWithHints("edited", kLayoutHints);
    ASSERT_EQ(map(dir, {}).result.exitStatus, 0);
    const fs::path out = dir / "image.map";
    std::string text = readFileOrEmpty(out / e.file);
    if (e.dropChecksum) {
      text.erase(text.rfind("; checksum "));
    } else {
      text.insert(text.find('\n') + 1, "; a note of mine\n");
    }
    e2e::writeFile(out / e.file, text, e2e::Parents::mustExist);
    const auto before = filesOf(out);
    const e2e::CapturedRun m = map(dir, {"-e", "05:6000"});
    EXPECT_EQ(m.result.exitStatus, 1);
    EXPECT_EQ(m.out, "");
    const std::string how =
        std::string(e.file) == "labels.cfg"
            ? "carry its names into image.map/hints.cfg (a label definitions file is a hints file "
              "as it stands), then remove it\n"
            : "give what you changed as hints in image.map/hints.cfg (holds = code or data, with "
              "a size), then remove it\n";
    EXPECT_TRUE(m.err.ends_with(std::string("\ntarvolex-map: image.map/") + e.file + ": " + e.why +
                                ", not replaced: " + how))
        << m.err;
    const std::vector<std::string_view> lines = e2e::splitLines(m.err);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(": warning: "), std::string_view::npos) << lines[i];
    }
    EXPECT_EQ(filesOf(out), before);
  }
}

// A CD image: hints for the boot program (named or not), for an overlay by its program and by an
// ISO offset, and for a program the disc does not have.
TEST(Hints, DiscProgramsTakeTheirHints) {
  const fs::path dir = e2e::freshDir(g_Work, "disc");
  const tarvolex::cdfixture::Disc disc = tarvolex::cdfixture::overlayDisc();
  e2e::writeFile(dir / "overlay.iso", std::string(disc.data.begin(), disc.data.end()),
                 e2e::Parents::mustExist);
  e2e::writeFile(dir / "out" / "hints.cfg",
                 "[main_entry]\nphysical = 100000\nlogical = 4000\n"
                 "[overlay_code]\nphysical = 108000\nlogical = c000\nprogram = overlay1\n"
                 "[by_offset]\nphysical = -1\nlogical = 0\niso_offset = 2004\n"
                 "[later]\nphysical = 108000\nlogical = c000\nprogram = overlay5\n"
                 "[-]\nphysical = -1\nlogical = 0\niso_offset = 3000\ncomment = \"not loaded\"\n",
                 e2e::Parents::create);
  const e2e::CapturedRun m =
      e2e::runCaptured(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", {"-d", "out", "overlay.iso"});
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  expectFile("disc", "labels.cfg", readFileOrEmpty(dir / "out" / "labels.cfg"));
  expectFile("disc", "stderr", m.err);
  expectFile("disc", "stdout", m.out);
  const e2e::CapturedRun t =
      e2e::runCaptured(dir / "out", TARVOLEX_BINARY, "tarvolex",
                       {"-c", "-l", "labels.cfg", "sections.cfg", "../overlay.iso"});
  EXPECT_EQ(t.result.exitStatus, 0) << t.err;
  expectFile("disc", "overlay1_84.asm", readFileOrEmpty(dir / "out" / "overlay1_84.asm"));
}

} // namespace
