/*
 * Finds texts among the bytes of a mapped image, lists them and reads such a list back. pageRuns
 * collects stretches of bytes not known as code that stop at an end code, and TextRuns keeps them
 * per page. codeReferences and pointerTableReferences gather the addresses that code and tables
 * point at; findTexts cuts the runs at those addresses, looks for length bytes and keeps what
 * shows enough evidence. decodeUnit decides what a character is for scanning, weighing and showing
 * alike. relativeSearch and starterTable help when the encoding itself is unknown.
 */
#include "texts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iconv.h>
#include <map>
#include <set>
#include <unordered_map>

#include "opcodes.h"

namespace tarvolex {

namespace {

// Lower case, as findTexts writes end codes; appendEscape raises the digits, so 0x1F is shown as
// \x1F.
constexpr char kHex[] = "0123456789abcdef";
// How far into a run its length byte may stand (after the run's own control bytes).
constexpr uint32_t kLengthByteReach = 8;

void appendEscape(std::string &out, uint8_t b) {
  out += "\\x";
  out += static_cast<char>(std::toupper(kHex[b >> 4]));
  out += static_cast<char>(std::toupper(kHex[b & 15]));
}

// Letters and digits of ASCII, whatever the locale.
bool isAlnum(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// A1 to DF is missing because these are half-width katakana of one byte. F0 to F9, the
// user-defined area, is left out too, so such bytes decode as Invalid.
bool sjisLead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC);
}
// The range overlaps ASCII from 0x40 up, the backslash 0x5C included, so a byte can be judged only
// after its lead byte is known.
bool sjisTrail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The C library's converter from Shift-JIS, one per thread: a converter keeps state between
// calls, and the export writes its banks on several threads.
class ShiftJisConverter {
public:
  ShiftJisConverter() {
    // CP932 is tried first because it also covers the vendor's extension characters, which plain
    // Shift-JIS lacks.
    handle_ = iconv_open("UTF-8", "CP932");
    if (handle_ == kNone) {
      handle_ = iconv_open("UTF-8", "SHIFT_JIS");
    }
  }
  ~ShiftJisConverter() {
    if (handle_ != kNone) {
      iconv_close(handle_);
    }
  }
  // A copy would close the same handle twice.
  ShiftJisConverter(const ShiftJisConverter &) = delete;
  ShiftJisConverter &operator=(const ShiftJisConverter &) = delete;
  iconv_t handle() const { return handle_; }
  // The value iconv_open returns on failure.
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
  iconv_t handle_;
};

// Shift-JIS to UTF-8; empty when the C library cannot convert it.
std::string fromShiftJis(const uint8_t *p, size_t length) {
  // Opened on a thread's first call and closed when that thread ends.
  thread_local const ShiftJisConverter local;
  const iconv_t converter = local.handle();
  if (converter == ShiftJisConverter::kNone) {
    return std::string();
  }
  char in[2] = {};
  // Takes one character, so at most two bytes; anything longer is cut.
  length = std::min(length, sizeof in);
  for (size_t i = 0; i < length; ++i) {
    in[i] = static_cast<char>(p[i]);
  }
  char out[16];
  char *inp = in;
  char *outp = out;
  size_t inLeft = length;
  size_t outLeft = sizeof out;
  // The call with null pointers puts the converter back into its initial state, so that a
  // conversion that failed earlier does not affect this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  // Bytes left over mean an incomplete character, which counts as failure like an error does.
  if (iconv(converter, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
    return std::string();
  }
  return std::string(out, static_cast<size_t>(outp - out));
}

// Bytes of unknown kind count as data too; only those known to belong to an instruction are ruled
// out.
bool isData(const ByteMap &bytes, int32_t own) {
  const ByteKind k = bytes.kind(own);
  return k != ByteKind::CodeStart && k != ByteKind::Operand;
}

const uint8_t *pageBytes(const ByteMap &bytes, int page) {
  return bytes.memoryMap()->page[page].base;
}

// For page 5 and address $4123, "code" gives "code 05:4123".
std::string where(const char *what, int page, uint16_t logical) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %02x:%04x", what, static_cast<unsigned>(page),
                static_cast<unsigned>(logical));
  return text;
}

// Where a logical address that code or data uses may lie among the own bytes.
class Resolver {
public:
  // Groups the own pages by window once, so that resolve can go straight to the candidates. Pages
  // whose window is not known are kept apart, since they may lie behind any address.
  explicit Resolver(const ByteMap &bytes) : bytes_(bytes) {
    for (const int page : bytes.ownPages()) {
      const uint8_t w = bytes.window(page);
      (w == kNoWindow ? noWindow_ : byWindow_[w]).push_back(page);
    }
  }

  // `fromPage`: the own page of the instruction or table; `banks`: banks known to be in the
  // address's window there (may be empty).
  void resolve(uint16_t logical, int fromPage, const std::vector<int> &banks,
               std::vector<int32_t> &out) const {
    out.clear();
    // The top three bits choose the window and the other 13 the offset: $5234 is window 2, offset
    // $1234.
    const int window = logical >> 13;
    const int32_t offset = logical & 0x1FFF;
    if (bytes_.window(fromPage) == window) {
      // The page itself occupies that window while its code runs, so it is the single answer and
      // `banks` is not looked at. From page 3, mapped in window 2, $5234 gives 0x6000 | 0x1234 =
      // 0x7234.
      out.push_back((fromPage << 13) | offset);
      return;
    }
    for (const int bank : banks) {
      const int32_t own = bytes_.canonical(static_cast<uint32_t>(bank << 13 | offset));
      if (own >= 0) {
        out.push_back(own);
      }
    }
    // The I/O page and RAM: in a cartridge program never the image's bytes.
    if (!banks.empty() || window < 2) {
      // Known banks settle the matter even if none of them led to an own byte: no guessing
      // follows.
      return;
    }
    // From here on it is a guess, and several candidates may come out; callers have to take each
    // one as possible.
    for (const int page : byWindow_[window]) {
      out.push_back((page << 13) | offset);
    }
    for (const int page : noWindow_) {
      out.push_back((page << 13) | offset);
    }
  }

private:
  const ByteMap &bytes_;
  std::array<std::vector<int>, 8> byWindow_;
  std::vector<int> noWindow_;
};

