// End-to-end runner for the cases under tests/golden.
//
// Every case directory becomes one test, Golden.<case>: the tarvolex binary is run once
// in a scratch directory with the case's arguments and input files, and everything it
// leaves behind (files, standard output, standard error, exit status) is compared byte
// for byte with what the case expects. tests/golden/README.md describes the format.
//
// With TARVOLEX_UPDATE_GOLDEN=1 the expectations are rewritten from the actual run
// instead, so that the difference can be read with the version control tools.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_support.h"

#ifndef TARVOLEX_BINARY
#error "TARVOLEX_BINARY must name the tarvolex executable under test"
#endif
#ifndef TARVOLEX_GOLDEN_DIR
#error "TARVOLEX_GOLDEN_DIR must name the directory holding the golden cases"
#endif

namespace {

namespace fs = std::filesystem;

// Limit for one case's run of the program, handed over in run(); it does not bound the whole
// suite.
constexpr std::chrono::seconds kRunTimeout{60};
// Guards against a mistyped repeat count or @ offset filling the disk.
constexpr std::size_t kMaxDecodedSize = std::size_t{256} << 20;
// Counts the header and hunk lines of diff as well as the changed ones.
constexpr std::size_t kMaxDiffLines = 80;

// Just the exact value "1" turns rewriting on: an empty value, "0" or "true" leaves the runner
// comparing, so a loosely set variable does not overwrite expectations.
bool updateMode() {
  const char *value = std::getenv("TARVOLEX_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

using e2e::Parents;
using e2e::readFile;
// Missing files read as empty: an absent stdout, stderr or out/ entry means "nothing".
using e2e::readFileOrEmpty;
using e2e::splitLines;
using e2e::writeFile;

std::string errnoText(int err) { return std::strerror(err); }

// ---------------------------------------------------------------------------------------
// Input images written as hex text.

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDecDigit(char c) { return c >= '0' && c <= '9'; }

// True for a non-empty text whose every character satisfies `pred`.
template <typename Pred> bool allOf(std::string_view text, Pred pred) {
  // std::all_of holds for an empty range, so the emptiness test is what rejects "@" or "41*" with
  // no digits after it. Callers check digits here before converting, because strtoull, stoi and
  // stoull would also accept signs and leading blanks.
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

// Decodes the .hex notation: whitespace-separated byte pairs, '#' comments, "HH*N" for N
// copies of a byte (N decimal) and "@XXXX" to pad with 0xff up to a hexadecimal offset.
// On failure returns false with a message naming the line and the token.
bool decodeHex(const std::string &text, std::string &bytes, std::string &error) {
  // Offsets are measured against bytes.size(), so the caller has to pass an empty `bytes`. After a
  // failure it still holds what was decoded before the bad token.
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    // The comment goes before the line is split, so a '#' also ends a token it touches: "41*3#x"
    // reads as 41*3.
    if (const auto hash = line.find('#'); hash != std::string::npos)
      line.erase(hash);
    std::istringstream words(line);
    std::string token;
    while (words >> token) {
      // Returns false so that each check can set the message and leave in one statement.
      const auto fail = [&](const std::string &why) {
        error = "line " + std::to_string(lineNo) + ", \"" + token + "\": " + why;
        return false;
      };
      if (token[0] == '@') {
        const std::string_view digits = std::string_view(token).substr(1);
        // Twelve hexadecimal digits are 48 bits, so strtoull cannot overflow; the size limit is
        // applied to the number afterwards.
        if (!allOf(digits, isHexDigit) || digits.size() > 12)
          return fail("expected @ followed by a hexadecimal offset");
        const auto offset = std::strtoull(std::string(digits).c_str(), nullptr, 16);
        if (offset > kMaxDecodedSize)
          return fail("offset too large");
        // Padding only moves forward. After "41 42" the size is 2: "@10" appends 14 bytes to reach
        // 16, "@2" appends nothing, and "@1" fails with "0x2". This check also keeps the
        // subtraction below from wrapping.
        if (offset < bytes.size()) {
          char have[32];
          std::snprintf(have, sizeof have, "0x%zx", bytes.size());
          return fail(std::string("the data already reaches ") + have);
        }
        bytes.append(static_cast<std::size_t>(offset) - bytes.size(), '\xff');
        continue;
      }
      if (token.size() < 2 || !isHexDigit(token[0]) || !isHexDigit(token[1]))
        return fail("expected a byte as two hexadecimal digits");
      // Both characters are known to be hexadecimal digits here, so stoi does not throw and the
      // value lies in 0 to 255.
      const char value = static_cast<char>(std::stoi(token.substr(0, 2), nullptr, 16));
      std::size_t count = 1;
      if (token.size() > 2) {
        // The token has at least three characters, so substr(3) is in range; for "41*" it is empty
        // and allOf refuses it. "4142" fails because its third character is not '*', which is why
        // bytes must be separated by whitespace.
        const std::string_view repeat = std::string_view(token).substr(3);
        if (token[2] != '*' || !allOf(repeat, isDecDigit) || repeat.size() > 10)
          return fail("expected a byte, optionally followed by *N with N in decimal");
        // At most ten decimal digits fit in 64 bits, so stoull does not throw; 9999999999 is then
        // stopped by the size check below.
        count = std::stoull(std::string(repeat));
        if (count == 0)
          return fail("a repeat count must be at least 1");
      }
      // Compares with the room that is left instead of adding, so the sum cannot wrap. The
      // subtraction holds because both ways of growing `bytes` are checked against the same limit.
      if (count > kMaxDecodedSize - bytes.size())
        return fail("the image grows too large");
      bytes.append(count, value);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Readable differences.

std::string quoted(std::string_view text) {
  // The lines passed in keep their newline, so the visible \n at the end tells a last line with a
  // newline from one without.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      // The cast is needed because isprint is undefined for negative char values. A byte such as
      // 0xe9 comes out as \xe9.
      if (std::isprint(static_cast<unsigned char>(c))) {
        out += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        out += hex;
      }
    }
  }
  return out + "\"";
}

// Shows at most 16 bytes, each with a leading space. An offset equal to the size, as when one
// content is a prefix of the other, gives the end-of-file text.
std::string hexBytes(std::string_view data, std::size_t offset) {
  std::string out;
  for (std::size_t i = offset; i < data.size() && i < offset + 16; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(data[i]));
    out += hex;
  }
  return out.empty() ? " <end of file>" : out;
}

// Runs "diff -u" for a friendlier picture. Purely informative: when diff is missing or
// fails, the report simply goes without it.
std::string unifiedDiff(const fs::path &expected, const fs::path &actual) {
  int fds[2];
  // Close-on-exec drops both pipe descriptors when diff starts. The copy that dup2 puts on
  // descriptor 1 does not inherit the flag and stays open for its output.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return {};
  // A missing file counts as empty elsewhere, so /dev/null takes its place and diff shows the
  // other side as wholly added or removed.
  const std::string expectedArg = fs::exists(expected) ? expected.string() : "/dev/null";
  const std::string actualArg = fs::exists(actual) ? actual.string() : "/dev/null";
  std::vector<std::string> words = {"diff",    "-u",     "--label",   "expected",
                                    "--label", "actual", expectedArg, actualArg};
  // The pointers refer into `words`, which must stay unchanged until execvp. Building the array
  // before fork also leaves the child nothing to allocate.
  std::vector<char *> argv;
  for (auto &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
      dup2(devnull, 2);
    execvp("diff", argv.data());
    // Reached when execvp fails. _exit skips exit handlers and the flushing of stdio buffers
    // copied from the test process, which would otherwise print pending output twice. The status
    // 127 makes the parent drop the diff.
    _exit(127);
  }
  // The parent has to close its own write end, or read would never report the end of the output.
  // The pipe is drained before waitpid, since diff could block on a full pipe while the parent
  // waited for it.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(fds[0]);
  int status = 0;
  // Retries when a signal interrupts the wait. If waitpid fails for another reason, status stays 0
  // and the check below returns no diff.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // diff exits with 1 when the files differ; anything else means no usable output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
    return {};
  const auto lines = splitLines(out);
  // With 200 lines, the first 80 are kept and the note says "120 more lines".
  if (lines.size() > kMaxDiffLines) {
    std::string cut;
    for (std::size_t i = 0; i < kMaxDiffLines; ++i)
      cut += lines[i];
    return cut + "... (" + std::to_string(lines.size() - kMaxDiffLines) + " more lines)\n";
  }
  return out;
}

// Describes how two contents differ: the first differing line for text, the first
// differing byte for binary data, followed by a unified diff of the files when possible.
std::string describeDifference(const std::string &expected, const std::string &actual,
                               const fs::path &expectedPath, const fs::path &actualPath) {
  std::ostringstream msg;
  msg << "expected " << expected.size() << " bytes, got " << actual.size() << " bytes\n";
  // One NUL byte in either content is enough to treat both as binary; no unified diff is made
  // then.
  const bool binary =
      expected.find('\0') != std::string::npos || actual.find('\0') != std::string::npos;
  if (binary) {
    // The four-iterator form stops at the shorter content. If 3 actual bytes match the start of 5
    // expected ones, the offset is 3 and the actual side prints as end of file.
    const auto mismatch =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto offset = static_cast<std::size_t>(mismatch.first - expected.begin());
    char at[32];
    std::snprintf(at, sizeof at, "0x%zx", offset);
    msg << "first difference at byte offset " << at << ":\n"
        << "  expected:" << hexBytes(expected, offset) << "\n"
        << "  actual:  " << hexBytes(actual, offset) << "\n";
    return msg.str();
  }
  const auto want = splitLines(expected);
  const auto got = splitLines(actual);
  // Stops at the first unequal line or at the end of the shorter list, so i may equal one of the
  // sizes; the message below checks for that before indexing.
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i])
    ++i;
  msg << "first difference at line " << i + 1 << ":\n"
      << "  expected: " << (i < want.size() ? quoted(want[i]) : "<end of file>") << "\n"
      << "  actual:   " << (i < got.size() ? quoted(got[i]) : "<end of file>") << "\n";
  const std::string diff = unifiedDiff(expectedPath, actualPath);
  if (!diff.empty())
    msg << diff;
  return msg.str();
}

// ---------------------------------------------------------------------------------------
// One case.

// The case's `args`: one argument per line; an empty file means no arguments, a line left
// empty passes an empty argument.
std::vector<std::string> parseArgs(std::string text) {
  std::vector<std::string> args;
  if (text.empty())
    return args;
  // Drops one newline only, the terminator of the last line. "a\n" gives one argument, "a\n\n"
  // gives "a" and an empty one, and "\n" gives a single empty argument.
  if (text.back() == '\n')
    text.pop_back();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    args.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos)
      break;
    pos = nl + 1;
  }
  return args;
}

