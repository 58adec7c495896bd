/*
 * Formats a message into a fixed buffer, cutting what exceeds 1023 characters, and prints it to
 * stderr.
 */
#include "failure.h"

#include <cstdarg>
#include <cstdio>

namespace tarvolex {

void fail(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "%s: %s\n", kMapProgram, text);
}

} // namespace tarvolex