// The runs of a page's data bytes that end at an end code; bytes of `notText` (sorted ranges)
// are never part of one.
std::vector<TextRun> pageRuns(const ByteMap &bytes, const TextEncoding &encoding, int page,
                              const std::vector<ByteRange> &notText) {
  std::vector<TextRun> runs;
  const uint8_t *b = pageBytes(bytes, page);
  const int32_t base = page << 13;
  // How many bytes that may be text follow from `o` within the page. A byte of no text-like
  // value is never in a run: most filler and tiles end a run here, before any decoding.
  std::vector<uint16_t> dataAhead(kPageSize + 1, 0);
  const bool ascii = encoding.kind == TextEncodingKind::Ascii;
  // Goes backwards so that each usable byte counts one more than its successor: usable, usable,
  // code gives 2, 1, 0. The extra element at the end stays 0, which keeps every run within the
  // page.
  for (int32_t o = kPageSize - 1; o >= 0; --o) {
    const bool usable = (!ascii || b[o] < 0x7F) && isData(bytes, base + o);
    dataAhead[static_cast<size_t>(o)] =
        usable ? static_cast<uint16_t>(dataAhead[static_cast<size_t>(o) + 1] + 1) : 0;
  }
  for (auto it = std::lower_bound(notText.begin(), notText.end(), ByteRange{base, 0});
       it != notText.end() && it->physical < base + static_cast<int32_t>(kPageSize); ++it) {
    const int32_t from = std::max(it->physical - base, 0);
    const int32_t to = std::min(it->physical - base + static_cast<int32_t>(it->length),
                                static_cast<int32_t>(kPageSize));
    for (int32_t o = from; o < to; ++o) {
      dataAhead[static_cast<size_t>(o)] = 0;
    }
    // The bytes before the range see it as the end of what may be text.
    for (int32_t o = from - 1; o >= 0 && dataAhead[static_cast<size_t>(o)] != 0; --o) {
      // If counts were 5, 4, 3, 2, 1 and the third byte is now excluded, the first two become 2,
      // 1. The loop stops at the first 0, since counts before that never reached this far.
      dataAhead[static_cast<size_t>(o)] =
          static_cast<uint16_t>(dataAhead[static_cast<size_t>(o) + 1] + 1);
    }
  }
  uint32_t o = 0;
  if (ascii) {
    // Every usable byte but $00 is a character or a control byte: a run goes on to a $00.
    while (o < kPageSize) {
      uint32_t e = o;
      while (e < kPageSize && dataAhead[e] != 0 && b[e] != 0) {
        ++e;
      }
      // The run has to stop at a usable $00. One that meets code, an excluded byte or the end of
      // the page is dropped, and so is an empty one. 41 42 00 gives start 0, end 2 and an end code
      // of one byte.
      if (e < kPageSize && dataAhead[e] != 0 && e > o) {
        runs.push_back(TextRun{o, e, 1});
      }
      o = e + 1;
    }
    return runs;
  }
  while (o < kPageSize) {
    uint32_t e = o;
    TextUnit unit;
    while (e < kPageSize && dataAhead[e] != 0) {
      // Passing dataAhead as the limit keeps a multi-byte unit from reaching into code, an
      // excluded range or the next page.
      unit = decodeUnit(encoding, b + e, dataAhead[e]);
      if (unit.kind == TextUnit::Kind::End || unit.kind == TextUnit::Kind::Invalid) {
        break;
      }
      e += unit.length;
    }
    // The loop may also stop for want of usable bytes, with `unit` still holding the previous
    // unit, so the position is tested again before the unit is believed.
    if (e < kPageSize && dataAhead[e] != 0 && unit.kind == TextUnit::Kind::End && e > o) {
      runs.push_back(TextRun{o, e, unit.length});
      o = e + unit.length;
    } else {
      // Every start before e meets the same byte that is no text: none of them ends a run.
      o = std::max(e, o) + 1;
    }
  }
  return runs;
}

// Whether the byte before a text is its length: of the text, or of the text and its end code.
bool lengthPrefix(uint8_t value, uint32_t length, uint8_t endLength) {
  // For 5 bytes of text and a one-byte end code, both 5 and 6 fit. The prefix is a single byte, so
  // a text longer than 255 bytes has no match.
  return value == length || (endLength != 0 && value == length + endLength);
}

struct Evidence {
  uint32_t characters = 0;
  uint32_t controls = 0;
  uint32_t letters = 0;
  uint32_t units = 0;
  std::set<std::string> distinct;
};

// Counts what the thresholds in findTexts ask for. Every unit that is not a character counts as a
// control, line breaks and undecodable bytes included.
Evidence weigh(const TextEncoding &encoding, const uint8_t *p, uint32_t length) {
  Evidence e;
  for (uint32_t i = 0; i < length;) {
    const TextUnit u = decodeUnit(encoding, p + i, length - i);
    ++e.units;
    if (u.kind == TextUnit::Kind::Char) {
      ++e.characters;
      e.letters += u.letter ? 1 : 0;
      // findTexts asks for four different characters at most, so the set need not grow further.
      if (e.distinct.size() < 4) {
        e.distinct.insert(std::string(reinterpret_cast<const char *>(p + i), u.length));
      }
    } else {
      ++e.controls;
    }
    i += u.length;
  }
  return e;
}

} // namespace

