// Runs a command once and prints how long it took and how much memory it held:
//
//   measure [-o FILE] [-C DIR] -- command [arguments...]
//
// prints "wall_ms user_ms sys_ms maxrss_kib status" on one line of standard output. The
// command's standard output goes to FILE (default /dev/null), its standard error to /dev/null;
// -C runs it in DIR. The wall time runs from just before the fork to the end of the wait.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double milliseconds(const timeval &t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

int usage() {
  std::fprintf(stderr, "usage: measure [-o FILE] [-C DIR] -- command [arguments...]\n");
  return 2;
}

} // namespace

int main(int argc, char *argv[]) {
  const char *outPath = "/dev/null";
  const char *dir = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      outPath = argv[++i];
    } else if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) {
    return usage();
  }
  char **command = argv + i;

  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (child == 0) {
    if (dir != nullptr && chdir(dir) != 0) {
      _exit(126);
    }
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (out < 0 || null < 0) {
      _exit(126);
    }
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double wall = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
                      static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.3f %.3f %.3f %ld %d\n", wall, milliseconds(usage.ru_utime),
              milliseconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
