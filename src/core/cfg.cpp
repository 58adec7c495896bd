/*
 * Parses an INI-like text file and hands its contents to client callbacks. ParseCFG takes one line
 * at a time from readLine, drops empty lines and comments, and sends the others to parseHeader or
 * parseKeyValue, which cut out the texts, have ValidateString clean them in place and call the
 * client. All of them work in the one line buffer of LineReader, so a line's texts are gone once
 * the next line is read. The first error or refused callback ends the parse.
 */
#include "cfg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "message.h"

namespace tarvolex {

namespace {

constexpr char g_CFGForbiddenChar[4] = {'=', ';', ' ', '\t'};
// Entry i here turns into entry i of g_CFGTranslatedChar, so both tables must keep the same order
// and length.
constexpr char g_CFGEscapedChar[9] = {'n', 'r', 't', '\'', '"', '\\', '?', '=', ';'};
constexpr char g_CFGTranslatedChar[9] = {'\n', '\r', '\t', '\'', '"', '\\', '?', '=', ';'};

// Indexed by CFGErrorCode: the order must follow the enum, and a new code needs its text here.
constexpr const char *errMsg[13] = {
    "Success",
    "At least one of the parameter has an invalid value",
    "An error occured while opening source file",
    "An error occured while reading source file",
    "The source file end was reached",
    "Empty string",
    "Invalid string",
    "Closing section delimiter is missing",
    "Section declaration is invalid",
    "Section callback failed",
    "Key/Value callback failed",
    "Missing equal separator",
    "Unexpected memory error",
};

// Must be at least 2: readLine stores a line's first byte and, if the file ends there, the NUL
// after it without checking the room.
constexpr size_t kInitialLineBuffer = 256;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

template <size_t N> int indexIn(const char (&table)[N], char c) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == c) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// One line as read: its bytes (NUL-terminated after trimming) and whether the file ended it.
// The file is read in blocks and each line found in the block with a plain scan: a label file of
// 100,000 labels has 5 MB, which a call per byte took a third of the run to read.
struct LineReader {
  FILE *file = nullptr;
  std::vector<char> buffer;
  size_t length = 0;
  bool endOfFile = false;
  std::vector<char> block; ///< the bytes read ahead, from `at` to `end`
  size_t at = 0;
  size_t end = 0;
};

constexpr size_t kReadBlock = 1 << 16;

// Reads the next block; false at the end of the file or after a failed read.
bool refill(LineReader &reader) {
  reader.at = 0;
  reader.end = std::fread(reader.block.data(), 1, reader.block.size(), reader.file);
  return reader.end != 0;
}

// The next byte, or EOF.
int nextByte(LineReader &reader) {
  if (reader.at == reader.end && !refill(reader)) {
    return EOF;
  }
  return static_cast<unsigned char>(reader.block[reader.at++]);
}

// A last line without a line end still comes back as Line, with endOfFile set; EndOfFile means
// that nothing but blanks was left.
enum class ReadResult { Line, EndOfFile, ReadError, MemoryError };

ReadResult readLine(LineReader &reader) {
  int c;
  do {
    c = nextByte(reader);
  } while (c == ' ' || c == '\t');
  if (c == EOF) {
    return std::ferror(reader.file) ? ReadResult::ReadError : ReadResult::EndOfFile;
  }

  size_t n = 0;
  reader.endOfFile = false;
  if (c != '\n' && c != '\r') {
    reader.buffer[n++] = static_cast<char>(c);
    for (;;) {
      if (reader.at == reader.end && !refill(reader)) {
        // A failed read ends the line too; the failure shows at the next line's first read.
        reader.endOfFile = true;
        break;
      }
      // The rest of the line in this block, and whether it ends here.
      const char *from = reader.block.data() + reader.at;
      const char *const stop = reader.block.data() + reader.end;
      const char *to = from;
      while (to != stop && *to != '\n' && *to != '\r') {
        ++to;
      }
      const auto taken = static_cast<size_t>(to - from);
      // Room for the bytes and the NUL after them.
      if (n + taken >= reader.buffer.size()) {
        try {
          // Doubling alone may not do, as one block can bring more than that: 1000 bytes against a
          // buffer of 256 need 1001, not 512.
          reader.buffer.resize(std::max(reader.buffer.size() * 2, n + taken + 1));
        } catch (const std::exception &) {
          return ReadResult::MemoryError;
        }
      }
      std::memcpy(reader.buffer.data() + n, from, taken);
      n += taken;
      reader.at += taken;
      if (to != stop) {
        reader.at += 1; // the line end
        break;
      }
    }
  }
  while (n > 0 && isBlank(reader.buffer[n - 1])) {
    --n;
  }
  reader.buffer[n] = '\0';
  reader.length = n;
  return ReadResult::Line;
}

// The first ']' closes the name, and only blanks or a ';' comment may follow: "[a] ; x" passes,
// "[a] x" is CFG_INVALID_SECTION. The rest of the line is checked before the name, so it decides
// the error when both are wrong.
CFGErrorCode parseHeader(char *line, size_t length, CFGPayload *payload) {
  if (length == 1) {
    return CFG_MISSING_SECTION_END;
  }
  char *close = static_cast<char *>(std::memchr(line + 1, ']', length - 1));
  if (close == nullptr) {
    return CFG_MISSING_SECTION_END;
  }
  const char *rest = close + 1;
  const char *end = line + length;
  while (rest < end && isBlank(*rest)) {
    ++rest;
  }
  if (rest < end && *rest != ';') {
    return CFG_INVALID_SECTION;
  }
  char *name = nullptr;
  if (const CFGErrorCode code = ValidateString(line + 1, close, &name); code != CFG_OK) {
    return code;
  }
  if (payload->beginSection(payload->data, name) <= 0) {
    return CFG_SECTION_CALLBACK_FAILED;
  }
  return CFG_OK;
}

// The first '=' splits the line, so a later one belongs to the value and has to be escaped there:
// "a=b\=c" gives key "a" and value "b=c".
CFGErrorCode parseKeyValue(char *line, size_t length, CFGPayload *payload) {
  char *equals = static_cast<char *>(std::memchr(line, '=', length));
  if (equals == nullptr) {
    return CFG_MISSING_SEPARATOR;
  }
  char *lineEnd = line + length;
  char *key = nullptr;
  if (const CFGErrorCode code = ValidateString(line, equals, &key); code != CFG_OK) {
    return code;
  }
  char *value = equals + 1;
  // For "a=" the value is the NUL that readLine put after the line, so the client gets an empty
  // text. "a= ;x" has a blank before its comment and fails with CFG_EMPTY_STRING instead.
  if (value != lineEnd) {
    // The first character of the value is never a comment's start.
    char *comment = static_cast<char *>(std::memchr(value + 1, ';', lineEnd - (value + 1)));
    char *valueEnd = comment != nullptr ? comment : lineEnd;
    if (const CFGErrorCode code = ValidateString(value, valueEnd, &value); code != CFG_OK) {
      return code;
    }
  }
  if (payload->keyValue(payload->data, key, value) <= 0) {
    return CFG_KEY_VALUE_CALLBACK_FAILED;
  }
  return CFG_OK;
}

} // namespace

