#pragma once
// The map's own messages: one line on standard error, led by the command's name.

namespace tarvolex {

constexpr const char *kMapProgram = "tarvolex-map";

/// Prints "tarvolex-map: " and the formatted text as one line on standard error.
void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tarvolex
