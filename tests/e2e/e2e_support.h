// What the end-to-end test programs share: running the tarvolex binary once, reading and
// writing whole files, splitting text into lines and masking the source locations in the
// program's messages. Header only; every function is inline.

#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char **environ;

namespace e2e {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Files and lines.

// The whole content of a file, or nothing when it cannot be opened.
inline std::optional<std::string> readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::nullopt;
  return data;
}

// The same, with a missing or unreadable file read as empty.
inline std::string readFileOrEmpty(const fs::path &path) {
  return readFile(path).value_or(std::string());
}

// Whether writeFile creates the missing directories above the file.
enum class Parents { mustExist, create };

// Writes `data` as the whole content of the file; false when that fails.
inline bool writeFile(const fs::path &path, std::string_view data, Parents parents) {
  if (parents == Parents::create && path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

// The lines of `text`, each with its '\n' if it has one; the last may lack it.
inline std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

// ---------------------------------------------------------------------------------------
// Message locations.

// A message line of the program carries the reporting source file and line right after its
// label: "[Error] rom.cpp:57 loadROM : Empty file: x.pce". Those change with every edit of
// the sources, so the token is compared as FILE:LINE. The labels are "[Error] ",
// "[Warning]  " and "[Information]  " exactly (a warning with one space is left alone).
// What the token must look like to be replaced:
enum class LocationForm {
  // "<file>:<line>" with a non-empty file and a decimal line, ending at a space or at the
  // end of the line.
  fileColonLine,
  // Any word holding a ':', followed by a space.
  wordWithColon,
};

// One line without its '\n', masked.
inline std::string maskLocation(std::string_view line, LocationForm form) {
  static constexpr std::string_view kLabels[] = {"[Error] ", "[Warning]  ", "[Information]  "};
  for (const std::string_view label : kLabels) {
    if (!line.starts_with(label))
      continue;
    const std::size_t start = label.size();
    const std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos && form == LocationForm::wordWithColon)
      return std::string(line);
    const std::size_t end = std::min(space, line.size());
    const std::string_view token = line.substr(start, end - start);
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos)
      return std::string(line);
    if (form == LocationForm::fileColonLine) {
      const std::string_view number = token.substr(colon + 1);
      if (colon == 0 || number.empty() ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(line);
    }
    return std::string(label) + "FILE:LINE" + std::string(line.substr(end));
  }
  return std::string(line);
}

// Every line of `text` masked; the line ends stay as they are.
inline std::string maskLocations(std::string_view text, LocationForm form) {
  std::string out;
  for (std::string_view line : splitLines(text)) {
    const bool newline = line.ends_with('\n');
    if (newline)
      line.remove_suffix(1);
    out += maskLocation(line, form);
    if (newline)
      out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Running the program.

struct RunOptions {
  std::string binary;             ///< the executable
  std::string argv0 = "tarvolex"; ///< the name it is run under
  std::vector<std::string> args;  ///< the arguments after argv[0]
  fs::path cwd;                   ///< its working directory
  fs::path stdoutPath;            ///< standard output goes into this file (truncated first)
  fs::path stderrPath;            ///< and standard error into this one
  /// After this long the whole process group is killed.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds{60};
  /// The environment is the test process's own without these variables...
  std::vector<std::string> unsetEnv = {"POSIXLY_CORRECT", "LC_ALL", "LANGUAGE"};
  /// ...and with these "NAME=value" entries added.
  std::vector<std::string> setEnv = {"LC_ALL=C"};
};

struct RunResult {
  /// Empty when the program was started and exited by itself, whatever its status; else why
  /// not: the run could not be prepared or waited for, the program could not be started, was
  /// killed by a signal, or ran into the timeout.
  std::string failure;
  /// The program ended by itself (by exit or by a signal) and was reaped; the fields below
  /// describe that end. False when the run was not prepared, forked or waited for, or timed out.
  bool endedByItself = false;
  bool timedOut = false;
  int exitStatus = -1; ///< when it exited; 127 also when it could not be started
  int termSignal = 0;  ///< the signal that ended it, if one did
  double seconds = 0;  ///< wall-clock time from the fork to the end
  /// Peak resident set size in KiB: ru_maxrss of wait4's rusage for this one child (the
  /// RUSAGE_CHILDREN figure would be the largest of all runs so far). The kernel counts in it
  /// what the forked copy of the test process held before the exec, so it is an upper bound.
  long peakKiB = 0;
};

// Runs options.binary once, standard input from /dev/null, and waits for it.
inline RunResult runProgram(const RunOptions &options) {
  RunResult result;
  std::vector<std::string> argStore{options.argv0};
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  for (auto &arg : argStore)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool unset = std::any_of(
        options.unsetEnv.begin(), options.unsetEnv.end(), [entry](const std::string &name) {
          return entry.starts_with(name) && entry.substr(name.size()).starts_with('=');
        });
    if (!unset)
      envStore.emplace_back(entry);
  }
  envStore.insert(envStore.end(), options.setEnv.begin(), options.setEnv.end());
  std::vector<char *> envp;
  for (auto &entry : envStore)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string cwdText = options.cwd.string();
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The child reports through this pipe why it could not exec; a successful exec closes it.
  int report[2] = {-1, -1};
  const auto closeAll = [&] {
    for (const int fd : {in, out, err, report[0], report[1]})
      if (fd >= 0)
        close(fd);
  };
  if (in < 0 || out < 0 || err < 0 || pipe2(report, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot prepare the run: ") + std::strerror(errno);
    closeAll();
    return result;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    result.failure = std::string("fork failed: ") + std::strerror(errno);
    closeAll();
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    setpgid(0, 0);
    int failure[2] = {0, 0};
    if (chdir(cwdText.c_str()) != 0) {
      failure[0] = 1;
    } else if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      failure[0] = 2;
    } else {
      execve(options.binary.c_str(), argv.data(), envp.data());
      failure[0] = 3;
    }
    failure[1] = errno;
    [[maybe_unused]] const ssize_t n = write(report[1], failure, sizeof failure);
    _exit(127);
  }
  setpgid(pid, pid); // also done by the child; whichever runs first wins the race
  close(report[1]);
  report[1] = -1;

  int failure[2] = {0, 0};
  ssize_t got;
  while ((got = read(report[0], failure, sizeof failure)) < 0 && errno == EINTR) {
  }

  const auto deadline = start + options.timeout;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR) {
      result.failure = std::string("wait4 failed: ") + std::strerror(errno);
      closeAll();
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  closeAll();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  result.endedByItself = !result.timedOut;
  if (result.endedByItself && WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  else if (result.endedByItself && WIFSIGNALED(status))
    result.termSignal = WTERMSIG(status);

  if (got == static_cast<ssize_t>(sizeof failure)) {
    static constexpr const char *kSteps[] = {"", "chdir", "dup2", "exec"};
    result.failure = "cannot start " + options.binary + ": " + kSteps[failure[0] & 3] +
                     " failed: " + std::strerror(failure[1]);
  } else if (result.timedOut) {
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(options.timeout);
    result.failure =
        "the program ran longer than " + std::to_string(limit.count()) + " s and was killed";
  } else if (result.termSignal != 0) {
    result.failure = "the program was killed by signal " + std::to_string(result.termSignal) +
                     " (" + strsignal(result.termSignal) + ")";
  } else if (result.exitStatus < 0) {
    result.failure =
        "the program ended in an unexpected way (wait status " + std::to_string(status) + ")";
  }
  return result;
}

/// Whether golden files are to be rewritten instead of compared (TARVOLEX_UPDATE_GOLDEN=1).
inline bool updatingGolden() {
  const char *value = std::getenv("TARVOLEX_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

/// An empty folder `name` under `root`, whatever an earlier run left there.
inline fs::path freshDir(const fs::path &root, const std::string &name) {
  const fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

/// A run with what it wrote to its two streams.
struct CapturedRun {
  RunResult result;
  std::string out;
  std::string err;
};

/// Runs `binary` under the name `argv0` in `cwd` and collects both streams. They go through
/// files beside `cwd`, not in it, so that the folder holds only what the command wrote.
inline CapturedRun runCaptured(const fs::path &cwd, const std::string &binary,
                               const std::string &argv0, std::vector<std::string> args) {
  RunOptions options;
  options.binary = binary;
  options.argv0 = argv0;
  options.args = std::move(args);
  options.cwd = cwd;
  options.stdoutPath = cwd.string() + ".stdout";
  options.stderrPath = cwd.string() + ".stderr";
  CapturedRun run;
  run.result = runProgram(options);
  run.out = readFileOrEmpty(options.stdoutPath);
  run.err = readFileOrEmpty(options.stderrPath);
  fs::remove(options.stdoutPath);
  fs::remove(options.stderrPath);
  return run;
}

// ---------------------------------------------------------------------------------------
// Listings of a map.

// Names that the listings in `dir` (its .asm files, as tarvolex wrote them from labels.cfg and
// sections.cfg) use as operands but that neither a label line of any listing defines nor
// labels.cfg gives (the export defines each of those: a label line where it assembles the
// label's byte, else an equate): names tarvolex made for targets it found no label for. Sorted.
inline std::vector<std::string> undefinedNames(const fs::path &dir) {
  const auto isStart = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  const auto isPart = [&isStart](char c) {
    return isStart(c) || (c >= '0' && c <= '9') || c == '.';
  };
  std::vector<std::string> defined;
  std::vector<std::string> used;
  const std::string labels = readFileOrEmpty(dir / "labels.cfg");
  for (std::string_view line : splitLines(labels)) {
    if (line.starts_with('[')) {
      defined.emplace_back(line.substr(1, line.find(']') - 1));
    }
  }
  std::vector<fs::path> listings;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".asm") {
      listings.push_back(entry.path());
    }
  }
  for (const fs::path &listing : listings) {
    const std::string text = readFileOrEmpty(listing);
    for (std::string_view line : splitLines(text)) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
      }
      if (!line.empty() && isStart(line.front())) {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          defined.emplace_back(line.substr(0, colon));
        }
        continue;
      }
      // An instruction line: spaces, the mnemonic, spaces, the operands.
      const size_t mnemonic = line.find_first_not_of(" \t");
      if (mnemonic == std::string_view::npos || line[mnemonic] == '.' || line[mnemonic] == ';') {
        continue;
      }
      const size_t gap = line.find(' ', mnemonic);
      if (gap == std::string_view::npos) {
        continue;
      }
      const std::string_view operands = line.substr(gap);
      for (size_t at = 0; at < operands.size();) {
        if (!isStart(operands[at]) ||
            (at > 0 &&
             (isPart(operands[at - 1]) || operands[at - 1] == '$' || operands[at - 1] == '#'))) {
          ++at;
          continue;
        }
        size_t end = at;
        while (end < operands.size() && isPart(operands[end])) {
          ++end;
        }
        const std::string_view name = operands.substr(at, end - at);
        if (name != "A" && name != "X" && name != "Y") {
          used.emplace_back(name);
        }
        at = end;
      }
    }
  }
  std::sort(defined.begin(), defined.end());
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<std::string> missing;
  std::set_difference(used.begin(), used.end(), defined.begin(), defined.end(),
                      std::back_inserter(missing));
  return missing;
}

} // namespace e2e
