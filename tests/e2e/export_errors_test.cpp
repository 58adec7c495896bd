// tarvolex-export on bad input: it reports what tarvolex reports for the same definitions
// files, label files and images (the same loaders; source locations masked), exits with 1 and
// leaves no project folder; a project folder that cannot be written is one clear error, and a
// failed run leaves an earlier project as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdfixture.h"
#include "e2e_support.h"

#ifndef TARVOLEX_BINARY
#error "TARVOLEX_BINARY must name the tarvolex executable"
#endif
#ifndef TARVOLEX_EXPORT_BINARY
#error "TARVOLEX_EXPORT_BINARY must name the tarvolex-export executable under test"
#endif

namespace {

namespace fs = std::filesystem;

const std::string kGoodCfg = "[main]\ntype = code\nbank = 0\norg = e000\nsize = 10\n"
                             "filename = main.asm\n";
const std::string kGoodLabels = "[start]\nphysical = 0\nlogical = e000\n";

struct BadInput {
  const char *name;
  std::string cfg;    ///< written as sections.cfg unless it is "-" (then not written)
  std::string labels; ///< written as labels.cfg and passed with -l, unless empty
  std::string image;  ///< written as game.pce unless it is "-"
  bool irq = false;
};

void PrintTo(const BadInput &input, std::ostream *out) { *out << input.name; }

class ExportErrors : public ::testing::TestWithParam<BadInput> {
protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name) {
      c = c == '/' ? '_' : c;
    }
    work_ = fs::path(TARVOLEX_EXPORT_WORK_DIR) / ("errors_" + name);
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(work_);
    }
  }

  e2e::RunResult run(const std::string &binary, const std::vector<std::string> &args,
                     const std::string &tag) {
    e2e::RunOptions options;
    options.binary = binary;
    options.argv0 = tag;
    options.args = args;
    options.cwd = work_;
    options.stdoutPath = work_ / (tag + ".stdout");
    options.stderrPath = work_ / (tag + ".stderr");
    const e2e::RunResult result = e2e::runProgram(options);
    EXPECT_TRUE(result.failure.empty()) << result.failure;
    return result;
  }

  std::string messages(const std::string &tag) {
    return e2e::maskLocations(e2e::readFileOrEmpty(work_ / (tag + ".stderr")),
                              e2e::LocationForm::fileColonLine);
  }

  fs::path work_;
};

TEST_P(ExportErrors, GetTarvolexsMessagesAndLeaveNoProject) {
  const BadInput &input = GetParam();
  std::vector<std::string> args;
  if (input.irq) {
    args.push_back("-i");
  }
  if (!input.labels.empty()) {
    ASSERT_TRUE(e2e::writeFile(work_ / "labels.cfg", input.labels, e2e::Parents::mustExist));
    args.insert(args.end(), {"-l", "labels.cfg"});
  }
  if (input.cfg != "-") {
    ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", input.cfg, e2e::Parents::mustExist));
  }
  if (!input.irq || input.cfg != "-") {
    args.push_back("sections.cfg");
  }
  if (input.image != "-") {
    ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", input.image, e2e::Parents::mustExist));
  }
  args.push_back("game.pce");

  const e2e::RunResult listed = run(TARVOLEX_BINARY, args, "tarvolex");
  std::vector<std::string> exportArgs = {"-d", "project"};
  exportArgs.insert(exportArgs.end(), args.begin(), args.end());
  const e2e::RunResult exported = run(TARVOLEX_EXPORT_BINARY, exportArgs, "tarvolex-export");
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_EQ(exported.exitStatus, 1);
  const std::string expected = messages("tarvolex");
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(messages("tarvolex-export"), expected);
  EXPECT_FALSE(fs::exists(work_ / "project"));
}

const std::string kImage(0x2000, '\xEA');