const char *GetCFGErrorMsg(uint32_t code) {
  return code < sizeof(errMsg) / sizeof(errMsg[0]) ? errMsg[code] : "Unknown error";
}

// The byte at `end` must be writable, since the NUL lands there when nothing is trimmed or
// unescaped; the callers above pass a delimiter or the line's own NUL. On failure `out` is left
// alone, but the text may already be partly unescaped.
CFGErrorCode ValidateString(char *start, char *end, char **out) {
  if (start == end) {
    return CFG_EMPTY_STRING;
  }
  while (start < end && isBlank(*start)) {
    ++start;
  }
  if (start == end) {
    return CFG_EMPTY_STRING;
  }
  // Needs no lower bound: `start` now stands on a character that is not blank. Trimming comes
  // before unescaping, so a tab written as \t at the end is kept.
  while (isBlank(end[-1])) {
    --end;
  }
  for (char *c = start; c < end; ++c) {
    if (indexIn(g_CFGForbiddenChar, *c) >= 0) {
      return CFG_INVALID_STRING;
    }
    if (*c == '\\') {
      if (c + 1 == end) {
        return CFG_INVALID_STRING;
      }
      const int escape = indexIn(g_CFGEscapedChar, c[1]);
      if (escape < 0) {
        return CFG_INVALID_STRING;
      }
      *c = g_CFGTranslatedChar[escape];
      // Closes the gap left by the two-character escape. The loop then steps past the translated
      // character without testing it, which is how an escaped '=' gets by the forbidden ones.
      std::memmove(c + 1, c + 2, end - (c + 2));
      --end;
    }
  }
  *end = '\0';
  *out = start;
  return CFG_OK;
}