// Relative paths, in generic form, of every regular file below `root`.
std::map<std::string, fs::path> listFiles(const fs::path &root, std::vector<std::string> &odd) {
  // An absent root yields an empty map, so a case may do without in/ or out/. The map's ordering
  // keeps messages and update reports in the same sequence from run to run.
  std::map<std::string, fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // symlink_status does not follow links, so a symbolic link lands in `odd` even when it points
    // to a regular file. Directories are walked but not listed, so an empty one goes unnoticed.
    const auto kind = it->symlink_status(ec).type();
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (kind == fs::file_type::regular)
      files.emplace(rel, it->path());
    else if (kind != fs::file_type::directory)
      odd.push_back(rel);
  }
  return files;
}

// One instance runs one case: TestBody() makes the scratch directory, run() stages the inputs and
// starts the program, then either compare() or update() handles the result. The steps share
// inputs_, which stageInputs() must fill before files left in the working directory can be told
// apart as inputs or outputs.
class GoldenCase : public testing::Test {
public:
  GoldenCase(std::string name, fs::path dir) : name_(std::move(name)), dir_(std::move(dir)) {}

  void TestBody() override {
    if (!makeScratch())
      return;
    run();
    // The steps report with ADD_FAILURE and return, which does not unwind, so the outcome is read
    // here. The directory also stays after a failure in update mode.
    if (HasFailure()) {
      std::cout << "[   KEPT   ] " << name_ << ": scratch directory " << scratch_.string() << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(scratch_, ec);
    }
  }

private:
  bool makeScratch() {
    fs::path base;
#ifdef TARVOLEX_GOLDEN_WORK_DIR
    base = TARVOLEX_GOLDEN_WORK_DIR;
#else
    const char *tmp = std::getenv("TMPDIR");
    base = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tarvolex-golden";
#endif
    std::error_code ec;
    // The error is not examined here: if the base directory is unusable, mkdtemp fails and reports
    // it.
    fs::create_directories(base, ec);
    std::string templ = (base / (name_ + ".XXXXXX")).string();
    // mkdtemp replaces the XXXXXX inside templ, so afterwards templ holds the real path.
    if (mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a scratch directory from " << templ << ": "
                    << errnoText(errno);
      return false;
    }
    scratch_ = templ;
    // The program works one level below the scratch directory, so the captured stdout and stderr
    // files beside it are not mistaken for its output files.
    work_ = scratch_ / "work";
    fs::create_directory(work_, ec);
    if (ec) {
      ADD_FAILURE() << "cannot create " << work_ << ": " << ec.message();
      return false;
    }
    return true;
  }

