#pragma once
// Table files, as translators write them for a game's own character codes: one entry a line,
//   XX=c       a code of one byte and its text (UTF-8; one character or several: 80=the)
//   XXYY=c     a code of two (up to four) bytes: Shift-JIS, or a font of the game's own
//   /XX, /XX=c an end code, with or without a text to show for it
//   *XX        a line break (shown as \n)
// and comments (lines starting with ';' or '#') and empty lines. The text is everything after
// the first '=', spaces included, so "20= " is the space and "3D==" the equals sign.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvolex {

constexpr size_t kLongestTableCode = 4;

struct TableEntry {
  enum class Kind : uint8_t { Text, End, LineBreak };
  std::vector<uint8_t> code; ///< 1 to kLongestTableCode bytes
  std::string text;          ///< UTF-8; may be empty for End and LineBreak
  Kind kind = Kind::Text;
  int line = 0; ///< where the file gives it
};

class TextTable {
public:
  /// The entries in the order of the file.
  const std::vector<TableEntry> &entries() const { return entries_; }
  /// The entry whose code is the longest that the bytes at `p` (of which `available` may be
  /// read) begin with, or nullptr when none matches.
  const TableEntry *match(const uint8_t *p, size_t available) const;
  /// Whether some entry is an end code.
  bool hasEndCode() const { return ends_ != 0; }

  /// Adds an entry; false when its code is given already (by an earlier entry).
  bool add(TableEntry entry);

private:
  static uint64_t key(const uint8_t *p, size_t length);
  std::vector<TableEntry> entries_;
  std::unordered_map<uint64_t, size_t> byCode_;
  size_t longest_ = 0;
  size_t ends_ = 0;
};

/// Reads a table from `content`; `name` is the file named in errors. Returns an empty text, or
/// the error, one line naming the file and the line: "game.tbl:3: ...".
std::string parseTable(std::string_view content, const std::string &name, TextTable &table);

/// Reads the table file at `path` (errors as parseTable's, or the file's own: "F: E").
std::string readTableFile(const std::string &path, TextTable &table);

} // namespace tarvolex