// parseStringsFile looks for the same words "sjis" and "table", so a change here has to be made
// there too.
const char *encodingName(TextEncodingKind kind) {
  switch (kind) {
  case TextEncodingKind::ShiftJis:
    return "sjis";
  case TextEncodingKind::Table:
    return "table";
  case TextEncodingKind::Ascii:
    break;
  }
  return "ascii";
}

TextUnit decodeUnit(const TextEncoding &encoding, const uint8_t *p, size_t available) {
  // A unit starts as Invalid with length 1, so bytes that no rule below claims still move a caller
  // on by one.
  TextUnit u;
  const uint8_t b = p[0];
  // A Table encoding without a table falls through to the ASCII rules at the end.
  if (encoding.kind == TextEncodingKind::Table && encoding.table != nullptr) {
    // The table is asked first, so it may give $00 or a control byte a meaning of its own.
    if (const TableEntry *entry = encoding.table->match(p, available)) {
      u.entry = entry;
      u.length = static_cast<uint8_t>(entry->code.size());
      switch (entry->kind) {
      case TableEntry::Kind::End:
        u.kind = TextUnit::Kind::End;
        break;
      case TableEntry::Kind::LineBreak:
        u.kind = TextUnit::Kind::LineBreak;
        break;
      case TableEntry::Kind::Text: {
        u.kind = TextUnit::Kind::Char;
        const auto first = static_cast<uint8_t>(entry->text[0]);
        // The entry's text is UTF-8: a first byte from 0x80 up belongs to a character outside
        // ASCII, and each of those counts as a letter.
        u.letter = first >= 0x80 || isAlnum(first);
        break;
      }
      }
      return u;
    }
    // $00 ends a text only when the table names no end code itself. Otherwise an unlisted $00
    // stays Invalid and breaks a run.
    if (b == 0 && !encoding.table->hasEndCode()) {
      u.kind = TextUnit::Kind::End;
    } else if (b >= 0x01 && b <= 0x1F) {
      u.kind = TextUnit::Kind::Control;
    }
    return u;
  }
  if (b == 0) {
    u.kind = TextUnit::Kind::End;
  } else if (b <= 0x1F) {
    u.kind = TextUnit::Kind::Control;
  } else if (b <= 0x7E) {
    u.kind = TextUnit::Kind::Char;
    u.letter = isAlnum(b);
  } else if (encoding.kind == TextEncodingKind::ShiftJis) {
    // Half-width katakana, one byte each.
    if (b >= 0xA1 && b <= 0xDF) {
      u.kind = TextUnit::Kind::Char;
      u.letter = true;
    } else if (sjisLead(b) && available >= 2 && sjisTrail(p[1])) {
      u.kind = TextUnit::Kind::Char;
      u.length = 2;
      u.letter = b != 0x81; // row 1 holds the punctuation and the full-width space
    }
  }
  return u;
}

// In ASCII, the bytes 41 5C 01 come out as A, a doubled backslash and \x01. A tab or line feed
// byte is a control in ASCII and Shift-JIS and becomes \x09 or \x0A, so it cannot break up the
// fields and lines that stringsText writes.
std::string showText(const TextEncoding &encoding, const uint8_t *p, size_t length) {
  std::string out;
  for (size_t i = 0; i < length;) {
    const TextUnit u = decodeUnit(encoding, p + i, length - i);
    if (u.kind == TextUnit::Kind::LineBreak) {
      out += "\\n";
    } else if (u.kind != TextUnit::Kind::Char) {
      for (size_t k = 0; k < u.length; ++k) {
        appendEscape(out, p[i + k]);
      }
    } else if (u.entry != nullptr) {
      // The entry's text is already UTF-8; only a backslash needs doubling, to tell it from the
      // start of an escape.
      for (const char c : u.entry->text) {
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
      }
    } else if (p[i] < 0x80) {
      out += p[i] == '\\' ? std::string("\\\\") : std::string(1, static_cast<char>(p[i]));
    } else {
      const std::string utf8 = fromShiftJis(p + i, u.length);
      // When the C library has no converter or rejects the character, its bytes are escaped
      // instead, so nothing of the text is lost.
      if (utf8.empty()) {
        for (size_t k = 0; k < u.length; ++k) {
          appendEscape(out, p[i + k]);
        }
      } else {
        out += utf8;
      }
    }
    i += u.length;
  }
  return out;
}

TextRuns::TextRuns(const ByteMap &bytes, const TextEncoding &encoding)
    : bytes_(bytes), encoding_(encoding), byPage_(kPageCount) {
  // Nothing is excluded here, so one set of runs can serve several searches; findTexts counts a
  // page again when its own exclusions touch it.
  const std::vector<ByteRange> none;
  for (const int page : bytes.ownPages()) {
    byPage_[static_cast<size_t>(page)] = pageRuns(bytes, encoding, page, none);
  }
}

std::vector<FoundText> findTexts(const ByteMap &bytes, const TextEncoding &encoding,
                                 const std::vector<TextReference> &references,
                                 std::vector<ByteRange> notText) {
  // The temporary TextRuns lives until the called function has returned, so the references taken
  // from it there stay valid.
  return findTexts(TextRuns(bytes, encoding), references, std::move(notText));
}