INSTANTIATE_TEST_SUITE_P(
    BadInput, ExportErrors,
    ::testing::Values(BadInput{"cfg_missing", "-", "", kImage},
                      BadInput{"cfg_syntax", "[main\ntype = code\n", "", kImage},
                      BadInput{"cfg_missing_org",
                               "[main]\ntype = code\nbank = 0\nfilename = a.asm\n", "", kImage},
                      BadInput{"cfg_bad_type",
                               "[main]\ntype = music\nbank = 0\norg = e000\nfilename = a.asm\n",
                               "", kImage},
                      BadInput{"image_missing", kGoodCfg, "", "-"},
                      BadInput{"image_empty", kGoodCfg, "", ""},
                      BadInput{"image_header_only", kGoodCfg, "", std::string(512, '\0')},
                      BadInput{"labels_duplicate", kGoodCfg,
                               kGoodLabels + "[again]\nphysical = 0\nlogical = e000\n", kImage},
                      BadInput{"labels_bad_value", kGoodCfg, "[x]\nphysical = zz\nlogical = 0\n",
                               kImage},
                      BadInput{"labels_missing_key", kGoodCfg, "[x]\nlogical = 0\n", kImage},
                      BadInput{"irq_no_return", "-", "", std::string(0x2000, '\xEA'), true}),
    [](const ::testing::TestParamInfo<BadInput> &param) { return std::string(param.param.name); });

// Where the project cannot go: one error naming the folder, status 1, nothing written.
class ExportFolder : public ExportErrors {};

TEST_F(ExportFolder, ThatCannotBeWrittenIsOneClearError) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", kImage, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "plain", "a file\n", e2e::Parents::mustExist));
  struct Case {
    std::string dir;
    std::string message;
  };
  std::vector<Case> cases = {
      {"plain", "[Error] FILE:LINE open : Unable to use the project folder plain : "
                "Not a directory\n"},
      {"plain/sub", "[Error] FILE:LINE open : Unable to create the project folder "
                    "plain/sub : Not a directory\n"},
      {"missing/sub", "[Error] FILE:LINE open : Unable to create the project folder "
                      "missing/sub : No such file or directory\n"}};
  if (geteuid() != 0) {
    fs::create_directories(work_ / "locked");
    fs::permissions(work_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"locked", "[Error] FILE:LINE open : Unable to write into the "
                               "project folder locked : Permission denied\n"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    const e2e::RunResult result =
        run(TARVOLEX_EXPORT_BINARY, {"-d", c.dir, "sections.cfg", "game.pce"}, "tarvolex-export");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(messages("tarvolex-export"), c.message);
    EXPECT_EQ(e2e::readFileOrEmpty(work_ / "tarvolex-export.stdout"), "");
  }
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "plain"), "a file\n");
  EXPECT_FALSE(fs::exists(work_ / "missing"));
  if (fs::exists(work_ / "locked")) {
    EXPECT_TRUE(fs::is_empty(work_ / "locked"));
    fs::permissions(work_ / "locked", fs::perms::owner_all);
  }
}

// The definitions file names listing files, which the export does not write: that they exist
// is not said, as it is by tarvolex.
TEST_F(ExportFolder, SaysNothingOfListingFilesThatExist) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", kImage, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "main.asm", "a listing\n", e2e::Parents::mustExist));
  const e2e::RunResult result =
      run(TARVOLEX_EXPORT_BINARY, {"sections.cfg", "game.pce"}, "tarvolex-export");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(messages("tarvolex-export"), "");
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "main.asm"), "a listing\n");
}

// An image larger than the 8 MiB PCEAS builds (with --sf2): one error, no project.
TEST_F(ExportFolder, RefusesAnImageLargerThanPceasBuilds) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", std::string(0x802000, '\xEA'),
                             e2e::Parents::mustExist));
  const e2e::RunResult result =
      run(TARVOLEX_EXPORT_BINARY, {"sections.cfg", "game.pce"}, "tarvolex-export");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(messages("tarvolex-export"), "[Error] FILE:LINE main : game.pce holds more than 8 "
                                         "MiB: PCEAS builds cards of up to 1024 banks (--sf2)\n");
  EXPECT_FALSE(fs::exists(work_ / "game.src"));
}

