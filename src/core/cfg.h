#pragma once
// Reader of the INI-like syntax shared by the section and the label definitions files.

#include <cstdint>

namespace tarvolex {

enum CFGErrorCode : uint32_t {
  CFG_OK = 0,
  CFG_INVALID_PARAMETERS = 1,
  CFG_OPEN_ERROR = 2,
  CFG_READ_ERROR = 3,
  CFG_END_OF_FILE = 4,
  CFG_EMPTY_STRING = 5,
  CFG_INVALID_STRING = 6,
  CFG_MISSING_SECTION_END = 7,
  CFG_INVALID_SECTION = 8,
  CFG_SECTION_CALLBACK_FAILED = 9,
  CFG_KEY_VALUE_CALLBACK_FAILED = 10,
  CFG_MISSING_SEPARATOR = 11,
  CFG_MEMORY_ERROR = 12,
};

/// What a client hands to ParseCFG. Callbacks succeed with a result above 0; anything else
/// stops the parse. Texts given to callbacks live in the parser's line buffer and are valid only
/// during the call.
struct CFGPayload {
  void *data;  ///< client context, first argument of every callback; must not be null
  int32_t line; ///< line being processed, maintained by the parser
  int (*beginSection)(void *data, const char *name);
  int (*endSection)(void *data);
  int (*keyValue)(void *data, const char *key, const char *value);
};

/// Parses the file at `path`, calling the payload's callbacks in file order.
CFGErrorCode ParseCFG(const char *path, CFGPayload *payload);

/// The fixed text of a result code; "Unknown error" for anything above 12.
const char *GetCFGErrorMsg(uint32_t code);

/// Trims and unescapes [start, end) in place; on success stores the NUL-terminated text in
/// `out` and returns 0, else returns CFG_EMPTY_STRING or CFG_INVALID_STRING.
CFGErrorCode ValidateString(char *start, char *end, char **out);

} // namespace tarvolex