std::vector<FoundText> findTexts(const TextRuns &runs, const std::vector<TextReference> &references,
                                 std::vector<ByteRange> notText) {
  const ByteMap &bytes = runs.bytes();
  const TextEncoding &encoding = runs.encoding();
  // Both the lookup below and pageRuns search these ranges by bisection, which needs them sorted.
  std::sort(notText.begin(), notText.end());
  // An ordered map, because the references inside a run are read off as a range of neighbouring
  // keys.
  std::map<int32_t, std::vector<std::string>> referenced;
  for (const TextReference &r : references) {
    if (r.target >= 0) {
      referenced[r.target].push_back(r.by);
    }
  }
  for (auto &[target, by] : referenced) {
    // One instruction or table can yield the same target more than once; each name is listed once.
    std::sort(by.begin(), by.end());
    by.erase(std::unique(by.begin(), by.end()), by.end());
  }
  const auto referencesAt = [&referenced](int32_t at) -> const std::vector<std::string> * {
    const auto it = referenced.find(at);
    return it != referenced.end() ? &it->second : nullptr;
  };

  std::vector<FoundText> found;
  for (const int page : bytes.ownPages()) {
    const uint8_t *b = pageBytes(bytes, page);
    const int32_t base = page << 13;
    // The runs found once, but where bytes of the page are known to be no text.
    const auto excluded = std::lower_bound(notText.begin(), notText.end(), ByteRange{base, 0});
    // Checks the first range that starts at or after the page's beginning, and the one before it,
    // which may reach into the page.
    const bool touched =
        (excluded != notText.end() && excluded->physical < base + 0x2000) ||
        (excluded != notText.begin() &&
         std::prev(excluded)->physical + static_cast<int32_t>(std::prev(excluded)->length) > base);
    const std::vector<TextRun> recounted =
        touched ? pageRuns(bytes, encoding, page, notText) : std::vector<TextRun>();
    for (const TextRun &run : touched ? recounted : runs.of(page)) {
      // Texts of the run: from its start and from every reference inside it.
      std::vector<uint32_t> starts{run.start};
      // upper_bound leaves out a reference to the run's first byte, which is in the list already.
      // The map's order keeps the starts ascending, as the next loop needs to take each one's end
      // from its successor.
      for (auto it = referenced.upper_bound(base + static_cast<int32_t>(run.start));
           it != referenced.end() && it->first < base + static_cast<int32_t>(run.end); ++it) {
        starts.push_back(static_cast<uint32_t>(it->first - base));
      }
      for (size_t k = 0; k < starts.size(); ++k) {
        uint32_t start = starts[k];
        // Only the last piece reaches the end code; the others end where the next reference
        // points.
        const bool last = k + 1 == starts.size();
        const uint32_t end = last ? run.end : starts[k + 1];
        const uint8_t endLength = last ? run.endLength : 0;
        std::vector<std::string> by;
        const auto take = [&by](const std::vector<std::string> *from) {
          if (from != nullptr) {
            by.insert(by.end(), from->begin(), from->end());
          }
        };
        // A length byte: one before the text; the referenced byte; or, in a run nobody points
        // at the start of, one of its first bytes (the last that fits, nearest the text) that
        // is its first byte or no letter of the text.
        bool measured = false;
        // A reference to the length byte counts as a reference to the text behind it.
        if (start > 0 && isData(bytes, base + static_cast<int32_t>(start) - 1) &&
            lengthPrefix(b[start - 1], end - start, endLength)) {
          take(referencesAt(base + static_cast<int32_t>(start) - 1));
          measured = true;
        } else {
          const bool named = referencesAt(base + static_cast<int32_t>(start)) != nullptr;
          // Other control bytes may stand before the length byte, hence the reach of 8 bytes. With
          // a reference to the start, or for a later piece, only the byte at the start itself is
          // tried.
          const uint32_t reach =
              k == 0 && !named ? std::min(start + kLengthByteReach - 1, end) : start;
          // Runs from `reach` down to `start`, both included, without the unsigned counter passing
          // below zero. In ASCII, 05 "HELLO" 00 is one run from 0 to 6, as 05 is a control byte.
          // At 0 the value 5 equals 6 - 0 - 1, so the text starts at 1.
          for (uint32_t at = reach + 1; at-- > start;) {
            if (at + 1 < end && lengthPrefix(b[at], end - at - 1, endLength) &&
                (at == start || !decodeUnit(encoding, b + at, end - at).letter)) {
              take(referencesAt(base + static_cast<int32_t>(at)));
              start = at + 1;
              measured = true;
              break;
            }
          }
        }
        take(referencesAt(base + static_cast<int32_t>(start)));
        // With no reference and no length byte, nothing vouches for the control bytes in front, so
        // the text starts at its first character. A referenced start stays where the pointer puts
        // it.
        if (by.empty() && !measured) {
          while (start < end &&
                 decodeUnit(encoding, b + start, end - start).kind != TextUnit::Kind::Char) {
            start += decodeUnit(encoding, b + start, end - start).length;
          }
        }
        // A piece cut off by a later reference has no end code and is passed over, so a run gives
        // at most one text.
        if (endLength == 0 || start >= end) {
          continue;
        }
        const uint32_t length = end - start;
        const Evidence e = weigh(encoding, b + start, length);
        // Without a reference the bytes must speak for themselves: at least 8 characters with 4
        // different ones, half of them letters, and no more than a quarter controls. 8 characters
        // with 2 controls pass (8 <= 10), with 3 they fail (12 <= 11 is false). A reference lowers
        // this to 4 characters and no more controls than characters. A fitting length byte alone
        // does not lower it.
        const bool holds = by.empty() ? e.characters >= 8 && e.controls * 4 <= e.units &&
                                            e.letters * 2 >= e.characters && e.distinct.size() >= 4
                                      : e.characters >= 4 && e.controls <= e.characters;
        if (!holds) {
          continue;
        }
        std::sort(by.begin(), by.end());
        by.erase(std::unique(by.begin(), by.end()), by.end());
        FoundText text;
        text.physical = base + static_cast<int32_t>(start);
        text.length = length;
        text.endLength = endLength;
        // The end code as hex digits, two per byte, in the form parseStringsFile accepts.
        for (uint32_t i = 0; i < endLength; ++i) {
          text.end += kHex[b[end + i] >> 4];
          text.end += kHex[b[end + i] & 15];
        }
        text.characters = e.characters;
        text.text = showText(encoding, b + start, length);
        text.references = std::move(by);
        found.push_back(std::move(text));
      }
    }
  }
  // Pages are visited in the order ownPages gives them; the sort makes the result ascend by
  // address whatever that order is.
  std::sort(found.begin(), found.end(),
            [](const FoundText &x, const FoundText &y) { return x.physical < y.physical; });
  return found;
}