  // Copies in/ into the working directory, decoding the .hex files.
  bool stageInputs() {
    std::vector<std::string> odd;
    const fs::path inDir = dir_ / "in";
    for (const auto &[rel, source] : listFiles(inDir, odd)) {
      fs::path target = rel;
      std::optional<std::string> data = readFile(source);
      if (!data) {
        ADD_FAILURE() << "cannot read input " << source;
        return false;
      }
      // Only the last extension goes: rom.pce.hex is staged as rom.pce.
      if (target.extension() == ".hex") {
        std::string bytes, error;
        if (!decodeHex(*data, bytes, error)) {
          ADD_FAILURE() << "in/" << rel << ": " << error;
          return false;
        }
        data = std::move(bytes);
        target.replace_extension();
      }
      const std::string key = target.generic_string();
      // rom.pce and rom.pce.hex share the key rom.pce. Inserting before writing reports the clash
      // instead of letting the second overwrite the first.
      if (!inputs_.insert(key).second) {
        ADD_FAILURE() << "in/ holds " << key << " twice (once as .hex)";
        return false;
      }
      if (!writeFile(work_ / target, *data, Parents::create)) {
        ADD_FAILURE() << "cannot write input " << (work_ / target);
        return false;
      }
    }
    // Reports each odd entry before giving up, and the false result keeps the program from running
    // on incomplete inputs.
    for (const auto &rel : odd)
      ADD_FAILURE() << "in/" << rel << " is neither a regular file nor a directory";
    return odd.empty();
  }

