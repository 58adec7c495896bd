// End-to-end tests of tarvolex-map: each case maps an image, compares what it wrote with the
// expected files under tests/map/<case>/ (when the case has them), and then runs tarvolex in
// the map's directory on what it wrote: status 0, no [Error] line, no ".db" line in any code
// section's listing. With TARVOLEX_UPDATE_GOLDEN=1 the expected files are rewritten.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::readFileOrEmpty;

const fs::path g_Work = TARVOLEX_MAP_WORK_DIR;
const fs::path g_Expected = TARVOLEX_MAP_GOLDEN_DIR;

bool updating() {
  const char *value = std::getenv("TARVOLEX_UPDATE_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

struct ProgramRun {
  e2e::RunResult result;
  std::string out;
  std::string err;
};

ProgramRun runIn(const fs::path &cwd, const std::string &binary, const std::string &argv0,
                 std::vector<std::string> args) {
  e2e::RunOptions options;
  options.binary = binary;
  options.argv0 = argv0;
  options.args = std::move(args);
  options.cwd = cwd;
  options.stdoutPath = cwd / ".stdout";
  options.stderrPath = cwd / ".stderr";
  ProgramRun run;
  run.result = e2e::runProgram(options);
  run.out = readFileOrEmpty(options.stdoutPath);
  run.err = readFileOrEmpty(options.stderrPath);
  fs::remove(options.stdoutPath);
  fs::remove(options.stderrPath);
  return run;
}

fs::path freshDir(const std::string &name) {
  const fs::path dir = g_Work / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Compares (or with the update mode rewrites) one expected file of a case.
void expectFile(const std::string &caseName, const std::string &file, const std::string &actual) {
  const fs::path path = g_Expected / caseName / file;
  if (updating()) {
    e2e::writeFile(path, actual, e2e::Parents::create);
    return;
  }
  if (!fs::exists(path)) {
    return;
  }
  EXPECT_EQ(readFileOrEmpty(path), actual) << "differs from " << path;
}

// The listing checks: tarvolex ran cleanly and no code section holds an undefined opcode.
void expectCleanListing(const fs::path &dir, const std::string &image) {
  const ProgramRun t =
      runIn(dir, TARVOLEX_BINARY, "tarvolex", {"-l", "labels.cfg", "sections.cfg", image});
  ASSERT_TRUE(t.result.failure.empty()) << t.result.failure;
  EXPECT_EQ(t.result.exitStatus, 0) << t.err;
  EXPECT_EQ(t.err.find("[Error]"), std::string::npos) << t.err;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".asm") {
      continue;
    }
    bool inCode = false;
    for (const std::string_view line : e2e::splitLines(readFileOrEmpty(entry.path()))) {
      if (line.starts_with("\t.code")) {
        inCode = true;
      } else if (line.starts_with("\t.data")) {
        inCode = false;
      } else if (inCode && line.starts_with("          .db")) {
        ADD_FAILURE() << entry.path() << " has an undefined opcode in code: " << line;
      }
    }
  }
}

struct MapCase {
  const char *name;
  std::function<void(const fs::path &)> makeImage; ///< writes image.pce into the directory
  std::vector<std::string> args;                   ///< image.pce is appended
};

void copyDemo(const fs::path &dir) { fs::copy_file(TARVOLEX_DEMO_ROM, dir / "image.pce"); }

class MapGolden : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapGolden, MapsAndListsCleanly) {
  const MapCase &c = GetParam();
  const fs::path dir = freshDir(c.name);
  c.makeImage(dir);
  std::vector<std::string> args = c.args;
  args.push_back("image.pce");
  const ProgramRun m = runIn(dir, TARVOLEX_MAP_BINARY, "tarvolex-map", args);
  ASSERT_TRUE(m.result.failure.empty()) << m.result.failure;
  ASSERT_EQ(m.result.exitStatus, 0) << m.err;
  const fs::path out = dir / "image.map";
  expectFile(c.name, "sections.cfg", readFileOrEmpty(out / "sections.cfg"));
  expectFile(c.name, "labels.cfg", readFileOrEmpty(out / "labels.cfg"));
  expectFile(c.name, "stdout", m.out);
  expectFile(c.name, "stderr", m.err);
  EXPECT_TRUE(m.out.ends_with("cd image.map && tarvolex -l labels.cfg sections.cfg ../image.pce\n"))
      << m.out;
  expectCleanListing(out, "../image.pce");
}

const MapCase g_Cases[] = {
    {"demo", copyDemo, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MapGolden, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<MapCase> &param) {
                           return std::string(param.param.name);
                         });

} // namespace
