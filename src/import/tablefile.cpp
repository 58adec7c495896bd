/*
 * Reads a table that pairs byte codes with text and looks codes up in data. `parseTable` checks
 * each line, turns it into an entry and hands it to `TextTable::add`, which refuses a code it
 * already has; `match` then finds the longest code that fits at a position. Errors come back as a
 * string with the name and usually the line, and an empty string means success.
 */
#include "tablefile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvolex {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A line as errors quote it: at most 40 bytes of it.
std::string quoted(std::string_view line) {
  std::string text = "\"";
  text += line.substr(0, 40);
  if (line.size() > 40) {
    text += "...";
  }
  return text + "\"";
}

// Checks lead bytes and the number of continuation bytes after them. C0 and C1 could only begin
// overlong forms, and bytes above F4 would go past U+10FFFF, so neither may lead.
bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    if (c < 0x80) {
      more = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
    } else {
      return false;
    }
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return true;
}

std::string codeText(const std::vector<uint8_t> &code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t b : code) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

} // namespace

// Puts the length in front of the bytes so that codes differing only in leading zeros stay apart:
// 00 gives 0x100 and 00 00 gives 0x20000. The length stays in the 64 bits for codes of up to seven
// bytes.
uint64_t TextTable::key(const uint8_t *p, size_t length) {
  uint64_t k = length;
  for (size_t i = 0; i < length; ++i) {
    k = (k << 8) | p[i];
  }
  return k;
}

const TableEntry *TextTable::match(const uint8_t *p, size_t available) const {
  // Longest first, so with codes 81 and 81 40 the bytes 81 40 match the second. `available` caps
  // the length, which keeps the read inside the caller's data; with 0 nothing matches.
  for (size_t length = std::min(longest_, available); length > 0; --length) {
    const auto it = byCode_.find(key(p, length));
    if (it != byCode_.end()) {
      return &entries_[it->second];
    }
  }
  return nullptr;
}

bool TextTable::add(TableEntry entry) {
  const uint64_t k = key(entry.code.data(), entry.code.size());
  if (byCode_.count(k) != 0) {
    return false;
  }
  // The size before the push is the index the entry will get. Everything read from `entry` must be
  // read before the move below.
  byCode_.emplace(k, entries_.size());
  longest_ = std::max(longest_, entry.code.size());
  ends_ += entry.kind == TableEntry::Kind::End ? 1 : 0;
  entries_.push_back(std::move(entry));
  return true;
}

std::string parseTable(std::string_view content, const std::string &name, TextTable &table) {
  // Emptied first, so nothing of an earlier table survives; after an error it holds the entries of
  // the lines before the failing one.
  table = TextTable();
  if (content.starts_with("\xEF\xBB\xBF")) {
    content.remove_prefix(3); // a BOM, as some editors write
  }
  int number = 0;
  while (!content.empty()) {
    ++number;
    const size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::string where = name + ":" + std::to_string(number) + ": ";
    if (line.empty() || line[0] == ';' || line[0] == '#') {
      continue;
    }
    TableEntry entry;
    entry.line = number;
    std::string_view code = line;
    if (line[0] == '/' || line[0] == '*') {
      entry.kind = line[0] == '/' ? TableEntry::Kind::End : TableEntry::Kind::LineBreak;
      code.remove_prefix(1);
    }
    const size_t equals = code.find('=');
    // Only a plain entry needs '='. An end or line break code may stand alone, as in "/00", or
    // carry text as well.
    if (equals == std::string_view::npos && entry.kind == TableEntry::Kind::Text) {
      return where + "not a table line (CODE=TEXT, /CODE or *CODE): " + quoted(line);
    }
    if (equals != std::string_view::npos) {
      // Splits at the first '=', so the text may contain more of them: "3D==" maps 3D to "=".
      // Blanks in the text are kept.
      entry.text = std::string(code.substr(equals + 1));
      code = code.substr(0, equals);
    }
    if (code.empty()) {
      return where + "no code before the text: " + quoted(line);
    }
    for (const char c : code) {
      if (hexDigit(c) < 0) {
        return where + "the code \"" + std::string(code) + "\" is not hexadecimal";
      }
    }
    if (code.size() % 2 != 0) {
      return where + "the code \"" + std::string(code) + "\" has an odd number of digits";
    }
    if (code.size() > 2 * kLongestTableCode) {
      return where + "the code \"" + std::string(code) + "\" is longer than " +
             std::to_string(kLongestTableCode) + " bytes";
    }
    for (size_t i = 0; i < code.size(); i += 2) {
      // Both digits were checked above, so no -1 gets in here: "8A" gives 8 * 16 + 10 = 138.
      entry.code.push_back(static_cast<uint8_t>(hexDigit(code[i]) * 16 + hexDigit(code[i + 1])));
    }
    if (entry.kind == TableEntry::Kind::Text && entry.text.empty()) {
      return where + "the code " + codeText(entry.code) + " has no text";
    }
    if (!validUtf8(entry.text)) {
      return where + "the text of " + codeText(entry.code) + " is not UTF-8";
    }
    // A copy, because `entry` is moved away even when `add` refuses it. `match` tries the full
    // length first, so it finds the earlier entry with this very code, and not a shorter one.
    const std::vector<uint8_t> given = entry.code;
    if (!table.add(std::move(entry))) {
      const TableEntry *first = table.match(given.data(), given.size());
      return where + "the code " + codeText(given) + " is given twice (first at line " +
             std::to_string(first != nullptr ? first->line : 0) + ")";
    }
  }
  if (table.entries().empty()) {
    return name + ": holds no codes (empty, or only comments)";
  }
  return std::string();
}

std::string readTableFile(const std::string &path, TextTable &table) {
  // Binary, so the bytes arrive unchanged; parseTable itself deals with a '\r' before the line
  // end.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return path + ": " + std::strerror(errno);
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return path + ": " + std::strerror(errno);
  }
  return parseTable(content, path, table);
}

} // namespace tarvolex