  void run() {
    // Unlike stdout, stderr and status, args has no default, so a directory without it fails
    // rather than running with no arguments.
    const std::optional<std::string> argsText = readFile(dir_ / "args");
    if (!argsText) {
      ADD_FAILURE() << "the case has no args file (leave it empty for no arguments): "
                    << (dir_ / "args");
      return;
    }
    // A missing status file means 0, while an empty optional means the file did not parse. Update
    // mode lets that pass because the file gets replaced or removed; compare mode returns below,
    // so the later dereference has a value.
    std::optional<int> expectedStatus = 0;
    if (const auto statusText = readFile(dir_ / "status"))
      expectedStatus = parseStatus(*statusText);
    if (!expectedStatus && !updateMode()) {
      ADD_FAILURE() << (dir_ / "status") << " must hold a decimal exit status";
      return;
    }
    if (!stageInputs())
      return;

    const std::string binary = TARVOLEX_BINARY;
    if (access(binary.c_str(), X_OK) != 0) {
      ADD_FAILURE() << "the program under test is missing or not executable: " << binary;
      return;
    }
    const fs::path stdoutPath = scratch_ / "stdout";
    const fs::path stderrRawPath = scratch_ / "stderr.raw";
    const fs::path stderrPath = scratch_ / "stderr";
    // argv[0] "tarvolex", standard input from /dev/null, LC_ALL=C, no POSIXLY_CORRECT; the
    // whole process group is killed after kRunTimeout.
    e2e::RunOptions options;
    options.binary = binary;
    options.argv0 = "tarvolex";
    options.args = parseArgs(*argsText);
    options.cwd = work_;
    options.stdoutPath = stdoutPath;
    options.stderrPath = stderrRawPath;
    options.timeout = kRunTimeout;
    const e2e::RunResult result = e2e::runProgram(options);
    // Returning here also keeps update mode from storing the results of a failed run as
    // expectations.
    if (!result.failure.empty()) {
      ADD_FAILURE() << result.failure;
      return;
    }
    const std::string actualStdout = readFileOrEmpty(stdoutPath);
    // Masking keeps source positions in messages out of the comparison. The masked text is also
    // written to a file, because the unified diff reads files and must see the same form as the
    // stored stderr; the raw text stays in stderr.raw.
    const std::string actualStderr =
        e2e::maskLocations(readFileOrEmpty(stderrRawPath), e2e::LocationForm::fileColonLine);
    writeFile(stderrPath, actualStderr, Parents::create);

    std::vector<std::string> odd;
    std::map<std::string, fs::path> outputs;
    // Inputs are recognised by path, not content: one that the program modified is no output and
    // is checked only if out/ names it.
    for (const auto &[rel, path] : listFiles(work_, odd))
      if (inputs_.count(rel) == 0)
        outputs.emplace(rel, path);
    for (const auto &rel : odd)
      ADD_FAILURE() << "the program left " << rel << ", which is not a regular file";

    // Exactly one of the two runs, and both end with compareInputChecks().
    if (updateMode())
      update(result.exitStatus, actualStdout, actualStderr, outputs);
    else
      compare(*expectedStatus, result.exitStatus, actualStdout, actualStderr, outputs);
  }

