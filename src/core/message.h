#pragma once
// The message channel: every error and warning of a run is one line on it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tarvolex {

enum MessageType : uint32_t {
  MESSAGE_TYPE_ERROR = 0,
  MESSAGE_TYPE_WARNING = 1,
  MESSAGE_TYPE_INFORMATION = 2,
};

// The format attribute lets the compiler check every message's arguments.
typedef void (*PrintMsgProc)(MessageType type, const char *file, ssize_t line,
                             const char *function, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
using PrintMsgCloseProc = void (*)();

/// Reports one message; replaceable at any time. Starts out writing to the channel's stream.
extern PrintMsgProc PrintMsg;
/// Closes the channel; called at process exit. Starts out closing a message file, never stderr.
extern PrintMsgCloseProc PrintMsgClose;

/// Selects the channel's stream: standard error for a null path, else the file (created or
/// truncated). Returns 1 when ready, 0 when the file cannot be opened (stderr is used then).
int PrintMsgOpenFile(const char *path);

// Files that a stage opens and closes, and whose system errors it reports.
struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

/// Opens a file for reading in binary mode; null with errno set on failure, EISDIR for a
/// directory (which the C library would open but not read).
File openInputFile(const char *path);

/// Reads the rest of an open file into `text` (appended). False, with errno set, when a read
/// failed; `text` then holds what came before.
bool readRest(FILE *file, std::string &text);

/// Flushes and closes a written file. Returns 0, or the error number of the first failure of a
/// write, the flush or the close (EIO when the stream failed without telling why).
int closeOutputFile(File &file);

} // namespace tarvolex

// Reports a message from the current source location.
#define TARVOLEX_MSG(type, ...) ::tarvolex::PrintMsg((type), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define TARVOLEX_ERROR(...) TARVOLEX_MSG(::tarvolex::MESSAGE_TYPE_ERROR, __VA_ARGS__)
#define TARVOLEX_WARNING(...) TARVOLEX_MSG(::tarvolex::MESSAGE_TYPE_WARNING, __VA_ARGS__)
