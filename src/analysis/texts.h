#pragma once
// Texts in the image's data: runs of bytes that decode in an encoding (ASCII, Shift-JIS or a
// table file's codes) and end at an end code. The map finds them and writes strings.txt; the
// export reads that file back and writes each text as characters.
//
// Rules of the finder (bytes the map classed as code are never part of a text; a text does not
// run from one 8 KiB bank into the next):
// - A run is a stretch of characters and control bytes ($01-$1F that the encoding gives no
//   character) followed by an end code: $00, or a table's /XX codes.
// - A text referenced at its first byte (by code, or by a pointer table) needs 4 characters. A
//   reference may also name a length byte just before the text (the text's length, with or
//   without its end code): the text then starts after it. A reference inside a run starts a
//   text there; what stands before it in the run is a text of its own only if it holds up by
//   itself, which it cannot, having no end code.
// - An unreferenced text needs stronger evidence: 8 characters or more, at most a quarter of
//   its bytes control bytes, at least half of its characters letters or digits, and 4 distinct
//   characters or more, so that tiles, palettes and tables stay data. Its leading control bytes
//   are not part of it (nothing shows that they belong to it).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytemap.h"
#include "textencoding.h"
#include "tracer.h"

namespace tarvolex {

/// Own bytes known to be something else than text (a pointer table's words).
struct ByteRange {
  int32_t physical = 0;
  uint32_t length = 0;
  bool operator<(const ByteRange &other) const { return physical < other.physical; }
};

/// A physical address that code or data points at, and who does.
struct TextReference {
  int32_t target = -1; ///< an own byte's physical address (ByteMap::canonical)
  std::string by;      ///< "code 00:e012" (the instruction) or "table 01:a000" (its start)
};

struct FoundText {
  int32_t physical = 0;  ///< first byte
  uint32_t length = 0;   ///< bytes of the text, the end code not included
  uint8_t endLength = 0; ///< bytes of its end code
  std::string end;       ///< its end code in hexadecimal ("00")
  uint32_t characters = 0;
  std::string text;                    ///< as showText shows it
  std::vector<std::string> references; ///< who references it, in address order; may be empty
};

/// A run of text units in one page: page offsets [start, end), then an end code of endLength
/// bytes.
struct TextRun {
  uint32_t start = 0;
  uint32_t end = 0;
  uint8_t endLength = 0;
};

/// The runs of text of every own page, found once for the table search and the finder. Holds
/// references to `bytes` and `encoding`, which must outlive it.
class TextRuns {
public:
  TextRuns(const ByteMap &bytes, const TextEncoding &encoding);
  const ByteMap &bytes() const { return bytes_; }
  const TextEncoding &encoding() const { return encoding_; }
  const std::vector<TextRun> &of(int page) const { return byPage_[static_cast<size_t>(page)]; }

private:
  const ByteMap &bytes_;
  const TextEncoding &encoding_;
  std::vector<std::vector<TextRun>> byPage_;
};

/// The texts among the data bytes of `bytes` (whose memory map holds the image), by the rules
/// above, in physical order. `references` may be in any order and hold duplicates.
std::vector<FoundText> findTexts(const ByteMap &bytes, const TextEncoding &encoding,
                                 const std::vector<TextReference> &references,
                                 std::vector<ByteRange> notText = {});
/// The same, with the runs found already.
std::vector<FoundText> findTexts(const TextRuns &runs, const std::vector<TextReference> &references,
                                 std::vector<ByteRange> notText = {});

/// What code points at, from the instructions the map found: absolute operands (the source of
/// a block transfer too) and addresses loaded as immediate pairs (low byte, then high byte: by
/// LDA/LDX/LDY # into two registers one right after the other, or each stored right after its
/// load by STA/STX/STY into two adjacent bytes; a third immediate right after a pair of
/// registers, into the third, that names a bank of the image is taken as the bank). An operand in the instruction's own window is in
/// its own bank; one in another window is looked up in the banks `windows` says that window
/// held at that instruction (from the tracer's states) and, when it says none, in every bank
/// whose code was found in that window and every bank without code.
struct WindowBanks {
  int32_t physical = 0;         ///< the instruction
  std::array<int16_t, 8> mpr{}; ///< what a path knew of the MPRs there (kUnknown: nothing)
};
std::vector<TextReference> codeReferences(const ByteMap &bytes,
                                          const std::vector<WindowBanks> &windows);

/// Pointer tables in data: two or more consecutive little-endian words, each pointing at the
/// start of a run of text (looked up as code operands in another window are), and the words
/// next to them that point into such a run. `tables` (may be null) receives their bytes.
std::vector<TextReference> pointerTableReferences(const ByteMap &bytes,
                                                  const TextEncoding &encoding,
                                                  std::vector<ByteRange> *tables);
/// The same, with the runs found already.
std::vector<TextReference> pointerTableReferences(const TextRuns &runs,
                                                  std::vector<ByteRange> *tables);

/// strings.txt: a comment line naming the image and the encoding, then one line per text,
/// tab-separated: BANK:ADDR, PHYSICAL (6 hex digits), LENGTH (decimal), END (the end code's
/// bytes in hex, or -), TEXT, REFERENCED-BY (comma-separated, or -). `logical` gives each
/// text's logical address.
std::string stringsText(const std::vector<FoundText> &texts, const std::string &image,
                        const std::string &encodingLine, const std::vector<uint16_t> &logical);

/// A hit of relative search: bytes whose differences are those of the word's letters.
struct RelativeHit {
  int32_t physical = 0;
  int offset = 0; ///< code = ASCII code + offset, for the letters and digits of the word
};

/// Relative search over the data bytes of `bytes`: the letters and digits of `word` (one case
/// of letters) at the distances the word has them, any byte for the other characters. Empty
/// when the word has fewer than 3 letters or digits. In physical order.
std::vector<RelativeHit> relativeSearch(const ByteMap &bytes, std::string_view word);

/// A starter table for an offset of relative search: the letters (of the cases the word has)
/// and, when the word has any, the digits, each at its ASCII code plus the offset, and $00 as
/// the end code when no letter takes it.
std::string starterTable(std::string_view word, int offset);

} // namespace tarvolex