  static std::optional<int> parseStatus(const std::string &text) {
    std::string trimmed = text;
    // Trims the end only: "3\n" gives 3, while " 3" and an empty file are refused. Three digits
    // cover the exit statuses 0 to 255 and keep stoi in range.
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
      trimmed.pop_back();
    if (!allOf(trimmed, isDecDigit) || trimmed.size() > 3)
      return std::nullopt;
    return std::stoi(trimmed);
  }

  void expectSame(const std::string &what, const std::string &expected, const std::string &actual,
                  const fs::path &expectedPath, const fs::path &actualPath) {
    // The strings decide; the paths serve just the unified diff. The failure is not fatal, so the
    // remaining comparisons still run.
    if (expected != actual)
      ADD_FAILURE() << what << " differs: "
                    << describeDifference(expected, actual, expectedPath, actualPath);
  }

  // out/ entries that name an input check what the run left of that input; they are
  // compared in both modes and never rewritten.
  void compareInputChecks() {
    std::vector<std::string> odd;
    for (const auto &[rel, path] : listFiles(dir_ / "out", odd)) {
      if (inputs_.count(rel) == 0)
        continue;
      const fs::path actualPath = work_ / rel;
      // Checked separately because readFileOrEmpty would make a deleted input look like an empty
      // one.
      if (!fs::exists(actualPath))
        ADD_FAILURE() << "input " << rel << " named in out/ is gone after the run";
      else
        expectSame("input file " + rel, readFileOrEmpty(path), readFileOrEmpty(actualPath), path,
                   actualPath);
    }
  }

