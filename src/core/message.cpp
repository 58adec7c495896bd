/*
 * Writes messages to one shared stream, and opens, reads and closes files so that system errors
 * reach the caller. `g_Stream` is null until the first message or PrintMsgOpenFile and again after
 * closing; the next message then falls back to standard error. Messages go through the replaceable
 * pointer PrintMsg, while PrintMsgOpenFile closes the old stream directly.
 */
#include "message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace tarvolex {
namespace {

FILE *g_Stream = nullptr;

constexpr const char *g_MessageTypeLabel[3] = {"[Error]", "[Warning] ", "[Information] "};

__attribute__((format(printf, 5, 6))) void PrintMsgFile(MessageType type, const char *file,
                                                        ssize_t line, const char *function,
                                                        const char *format, ...) {
  if (g_Stream == nullptr) {
    g_Stream = stderr;
  }
  // Progress held in the buffer of standard output goes out first, so that where both streams
  // share a terminal or a file, lines come in the order they were made.
  std::fflush(stdout);
  std::fprintf(g_Stream, "%s %s:%zd %s : ", g_MessageTypeLabel[type], file, line, function);
  va_list args;
  va_start(args, format);
  std::vfprintf(g_Stream, format, args);
  va_end(args);
  std::fputc('\n', g_Stream);
  std::fflush(g_Stream);
}

void PrintMsgCloseFile() {
  if (g_Stream != nullptr && g_Stream != stderr) {
    std::fclose(g_Stream);
  }
  g_Stream = nullptr;
}

} // namespace

PrintMsgProc PrintMsg = PrintMsgFile;
PrintMsgCloseProc PrintMsgClose = PrintMsgCloseFile;

int PrintMsgOpenFile(const char *path) {
  PrintMsgCloseFile();
  g_Stream = stderr;
  if (path == nullptr) {
    return 1;
  }
  FILE *file = std::fopen(path, "wb+");
  if (file == nullptr) {
    TARVOLEX_ERROR("An error occured while trying to open %s : %s", path, std::strerror(errno));
    return 0;
  }
  g_Stream = file;
  return 1;
}

File openInputFile(const char *path) {
  File file(std::fopen(path, "rb"));
  if (!file) {
    return file;
  }
  struct stat info {};
  if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
    file.reset();
    // Set after the reset, since closing the file may change errno.
    errno = EISDIR;
  }
  return file;
}

bool readRest(FILE *file, std::string &text) {
  char block[1 << 16];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    text.append(block, got);
  }
  // fread gives 0 both at the end and on an error; ferror tells them apart.
  return std::ferror(file) == 0;
}

int closeOutputFile(File &file) {
  // Ownership leaves `file` here, so its deleter cannot close the stream a second time.
  FILE *stream = file.release();
  int error = std::ferror(stream) ? EIO : 0;
  // Cleared so that a flush failing without setting errno yields EIO, not a leftover number.
  errno = 0;
  if (std::fflush(stream) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  errno = 0;
  // fclose stands left of && so that it runs even after an earlier error, which is then kept.
  if (std::fclose(stream) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  return error;
}

} // namespace tarvolex
