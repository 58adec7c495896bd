// Fuzz target of the table file reader and of decoding with the table it reads.
//
// Input: the table file, then, after the first NUL byte (if any), bytes to decode with it.
// Checks: an error names the file, and a line that the file has, on one line; a table read has
// entries of one to four bytes, each found again by its own code, and decoding any bytes walks
// them in steps that stay inside them; the texts shown are valid UTF-8 when the table's are.

#include <cstdint>
#include <string>
#include <string_view>

#include "support.h"
#include "tablefile.h"
#include "textencoding.h"

namespace {

using namespace tarvolex;

// The same rule as the reader's: lead bytes $C2-$F4 with their continuation bytes.
bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
    } else if (c >= 0x80) {
      return false;
    }
    if (more > text.size() - i - 1) {
      return false;
    }
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view content = input.substr(0, nul);
  const std::string_view sample =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  TextTable table;
  const std::string error = parseTable(content, "in.tbl", table);
  if (!error.empty()) {
    FUZZ_CHECK(error.starts_with("in.tbl:"), "%s", error.c_str());
    FUZZ_CHECK(error.find('\n') == std::string::npos, "%s", error.c_str());
    if (error[7] != ' ') {
      size_t lines = 1;
      for (const char c : content) {
        lines += c == '\n' ? 1 : 0;
      }
      const unsigned long line = std::stoul(error.substr(7));
      FUZZ_CHECK(line >= 1 && line <= lines, "line %lu of %zu", line, lines);
    }
    return 0;
  }
  FUZZ_CHECK(!table.entries().empty(), "a table without entries");
  for (const TableEntry &e : table.entries()) {
    FUZZ_CHECK(!e.code.empty() && e.code.size() <= kLongestTableCode, "%zu", e.code.size());
    FUZZ_CHECK(table.match(e.code.data(), e.code.size()) == &e, "code not found again");
    FUZZ_CHECK(e.kind != TableEntry::Kind::Text || !e.text.empty(), "text entry without text");
    FUZZ_CHECK(validUtf8(e.text), "entry text not UTF-8");
  }
  const TextEncoding encoding{TextEncodingKind::Table, &table};
  const auto *bytes = reinterpret_cast<const uint8_t *>(sample.data());
  for (size_t i = 0; i < sample.size();) {
    const TextUnit u = decodeUnit(encoding, bytes + i, sample.size() - i);
    FUZZ_CHECK(u.length >= 1 && u.length <= sample.size() - i, "unit of %u bytes at %zu of %zu",
               u.length, i, sample.size());
    i += u.length;
  }
  FUZZ_CHECK(validUtf8(showText(encoding, bytes, sample.size())), "shown text not UTF-8");
  return 0;
}