// A CD image, however it is kept, is refused with one line before anything is read: as a
// cartridge it would be a project of a hundred banks that no console boots.
TEST_F(ExportFolder, RefusesCDImages) {
  namespace cd = tarvolex::cdfixture;
  const cd::Disc disc = cd::mainDisc();
  const std::vector<uint8_t> raw = cd::rawTrack(disc.data, 0, 0);
  struct Case {
    std::string image;         ///< the path given
    std::vector<cd::SetFile> files;
  };
  const std::vector<Case> cases = {
      {"disc.iso", {{"disc.iso", disc.data}}},
      // By what the file holds: the boot record's signature, the sync of raw sectors.
      {"disc.pce", {{"disc.pce", disc.data}}},
      {"disc.bin", {{"disc.bin", raw}}},
      {"boot.cue", cd::redumpSet(disc)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    for (const cd::SetFile &file : c.files) {
      ASSERT_TRUE(e2e::writeFile(work_ / file.name,
                                 std::string(file.bytes.begin(), file.bytes.end()),
                                 e2e::Parents::mustExist));
    }
    const e2e::RunResult result =
        run(TARVOLEX_EXPORT_BINARY, {"-d", "project", "cd.cfg", c.image}, "tarvolex-export");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(messages("tarvolex-export"),
              "[Error] FILE:LINE main : " + c.image +
                  " is a CD image: tarvolex-export writes projects of cartridge images only "
                  "(tarvolex-map and tarvolex -c take CD images)\n");
    EXPECT_FALSE(fs::exists(work_ / "project"));
  }
}

// A failed run leaves an earlier project whole: no file of it replaced, no staging left.
TEST_F(ExportFolder, FailedRunLeavesTheEarlierProject) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", kImage, e2e::Parents::mustExist));
  const e2e::RunResult first =
      run(TARVOLEX_EXPORT_BINARY, {"-d", "project", "sections.cfg", "game.pce"}, "first");
  ASSERT_EQ(first.exitStatus, 0);
  const std::string main = e2e::readFileOrEmpty(work_ / "project" / "main.asm");
  const std::string bank = e2e::readFileOrEmpty(work_ / "project" / "bank_00.asm");
  ASSERT_FALSE(main.empty());
  // A folder where the README goes stops the second run before it replaces anything.
  fs::remove(work_ / "project" / "README.txt");
  fs::create_directories(work_ / "project" / "README.txt");
  std::string other = kImage;
  other[5] = '\x60';
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", other, e2e::Parents::mustExist));
  const e2e::RunResult second =
      run(TARVOLEX_EXPORT_BINARY, {"-d", "project", "sections.cfg", "game.pce"}, "second");
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(messages("second"),
            "[Error] FILE:LINE commit : Unable to write project/README.txt : Is a directory\n");
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "project" / "main.asm"), main);
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "project" / "bank_00.asm"), bank);
  size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(work_ / "project")) {
    ++entries;
  }
  // main.asm, bank_00.asm, equates.asm, checksums.txt and the README.txt folder
  EXPECT_EQ(entries, 5u);
}