// Walks the instructions of each page whose window is known and notes the addresses they use:
// operands of absolute modes, and addresses put together from two immediates. `windows` tells
// which banks were mapped at an instruction; without such knowledge the Resolver's candidates are
// all taken.
std::vector<TextReference> codeReferences(const ByteMap &bytes,
                                          const std::vector<WindowBanks> &windows) {
  // Several entries per address are possible, as the same instruction may run with different banks
  // mapped.
  std::unordered_multimap<int32_t, const WindowBanks *> states;
  for (const WindowBanks &w : windows) {
    states.emplace(w.physical, &w);
  }
  const Resolver resolver(bytes);
  std::vector<TextReference> refs;
  std::vector<int32_t> targets;
  std::vector<int> banks;
  const auto add = [&](uint16_t logical, int page, int32_t at, uint16_t atLogical, int16_t bank) {
    banks.clear();
    if (bank >= 0) {
      banks.push_back(bank);
    } else {
      const auto [from, to] = states.equal_range(at);
      for (auto it = from; it != to; ++it) {
        // A negative entry means the bank of that window is not known.
        const int16_t known = it->second->mpr[logical >> 13];
        if (known >= 0 && std::find(banks.begin(), banks.end(), known) == banks.end()) {
          banks.push_back(known);
        }
      }
    }
    resolver.resolve(logical, page, banks, targets);
    for (const int32_t t : targets) {
      refs.push_back(TextReference{t, where("code", page, atLogical)});
    }
  };
  const MemoryMap *map = bytes.memoryMap();
  for (const int page : bytes.ownPages()) {
    const uint8_t window = bytes.window(page);
    if (window == kNoWindow) {
      // Without a window, neither the address of an instruction nor what its own page covers can
      // be told.
      continue;
    }
    const uint8_t *b = pageBytes(bytes, page);
    const int32_t base = page << 13;
    struct Immediate {
      uint8_t opcode;
      uint8_t value;
      // Counts instructions, not bytes, so "right after" is a difference of 1 whatever the
      // instruction sizes are.
      uint64_t index;
      int32_t at;
      int32_t storedTo = -1; ///< where a store right after put it
    };
    std::vector<Immediate> recent;
    uint64_t index = 0;
    int32_t expected = -1;
    for (uint32_t o = 0; o < kPageSize; ++o) {
      // Most bytes start no instruction: passed over in a loop that stores nothing, so that
      // the byte map's tables stay in registers.
      while (o < kPageSize && bytes.kind(base + static_cast<int32_t>(o)) != ByteKind::CodeStart) {
        ++o;
      }
      if (o == kPageSize) {
        break;
      }
      const int32_t at = base + static_cast<int32_t>(o);
      const uint8_t opcode = b[o];
      const Opcode &row = pce_opcode[opcode];
      const auto logical = static_cast<uint16_t>((window << 13) | o);
      const auto word = [&](uint32_t k) {
        return static_cast<uint16_t>(readByte(map, static_cast<uint64_t>(at) + k) |
                                     (readByte(map, static_cast<uint64_t>(at) + k + 1) << 8));
      };
      // A gap, or flow that ended before this instruction, means the registers may hold anything,
      // so earlier loads are forgotten.
      if (at != expected) {
        recent.clear();
      }
      ++index;
      switch (row.type) {
      case 14: // abs
      case 16: // abs,X
      case 17: // abs,Y
      case kModeBlockTransfer:
        // For a block transfer the first word after the opcode is the source address; destination
        // and length are not looked at.
        add(word(1), page, at, logical, -1);
        break;
      case kModeImmediateAbsolute:
      case kModeImmediateAbsoluteX:
        // The immediate comes right after the opcode, so the address starts one byte later.
        add(word(2), page, at, logical, -1);
        break;
      default:
        break;
      }
      const auto lowLogical = [window](const Immediate &i) {
        return static_cast<uint16_t>((window << 13) | (i.at & 0x1FFF));
      };
      const auto registerOf = [](uint8_t op) {
        // Gives each register a number: A is 0, X is 1 and Y is 2. Y is what remains, so it may be
        // called only with the immediate loads and stores tested below.
        return op == 0xA9 || op == 0x85 || op == 0x8D   ? 0
               : op == 0xA2 || op == 0x86 || op == 0x8E ? 1
                                                        : 2;
      };
      // Keeps the loads of the last four instructions, enough for the sequence load, store, load,
      // store.
      while (!recent.empty() && recent.front().index + 4 < index) {
        recent.erase(recent.begin());
      }
      if (opcode == 0xA9 || opcode == 0xA2 || opcode == 0xA0) { // LDA, LDX, LDY #
        const uint8_t value = b[(o + 1) & 0x1FFF];
        // Loaded into two registers one right after the other: low byte, then high byte.
        if (!recent.empty() && recent.back().index + 1 == index &&
            registerOf(recent.back().opcode) != registerOf(opcode)) {
          const Immediate &low = recent.back();
          // LDA #$34 followed by LDX #$52 gives $5234. The reference is named after the first
          // load, the one with the low byte.
          add(static_cast<uint16_t>(low.value | (value << 8)), page, low.at, lowLogical(low), -1);
          // A third immediate right after, into the third register: the bank.
          if (recent.size() >= 2) {
            const Immediate &before = recent[recent.size() - 2];
            if (before.index + 1 == low.index &&
                registerOf(before.opcode) != registerOf(low.opcode) &&
                registerOf(before.opcode) != registerOf(opcode)) {
              // With a following LDY #$05 the address $5234 is tried again in bank 5 alone, in
              // place of guessed banks. All three registers must differ, or one load would have
              // overwritten another.
              add(static_cast<uint16_t>(before.value | (low.value << 8)), page, before.at,
                  lowLogical(before), value);
            }
          }
        }
        recent.push_back(Immediate{opcode, value, index, at});
      } else if (opcode == 0x85 || opcode == 0x8D || opcode == 0x86 || opcode == 0x8E ||
                 opcode == 0x84 || opcode == 0x8C) { // STA, STX, STY zp or abs
        // The register's immediate, stored right after its load, next to the other half.
        const uint16_t to = row.size == 2 ? b[(o + 1) & 0x1FFF] : word(1);
        // Searches from the newest load back, as that is the value the register holds. It counts
        // if at most one instruction lies between load and store, and only its first store is
        // kept.
        for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
          if (registerOf(it->opcode) == registerOf(opcode)) {
            if (it->index + 2 >= index && it->storedTo < 0) {
              it->storedTo = to;
            }
            break;
          }
        }
        const auto stored = std::find_if(recent.rbegin(), recent.rend(),
                                         [to](const Immediate &i) { return i.storedTo == to; });
        if (stored != recent.rend()) {
          // The halves may be stored in either order. LDA #$34, STA $10, LDA #$52, STA $11: at the
          // second store `to` is $11, the other load went to $10, and the result is $5234.
          for (const Immediate &other : recent) {
            if (other.storedTo == to - 1 && &other != &*stored) {
              add(static_cast<uint16_t>(other.value | (stored->value << 8)), page, other.at,
                  lowLogical(other), -1);
            } else if (other.storedTo == to + 1 && &other != &*stored) {
              add(static_cast<uint16_t>(stored->value | (other.value << 8)), page, stored->at,
                  lowLogical(*stored), -1);
            }
          }
        }
      }
      // Straight-line code only: a pair across a branch or a return is no pair.
      const bool ends = row.type == kModeBranch || row.type == kModeBitBranch || opcode == 0x60 ||
                        opcode == 0x40 || opcode == 0x6C || opcode == 0x7C;
      // The address at which the next instruction has to start for the remembered loads to remain;
      // -1 matches none.
      expected = ends ? -1 : at + row.size;
    }
  }
  return refs;
}