  void compare(int expectedStatus, int actualStatus, const std::string &actualStdout,
               const std::string &actualStderr, const std::map<std::string, fs::path> &outputs) {
    EXPECT_EQ(expectedStatus, actualStatus) << "exit status";
    expectSame("standard output", readFileOrEmpty(dir_ / "stdout"), actualStdout, dir_ / "stdout",
               scratch_ / "stdout");
    expectSame("standard error (locations masked)", readFileOrEmpty(dir_ / "stderr"), actualStderr,
               dir_ / "stderr", scratch_ / "stderr");

    std::vector<std::string> odd;
    const auto expectedFiles = listFiles(dir_ / "out", odd);
    for (const auto &rel : odd)
      ADD_FAILURE() << "out/" << rel << " is neither a regular file nor a directory";
    // This pass finds missing and differing outputs, the one over `outputs` finds extra ones.
    // Entries naming an input are left to compareInputChecks().
    for (const auto &[rel, path] : expectedFiles) {
      if (inputs_.count(rel) != 0)
        continue;
      // The lookup tells an output that was never written from an empty one, which reading alone
      // would not.
      const auto actual = outputs.find(rel);
      if (actual == outputs.end())
        ADD_FAILURE() << "expected output file " << rel << " was not written";
      else
        expectSame("output file " + rel, readFileOrEmpty(path), readFileOrEmpty(actual->second),
                   path, actual->second);
    }
    for (const auto &[rel, path] : outputs) {
      if (expectedFiles.count(rel) == 0) {
        const std::string data = readFileOrEmpty(path);
        const auto lines = splitLines(data);
        ADD_FAILURE() << "unexpected output file " << rel << " (" << data.size() << " bytes"
                      << (lines.empty() ? "" : ", first line " + quoted(lines[0])) << ")";
      }
    }
    compareInputChecks();
  }

  // Rewrites a file that is present only when it differs from the default.
  void updateExpectation(const fs::path &path, const std::string &content, bool isDefault,
                         std::vector<std::string> &changed) {
    const std::optional<std::string> old = readFile(path);
    std::error_code ec;
    const std::string rel = path.lexically_relative(dir_).generic_string();
    // A missing file already stands for the default, so a stored one is deleted: a status file
    // holding 0 disappears and is reported as "-status".
    if (isDefault) {
      if (old) {
        fs::remove(path, ec);
        changed.push_back("-" + rel);
      }
      return;
    }
    // The comparison is on bytes, so a status file "3" without a newline is rewritten as "3\n"
    // although both parse alike. Equal content is not written at all.
    if (old && *old == content)
      return;
    if (!writeFile(path, content, Parents::create))
      ADD_FAILURE() << "cannot write " << path;
    // "~" marks a file that existed before, "+" a new one.
    changed.push_back((old ? "~" : "+") + rel);
  }

  void update(int actualStatus, const std::string &actualStdout, const std::string &actualStderr,
              const std::map<std::string, fs::path> &outputs) {
    std::vector<std::string> changed;
    updateExpectation(dir_ / "status", std::to_string(actualStatus) + "\n", actualStatus == 0,
                      changed);
    updateExpectation(dir_ / "stdout", actualStdout, actualStdout.empty(), changed);
    updateExpectation(dir_ / "stderr", actualStderr, actualStderr.empty(), changed);

    const fs::path outDir = dir_ / "out";
    std::vector<std::string> odd;
    // Removes expectations for files the program no longer writes, but spares entries naming
    // inputs, which are hand-written checks. The listing is complete before the first removal.
    for (const auto &[rel, path] : listFiles(outDir, odd)) {
      if (inputs_.count(rel) == 0 && outputs.count(rel) == 0)
        updateExpectation(path, {}, true, changed);
    }
    // Never treated as default, even when empty: without an entry in out/, compare() would report
    // the empty file as unexpected.
    for (const auto &[rel, path] : outputs)
      updateExpectation(outDir / rel, readFileOrEmpty(path), false, changed);
    removeEmptyDirectories(outDir);

    std::cout << "[ UPDATED  ] " << name_ << ":";
    if (changed.empty())
      std::cout << " unchanged";
    for (const auto &c : changed)
      std::cout << " " << c;
    std::cout << "\n";
    compareInputChecks();
  }