// A user's edits are never thrown away: exporting again into the folder is refused, naming the
// files changed since the export wrote them (and those it never wrote), until --force; files
// the export does not write are never touched.
TEST_F(ExportFolder, KeepsTheFilesAUserChanged) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", kImage, e2e::Parents::mustExist));
  const std::vector<std::string> args = {"-d", "project", "sections.cfg", "game.pce"};
  ASSERT_EQ(run(TARVOLEX_EXPORT_BINARY, args, "first").exitStatus, 0);
  // Unchanged, the project is the export's to replace.
  ASSERT_EQ(run(TARVOLEX_EXPORT_BINARY, args, "again").exitStatus, 0);
  EXPECT_EQ(messages("again"), "");

  const fs::path project = work_ / "project";
  const std::string edited = e2e::readFileOrEmpty(project / "bank_00.asm") + "; my fix\n";
  ASSERT_TRUE(e2e::writeFile(project / "bank_00.asm", edited, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(project / "README.txt", "my notes\n", e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(project / "todo.txt", "mine\n", e2e::Parents::mustExist));
  const std::string equates = e2e::readFileOrEmpty(project / "equates.asm");
  std::string other = kImage;
  other[0x10] = '\x60';
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", other, e2e::Parents::mustExist));
  const e2e::RunResult refused = run(TARVOLEX_EXPORT_BINARY, args, "refused");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(messages("refused"),
            "[Error] FILE:LINE keepEdits : project holds files changed since tarvolex-export "
            "wrote them, which it would replace: bank_00.asm, README.txt (--force replaces "
            "them)\n");
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "refused.stdout"), "");
  EXPECT_EQ(e2e::readFileOrEmpty(project / "bank_00.asm"), edited);
  EXPECT_EQ(e2e::readFileOrEmpty(project / "README.txt"), "my notes\n");
  EXPECT_EQ(e2e::readFileOrEmpty(project / "equates.asm"), equates);

  std::vector<std::string> forced = args;
  forced.insert(forced.begin(), "--force");
  ASSERT_EQ(run(TARVOLEX_EXPORT_BINARY, forced, "forced").exitStatus, 0);
  EXPECT_NE(e2e::readFileOrEmpty(project / "bank_00.asm"), edited);
  EXPECT_NE(e2e::readFileOrEmpty(project / "README.txt"), "my notes\n");
  EXPECT_EQ(e2e::readFileOrEmpty(project / "todo.txt"), "mine\n");
  // The manifest says what was written now: the next export replaces it all again.
  ASSERT_EQ(run(TARVOLEX_EXPORT_BINARY, args, "after").exitStatus, 0);

  // A manifest line that is not the export's own no longer vouches for its file.
  std::string manifest = e2e::readFileOrEmpty(project / "checksums.txt");
  const size_t at = manifest.find(" main.asm\n");
  ASSERT_NE(at, std::string::npos) << manifest;
  manifest.replace(manifest.rfind('\n', at) + 1, 8, "zzzzzzzz");
  ASSERT_TRUE(e2e::writeFile(project / "checksums.txt", manifest, e2e::Parents::mustExist));
  EXPECT_EQ(run(TARVOLEX_EXPORT_BINARY, args, "spoiled").exitStatus, 1);
  EXPECT_NE(messages("spoiled").find("replace: main.asm (--force"), std::string::npos)
      << messages("spoiled");
}

// A folder the export did not make: the files of the same names as the project's are the
// user's, whatever they hold.
TEST_F(ExportFolder, KeepsFilesItNeverWrote) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", kImage, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "project" / "main.asm", "; my own\n",
                             e2e::Parents::create));
  const e2e::RunResult result =
      run(TARVOLEX_EXPORT_BINARY, {"-d", "project", "sections.cfg", "game.pce"}, "export");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(messages("export"),
            "[Error] FILE:LINE keepEdits : project holds files changed since tarvolex-export "
            "wrote them, which it would replace: main.asm (--force replaces them)\n");
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "project" / "main.asm"), "; my own\n");
  EXPECT_FALSE(fs::exists(work_ / "project" / "bank_00.asm"));
}