std::vector<TextReference> pointerTableReferences(const ByteMap &bytes,
                                                  const TextEncoding &encoding,
                                                  std::vector<ByteRange> *tables) {
  return pointerTableReferences(TextRuns(bytes, encoding), tables);
}

std::vector<TextReference> pointerTableReferences(const TextRuns &runs,
                                                  std::vector<ByteRange> *tables) {
  const ByteMap &bytes = runs.bytes();
  // Where runs of text start, per physical address: the run's first byte, or a length byte
  // before it; and the bytes inside runs, for the word that points right behind its table.
  // Per offset in a bank, the banks with a start there: most words point at none.
  constexpr uint8_t kStart = 1;
  constexpr uint8_t kInside = 2;
  std::vector<uint8_t> flags(kPhysicalSpaceSize, 0);
  std::vector<std::vector<int>> startPages(kPageSize); // per offset: the pages with a start
  std::vector<uint8_t> anyStart(kPageSize, 0);         // the same, small enough for the cache
  for (const int page : bytes.ownPages()) {
    const uint8_t *b = pageBytes(bytes, page);
    const auto base = static_cast<size_t>(page) << 13;
    for (const TextRun &run : runs.of(page)) {
      flags[base + run.start] |= kStart;
      startPages[run.start].push_back(page);
      anyStart[run.start] = 1;
      // A pointer may lead to the length byte instead of the first character, so that byte counts
      // as a start as well.
      if (run.start > 0 && isData(bytes, static_cast<int32_t>(base + run.start) - 1) &&
          lengthPrefix(b[run.start - 1], run.end - run.start, run.endLength)) {
        flags[base + run.start - 1] |= kStart;
        startPages[run.start - 1].push_back(page);
        anyStart[run.start - 1] = 1;
      }
      // Begins one past the start, which carries its own flag.
      for (uint32_t i = run.start + 1; i < run.end; ++i) {
        flags[base + i] |= kInside;
      }
    }
  }
  const Resolver resolver(bytes);
  std::vector<TextReference> refs;
  std::vector<int32_t> targets;
  const std::vector<int> noBanks;
  for (const int page : bytes.ownPages()) {
    const uint8_t *b = pageBytes(bytes, page);
    const int32_t base = page << 13;
    // The texts a word at `o` points at: starts of runs, or the byte `after` (-1: none) when
    // it lies inside one.
    const auto hits = [&](int64_t o, int32_t after, std::vector<int32_t> &out) {
      out.clear();
      // A word must lie within the page as a whole. Callers probe before the first and behind the
      // last word and rely on getting a plain "no" there.
      if (o < 0 || o + 1 >= kPageSize) {
        return false;
      }
      const auto word = static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
      const uint32_t offset = word & 0x1FFF;
      // The array lookup comes first because it turns away most words before the byte map is
      // asked.
      if ((after < 0 && !anyStart[offset]) || !isData(bytes, base + static_cast<int32_t>(o)) ||
          !isData(bytes, base + static_cast<int32_t>(o) + 1)) {
        return false;
      }
      if (after < 0) {
        // The resolver's rule, on the few banks with a start at this offset.
        const int window = word >> 13;
        for (const int p : startPages[offset]) {
          const uint8_t w = bytes.window(p);
          const bool own = bytes.window(page) == window;
          // For the word $5234: if the table's page is itself in window 2, only that page counts.
          // Otherwise each page with a start at offset $1234 counts that is in window 2 or has no
          // known window.
          if (own ? p == page : window >= 2 && (w == window || w == kNoWindow)) {
            out.push_back((p << 13) | static_cast<int32_t>(offset));
          }
        }
        return !out.empty();
      }
      resolver.resolve(word, page, noBanks, targets);
      // A target inside a run is accepted only if it is exactly the byte behind the table;
      // anywhere else it has to be a start.
      for (const int32_t t : targets) {
        const uint8_t f = flags[static_cast<size_t>(t)];
        if ((f & kStart) != 0 || (t == after && (f & kInside) != 0)) {
          out.push_back(t);
        }
      }
      return !out.empty();
    };
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    // Where the section plan places the bank: its code's window, else bank 0 at $E000 and any
    // other at $4000.
    const uint16_t org = bytes.window(page) != kNoWindow
                             ? static_cast<uint16_t>(bytes.window(page) << 13)
                             : static_cast<uint16_t>(page == 0 ? 0xE000 : 0x4000);
    // Steps by single bytes, as a table may begin at an odd address, and wants two hits in a row,
    // since a single word can fit by chance.
    for (int64_t o = 0; o + 3 < kPageSize;) {
      if (!hits(o, -1, first) || !hits(o + 2, -1, second)) {
        ++o;
        continue;
      }
      // Two words point at texts: a table, on while its words do. A word next to it may point
      // at the byte right after the table, where its texts begin, though no run starts there:
      // the table's own bytes may decode as text and run into them.
      std::vector<int32_t> at;
      int64_t to = o;
      while (hits(to, -1, at)) {
        to += 2;
      }
      const int32_t next = base + static_cast<int32_t>(to);
      // Three words at offset $100 whose first points at offset $106: the scan starts at $102,
      // since $106 is no start of a run, and this check brings the first word back in.
      const int64_t from = hits(o - 2, next, at) ? o - 2 : o;
      // Taking in one more word moves the table's end by two, so this word has to point at the
      // byte behind itself.
      if (hits(to, next + 2, at)) {
        to += 2;
      }
      const std::string by = where("table", page, static_cast<uint16_t>(org | from));
      for (int64_t k = from; k < to; k += 2) {
        // Looked up again with the final end, which may have moved since the words were first
        // tested.
        hits(k, base + static_cast<int32_t>(to), at);
        for (const int32_t t : at) {
          refs.push_back(TextReference{t, by});
        }
      }
      if (tables != nullptr) {
        tables->push_back(
            ByteRange{base + static_cast<int32_t>(from), static_cast<uint32_t>(to - from)});
      }
      // At least two words were taken, so the scan always moves on, and it does not read the table
      // again from its middle.
      o = to;
    }
  }
  return refs;
}