CFGErrorCode ParseCFG(const char *path, CFGPayload *payload) {
  if (payload == nullptr) {
    return CFG_INVALID_PARAMETERS;
  }
  payload->line = 0;
  if (payload->data == nullptr || payload->beginSection == nullptr ||
      payload->endSection == nullptr || payload->keyValue == nullptr) {
    return CFG_INVALID_PARAMETERS;
  }

  File file(std::fopen(path, "rb"));
  if (!file) {
    return CFG_OPEN_ERROR;
  }
  LineReader reader;
  reader.file = file.get();
  try {
    reader.buffer.resize(kInitialLineBuffer);
    reader.block.resize(kReadBlock);
  } catch (const std::exception &) {
    return CFG_MEMORY_ERROR;
  }

  int sectionsBegun = 0;
  for (;;) {
    ++payload->line;
    const ReadResult read = readLine(reader);
    if (read == ReadResult::ReadError) {
      return CFG_READ_ERROR;
    }
    if (read == ReadResult::MemoryError) {
      return CFG_MEMORY_ERROR;
    }
    if (read == ReadResult::EndOfFile) {
      break;
    }
    char *line = reader.buffer.data();
    if (reader.length == 0) {
      if (reader.endOfFile) {
        break;
      }
      continue;
    }
    if (line[0] == ';') {
      if (reader.endOfFile) {
        break;
      }
      continue;
    }
    // Caught here because parseKeyValue would find the separator and report the missing key as
    // CFG_EMPTY_STRING.
    if (line[0] == '=') {
      return CFG_MISSING_SEPARATOR;
    }
    if (line[0] == '[') {
      // A header also ends the section before it, and does so before it is checked itself: if it
      // is malformed, the old section has already been closed.
      if (sectionsBegun > 0 && payload->endSection(payload->data) <= 0) {
        return CFG_SECTION_CALLBACK_FAILED;
      }
      if (const CFGErrorCode code = parseHeader(line, reader.length, payload); code != CFG_OK) {
        return code;
      }
      sectionsBegun = 1;
      continue;
    }
    // A failure here returns without calling endSection, so the client may be left with an open
    // section.
    if (const CFGErrorCode code = parseKeyValue(line, reader.length, payload); code != CFG_OK) {
      return code;
    }
  }

  // Pairs standing before the first header have reached keyValue by now, but a file without a
  // header still ends with CFG_END_OF_FILE, as an empty one does.
  if (sectionsBegun == 0) {
    return CFG_END_OF_FILE;
  }
  if (payload->endSection(payload->data) <= 0) {
    return CFG_SECTION_CALLBACK_FAILED;
  }
  return CFG_OK;
}

} // namespace tarvolex