  static void removeEmptyDirectories(const fs::path &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
      return;
    // Children go first, so a parent left with nothing is removed in turn: if out/a/b is empty and
    // alone, then b, a and out/ all go. Symbolic links are not followed.
    for (const auto &entry : fs::directory_iterator(dir, ec))
      if (entry.is_directory(ec) && !entry.is_symlink(ec))
        removeEmptyDirectories(entry.path());
    // On an error is_empty returns false, so a directory that cannot be examined is left in place.
    if (fs::is_empty(dir, ec))
      fs::remove(dir, ec);
  }

  std::string name_;
  fs::path dir_;
  // Holds the captured output streams and, one level down, work_.
  fs::path scratch_;
  fs::path work_;
  // Paths relative to work_ in generic form, after .hex is removed, so they match the keys
  // listFiles() gives for work_ and out/.
  std::set<std::string> inputs_;
};

// Test names reach ctest and --gtest_filter, where '-', '.', '*' and the like have meanings.
bool isValidCaseName(const std::string &name) {
  // allOf also refuses an empty name. "rom_2" passes, "rom-2" does not.
  return allOf(name,
               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

void registerCases(const fs::path &root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    // A missing directory becomes a failing test; with nothing registered the run could pass
    // without checking a case. The factory's declared return type matters: googletest takes the
    // fixture type from it and fails a suite that mixes types, so the factories here all return
    // testing::Test *.
    testing::RegisterTest("Golden", "golden_directory", nullptr, nullptr, __FILE__, __LINE__,
                          [root]() -> testing::Test * {
                            struct Missing : testing::Test {
                              explicit Missing(fs::path p) : path(std::move(p)) {}
                              void TestBody() override {
                                ADD_FAILURE() << "no golden directory at " << path;
                              }
                              fs::path path;
                            };
                            return new Missing(root);
                          });
    return;
  }
  std::vector<std::string> names;
  // Plain files beside the cases and names starting with a dot are skipped.
  for (const auto &entry : fs::directory_iterator(root, ec))
    if (entry.is_directory(ec) && entry.path().filename().string()[0] != '.')
      names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting makes the registration order repeatable.
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    const fs::path dir = root / name;
    if (!isValidCaseName(name)) {
      // "a-b" is registered as invalid_name_a_b, while the message shows the real name. The case
      // itself is not run.
      std::string safe = name;
      for (char &c : safe)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
          c = '_';
      testing::RegisterTest("Golden", ("invalid_name_" + safe).c_str(), nullptr, nullptr, __FILE__,
                            __LINE__, [name]() -> testing::Test * {
                              struct BadName : testing::Test {
                                explicit BadName(std::string n) : dirName(std::move(n)) {}
                                void TestBody() override {
                                  ADD_FAILURE() << "rename case directory \"" << dirName
                                                << "\": use letters, digits and '_' only";
                                }
                                std::string dirName;
                              };
                              return new BadName(name);
                            });
      continue;
    }
    // The factory is called later, during RUN_ALL_TESTS, so it captures name and dir by value; the
    // loop's variables are gone by then. googletest deletes the object it returns.
    testing::RegisterTest("Golden", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          [name, dir]() -> testing::Test * { return new GoldenCase(name, dir); });
  }
}

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // Must come before RUN_ALL_TESTS, which runs just the tests registered by then.
  registerCases(TARVOLEX_GOLDEN_DIR);
  return RUN_ALL_TESTS();
}