std::string stringsText(const std::vector<FoundText> &texts, const std::string &image,
                        const std::string &encodingLine, const std::vector<uint16_t> &logical) {
  // parseStringsFile finds the encoding by the words "encoding: " in this first line.
  std::string out = "# texts of " + image + " found by tarvolex-map; encoding: " + encodingLine +
                    "\n# BANK:ADDR\tPHYSICAL\tLENGTH\tEND\tTEXT\tREFERENCED-BY\n";
  char line[64];
  for (size_t i = 0; i < texts.size(); ++i) {
    const FoundText &t = texts[i];
    // `logical` runs parallel to `texts` and needs an entry for each. Physical 0xB234 at logical
    // $5234 with 12 bytes starts the line with 05:5234, 00b234 and 12; the bank is 0xB234 >> 13 =
    // 5.
    std::snprintf(line, sizeof line, "%02x:%04x\t%06x\t%u\t",
                  static_cast<unsigned>(t.physical >> 13), static_cast<unsigned>(logical[i]),
                  static_cast<unsigned>(t.physical), t.length);
    out += line;
    // A dash stands for a missing end code, so that the field is never empty.
    out += t.end.empty() ? std::string("-") : t.end;
    out += '\t';
    out += t.text;
    out += '\t';
    if (t.references.empty()) {
      out += '-';
    }
    for (size_t k = 0; k < t.references.size(); ++k) {
      out += k == 0 ? "" : ",";
      out += t.references[k];
    }
    out += '\n';
  }
  return out;
}

