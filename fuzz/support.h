#pragma once
// What the fuzz targets share: a file that holds the current input, a message sink that still
// formats every message, and the failure report.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include "message.h"

namespace tarvolex::fuzz {

// Ends the run with a report; libFuzzer keeps the input as a crash.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *format, ...) {
  std::fputs("fuzz check failed: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

#define FUZZ_CHECK(condition, ...)                                                                 \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      ::tarvolex::fuzz::fail("%s:%d: %s: " FUZZ_FIRST(__VA_ARGS__), __FILE__, __LINE__,            \
                             #condition FUZZ_REST(__VA_ARGS__));                                   \
    }                                                                                              \
  } while (false)
#define FUZZ_FIRST(first, ...) first
#define FUZZ_REST(first, ...) __VA_OPT__(, ) __VA_ARGS__

// One file that holds the bytes of the current input, reused for every run: a memfd, opened by
// the readers through /proc/self/fd, or a file in /dev/shm or the temporary directory.
class InputFile {
public:
  InputFile() {
    fd_ = memfd_create("tarvolex-fuzz", 0);
    if (fd_ >= 0) {
      path_ = "/proc/self/fd/" + std::to_string(fd_);
      if (FILE *probe = std::fopen(path_.c_str(), "rb")) {
        std::fclose(probe);
        return;
      }
      close(fd_);
    }
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(dir) + "/tarvolex-fuzz-XXXXXX";
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) {
      fail("cannot create the input file in %s", dir);
    }
    path_ = pattern;
    unlink_ = true;
  }
  ~InputFile() {
    close(fd_);
    if (unlink_) {
      unlink(path_.c_str());
    }
  }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  void assign(const uint8_t *data, size_t size) {
    if (ftruncate(fd_, 0) != 0) {
      fail("cannot empty the input file");
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) {
        fail("cannot write the input file");
      }
      done += static_cast<size_t>(n);
    }
  }

  const char *path() const { return path_.c_str(); }

private:
  int fd_ = -1;
  std::string path_;
  bool unlink_ = false;
};

// Messages of the current run. Every message is formatted, so that a format that does not match
// its arguments shows under the sanitizers, and counted by type.
struct MessageLog {
  int errors = 0;
  int warnings = 0;
  std::string last;

  void clear() { *this = MessageLog{}; }
};

inline MessageLog g_Messages;

__attribute__((format(printf, 5, 6))) inline void recordMessage(MessageType type, const char *file,
                                                                 ssize_t line,
                                                                 const char *function,
                                                                 const char *format, ...) {
  if (type > MESSAGE_TYPE_INFORMATION || file == nullptr || function == nullptr || line <= 0) {
    fail("bad message location: type %u, line %zd", static_cast<unsigned>(type), line);
  }
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) {
    fail("message format failed: %s", format);
  }
  (type == MESSAGE_TYPE_ERROR ? g_Messages.errors : g_Messages.warnings) += 1;
  g_Messages.last = text;
}

inline void captureMessages() { PrintMsg = recordMessage; }

} // namespace tarvolex::fuzz