// --html DIR: the pages replace earlier pages as a whole (no file of them stays, no staging
// folder is left), go into an empty folder, and never over a folder of other files.
TEST_F(ExportFolder, PagesReplaceEarlierPagesAndNothingElse) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", kImage, e2e::Parents::mustExist));
  ASSERT_EQ(run(TARVOLEX_EXPORT_BINARY, {"--html", "pages", "sections.cfg", "game.pce"}, "first")
                .exitStatus,
            0)
      << messages("first");
  ASSERT_TRUE(e2e::writeFile(work_ / "pages" / "stale.html", "old\n", e2e::Parents::mustExist));
  std::string other = kImage;
  other[0] = '\x60'; // RTS: the section's code changes
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", other, e2e::Parents::mustExist));
  ASSERT_EQ(run(TARVOLEX_EXPORT_BINARY, {"--html", "pages/", "sections.cfg", "game.pce"}, "again")
                .exitStatus,
            0)
      << messages("again");
  EXPECT_FALSE(fs::exists(work_ / "pages" / "stale.html"));
  EXPECT_NE(e2e::readFileOrEmpty(work_ / "pages" / "bank_00.html").find("RTS"), std::string::npos);
  for (const auto &entry : fs::directory_iterator(work_)) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }

  fs::create_directories(work_ / "empty");
  EXPECT_EQ(run(TARVOLEX_EXPORT_BINARY, {"--html", "empty", "sections.cfg", "game.pce"}, "empty")
                .exitStatus,
            0);
  EXPECT_TRUE(fs::exists(work_ / "empty" / "index.html"));

  ASSERT_TRUE(e2e::writeFile(work_ / "notes" / "todo.txt", "mine\n", e2e::Parents::create));
  ASSERT_TRUE(e2e::writeFile(work_ / "plain", "a file\n", e2e::Parents::mustExist));
  struct Case {
    std::string dir;
    std::string message;
  };
  const Case cases[] = {
      {"notes", "[Error] FILE:LINE writePagesFolder : Unable to use the pages folder notes : it "
                "holds files that are no pages of tarvolex-export --html\n"},
      {"plain", "[Error] FILE:LINE writePagesFolder : Unable to use the pages folder plain : Not "
                "a directory\n"},
      {"missing/sub", "[Error] FILE:LINE writePagesFolder : Unable to create the pages folder "
                      "missing/sub : No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    const e2e::RunResult result =
        run(TARVOLEX_EXPORT_BINARY, {"--html", c.dir, "sections.cfg", "game.pce"}, "refused");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(messages("refused"), c.message);
    EXPECT_EQ(e2e::readFileOrEmpty(work_ / "refused.stdout"), "");
  }
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "notes" / "todo.txt"), "mine\n");
  EXPECT_EQ(e2e::readFileOrEmpty(work_ / "plain"), "a file\n");

  // Pages or a project, not both.
  const e2e::RunResult both =
      run(TARVOLEX_EXPORT_BINARY, {"-d", "x", "--html", "y", "sections.cfg", "game.pce"}, "both");
  EXPECT_EQ(both.exitStatus, 1);
  EXPECT_EQ(e2e::splitLines(messages("both")).front(), "tarvolex-export: --dir excludes --html\n");
  EXPECT_FALSE(fs::exists(work_ / "x"));
  EXPECT_FALSE(fs::exists(work_ / "y"));
}

// A 2 MiB image: the banks past the first 1 MiB, which the console sees only through the
// mapper, have their pages, and no physical address for the address box.
TEST_F(ExportFolder, PagesOfBanksThatNoPageShows) {
  ASSERT_TRUE(e2e::writeFile(work_ / "sections.cfg", kGoodCfg, e2e::Parents::mustExist));
  std::string image(0x200000, '\xEA');
  image[0x100000] = '\x42'; // bank $80
  ASSERT_TRUE(e2e::writeFile(work_ / "game.pce", image, e2e::Parents::mustExist));
  const e2e::RunResult result =
      run(TARVOLEX_EXPORT_BINARY, {"--html", "pages", "sections.cfg", "game.pce"}, "big");
  EXPECT_EQ(result.exitStatus, 0) << messages("big");
  EXPECT_EQ(messages("big"), "");
  EXPECT_NE(e2e::readFileOrEmpty(work_ / "pages" / "bank_80.html").find(".db $42\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(work_ / "pages" / "bank_ff.html"));
  // The address box finds bank $7f at physical page $7f, and bank $80 at none.
  const std::string index = e2e::readFileOrEmpty(work_ / "pages" / "names.js");
  EXPECT_NE(index.find("[127,127,\"bank_7f.html\""), std::string::npos);
  EXPECT_NE(index.find("[128,-1,\"bank_80.html\""), std::string::npos);
}

} // namespace