std::string parseStringsFile(std::string_view content, const std::string &name,
                             std::vector<TextSpan> &spans, TextEncodingKind &encoding) {
  spans.clear();
  encoding = TextEncodingKind::Ascii;
  int number = 0;
  while (!content.empty()) {
    ++number;
    const size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // A last line without a line feed takes all that is left, which also ends the loop.
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    if (line[0] == '#') {
      const size_t at = line.find("encoding: ");
      if (at != std::string_view::npos) {
        // Skips the 10 characters of "encoding: ". Just the beginning of the word is compared, so
        // more may follow it on the line; a later comment with such a note replaces an earlier
        // one.
        const std::string_view kind = line.substr(at + 10);
        encoding = kind.starts_with("sjis")    ? TextEncodingKind::ShiftJis
                   : kind.starts_with("table") ? TextEncodingKind::Table
                                               : TextEncodingKind::Ascii;
      }
      continue;
    }
    const std::string bad = name + ":" + std::to_string(number) + ": ";
    std::vector<std::string_view> fields;
    // Empty fields are kept, so that a field's number stays its column.
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
      if (tab == std::string_view::npos) {
        break;
      }
      from = tab + 1;
    }
    // The text and its references are optional here: the export gets address, length and end code
    // size, and edits to the shown text change nothing.
    if (fields.size() < 4) {
      return bad + "not a line of texts (BANK:ADDR, PHYSICAL, LENGTH, END, TEXT, tab-separated)";
    }
    const auto number16 = [](std::string_view text, int base, uint64_t limit, uint64_t &value) {
      // Eight digits at most keep the value far below the limit of 64 bits, so it cannot overflow
      // before it is compared with `limit`.
      if (text.empty() || text.size() > 8) {
        return false;
      }
      value = 0;
      for (const char c : text) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
        if (d < 0) {
          return false;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
      return value <= limit;
    };
    uint64_t physical = 0;
    uint64_t length = 0;
    if (!number16(fields[1], 16, kPhysicalSpaceSize - 1, physical)) {
      return bad + "the physical address \"" + std::string(fields[1]) +
             "\" is not hexadecimal below 200000";
    }
    if (!number16(fields[2], 10, 0x2000, length) || length == 0) {
      return bad + "the length \"" + std::string(fields[2]) + "\" is not 1 to 8192";
    }
    uint64_t endCode = 0;
    const std::string_view end = fields[3];
    // The digits are checked but their value is not used; the result keeps just the number of
    // bytes, so 0d00 gives 2.
    if (end != "-" && (end.size() % 2 != 0 || end.size() > 2 * kLongestTableCode ||
                       !number16(end, 16, UINT64_MAX, endCode))) {
      return bad + "the end code \"" + std::string(end) + "\" is not - or hexadecimal bytes";
    }
    spans.push_back(TextSpan{static_cast<int32_t>(physical), static_cast<uint32_t>(length),
                             static_cast<uint8_t>(end == "-" ? 0 : end.size() / 2)});
  }
  return std::string();
}

// Finds a word by the distances between its letters, for fonts that keep the alphabet in order but
// number it differently. "CAT" is 43 41 54 in hex and matches 12 10 23: each byte is 0x31 less, so
// the offset is -49.
std::vector<RelativeHit> relativeSearch(const ByteMap &bytes, std::string_view word) {
  std::vector<size_t> compared;
  for (size_t k = 0; k < word.size(); ++k) {
    if (isAlnum(static_cast<uint8_t>(word[k]))) {
      compared.push_back(k);
    }
  }
  std::vector<RelativeHit> hits;
  // With fewer than three letters there are too few distances to compare, and nearly everything
  // would match.
  if (compared.size() < 3) {
    return hits;
  }
  const size_t first = compared[0];
  for (const int page : bytes.ownPages()) {
    const uint8_t *b = pageBytes(bytes, page);
    const int32_t base = page << 13;
    for (uint32_t o = 0; o + word.size() <= kPageSize; ++o) {
      bool all = true;
      const int offset = int{b[o + first]} - static_cast<uint8_t>(word[first]);
      // Characters that are neither letter nor digit are not compared, as a font may place them
      // anywhere; their bytes need only be data like the others.
      for (const size_t k : compared) {
        if (int{b[o + k]} - static_cast<uint8_t>(word[k]) != offset) {
          all = false;
          break;
        }
      }
      for (size_t k = 0; all && k < word.size(); ++k) {
        all = isData(bytes, base + static_cast<int32_t>(o + k));
      }
      if (all) {
        hits.push_back(RelativeHit{base + static_cast<int32_t>(o), offset});
      }
    }
  }
  return hits;
}

// Writes a first table file from the result of relativeSearch. With "CAT" and -49 the capitals run
// from 10=A to 29=Z.
std::string starterTable(std::string_view word, int offset) {
  bool upper = false;
  bool lower = false;
  bool digits = false;
  for (const char c : word) {
    upper = upper || std::isupper(static_cast<unsigned char>(c)) != 0;
    lower = lower || std::islower(static_cast<unsigned char>(c)) != 0;
    digits = digits || std::isdigit(static_cast<unsigned char>(c)) != 0;
  }
  char line[64];
  // %d brings its own minus sign, so only the plus is added.
  std::snprintf(line, sizeof line, "; starter table: ASCII %s%d, from --find-text \"",
                offset < 0 ? "" : "+", offset);
  std::string out = line;
  out += std::string(word) + "\"\n";
  out += "; only the letters found are sure; space, punctuation and the end code are guesses\n";
  bool zeroTaken = false;
  // Called just for the groups the word has characters of: an offset found for capitals says
  // nothing about digits or small letters. Codes that do not fit a byte are left out.
  const auto group = [&](char from, char to) {
    for (char c = from; c <= to; ++c) {
      const int code = static_cast<unsigned char>(c) + offset;
      if (code < 0 || code > 0xFF) {
        continue;
      }
      zeroTaken = zeroTaken || code == 0;
      std::snprintf(line, sizeof line, "%02X=%c\n", code, c);
      out += line;
    }
  };
  if (digits) {
    group('0', '9');
  }
  if (upper) {
    group('A', 'Z');
  }
  if (lower) {
    group('a', 'z');
  }
  // $00 is offered as the end code unless a character already has that code.
  if (!zeroTaken) {
    out += "/00\n";
  }
  return out;
}

} // namespace tarvolex
