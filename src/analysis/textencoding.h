#pragma once
// How texts are encoded and shown, and strings.txt as the export reads it back: the part of the
// texts that needs no byte map (see texts.h for the finder).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile.h"

namespace tarvolex {

enum class TextEncodingKind : uint8_t { Ascii, ShiftJis, Table };

struct TextEncoding {
  TextEncodingKind kind = TextEncodingKind::Ascii;
  const TextTable *table = nullptr; ///< for Table; not owned, must outlive every use
};

/// The name an encoding has in strings.txt and on the command line: ascii, sjis, table.
const char *encodingName(TextEncodingKind kind);

/// One character, control byte or end code at a position.
struct TextUnit {
  enum class Kind : uint8_t { Char, Control, LineBreak, End, Invalid };
  Kind kind = Kind::Invalid;
  uint8_t length = 1;                ///< bytes it takes (1 for Invalid)
  bool letter = false;               ///< a letter or digit (any double-byte character counts)
  const TableEntry *entry = nullptr; ///< the table's entry, for Table
};

/// Decodes the unit at `p`, of which `available` bytes may be read (at least 1).
TextUnit decodeUnit(const TextEncoding &encoding, const uint8_t *p, size_t available);

/// The text of `length` bytes at `p` as strings.txt shows it: UTF-8, a backslash as "\\",
/// control bytes and bytes that do not decode as "\xNN", a table's line break as "\n".
std::string showText(const TextEncoding &encoding, const uint8_t *p, size_t length);

/// A text of strings.txt as the export needs it.
struct TextSpan {
  int32_t physical = 0;
  uint32_t length = 0;   ///< text bytes
  uint8_t endLength = 0; ///< end code bytes after them
};

/// Reads strings.txt. Returns an empty text, or the error naming file and line ("F:N: ...").
/// `encoding` receives the encoding its first line names (ascii when it names none).
std::string parseStringsFile(std::string_view content, const std::string &name,
                             std::vector<TextSpan> &spans, TextEncodingKind &encoding);

} // namespace tarvolex
