#include "textwriter.h"

#include <algorithm>
#include <cstdio>

namespace tarvolex {

namespace {

// Characters of string a line holds at most, and codes a line of a table's text.
constexpr size_t kStringWidth = 64;
constexpr size_t kCodesPerLine = 16;

// A byte as PCEAS reads it in a string.
void appendStringByte(std::string &out, uint8_t b) {
  switch (b) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case 0x0A:
    out += "\\n";
    return;
  case 0x09:
    out += "\\t";
    return;
  case 0x0D:
    out += "\\r";
    return;
  case 0x1B:
    out += "\\e";
    return;
  default:
    break;
  }
  if (b >= 0x20 && b <= 0x7E) {
    out += static_cast<char>(b);
    return;
  }
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(b));
  out += text;
}

void appendEndCode(std::string &out, const uint8_t *end, uint8_t length) {
  char text[8];
  for (uint8_t i = 0; i < length; ++i) {
    if (end[i] == 0) {
      out += ",0";
    } else {
      std::snprintf(text, sizeof text, ",$%02x", static_cast<unsigned>(end[i]));
      out += text;
    }
  }
}

// A comment's text on one line: what showText shows, which has no newline.
void appendComment(std::string &out, const std::string &text) {
  out += " ; ";
  out += text;
}

} // namespace

void placeTexts(const std::vector<TextSpan> &spans, const std::vector<Section> &sections,
                ExportLayout *layout, ExportTexts *out) {
  out->texts.clear();
  out->asBytes = 0;
  for (const TextSpan &span : spans) {
    const uint32_t page = static_cast<uint32_t>(span.physical) >> 13;
    uint32_t bank = 0;
    while (bank < layout->banks && layout->bankPage[bank] != page) {
      ++bank;
    }
    const uint32_t offset = static_cast<uint32_t>(span.physical) & 0x1FFF;
    const uint32_t total = span.length + span.endLength;
    bool fits = bank < layout->banks && offset + total <= kPageSize;
    const uint32_t position = bank * kPageSize + offset;
    for (uint32_t i = 0; fits && i < total; ++i) {
      const uint32_t pos = position + i;
      const uint32_t owner = layout->ownerOf(pos);
      fits = layout->kind[pos] == ByteKind::Data && owner == layout->ownerOf(position) &&
             (owner == kNoSection || sections[owner].type != bin_data) &&
             layout->logical[pos] == static_cast<uint16_t>(layout->logical[position] + i) &&
             (i == 0 || layout->labelAtOf(pos) == kNoLabelIndex);
    }
    // No pinned place inside (it starts a stretch of its own), and no byte of room.
    const auto pin = std::upper_bound(layout->pins.begin(), layout->pins.end(), position,
                                      [](uint32_t at, const Pin &p) { return at < p.pos; });
    fits = fits && (pin == layout->pins.end() || pin->pos >= position + total);
    // Room that begins inside the text, at its end code (a table's $ff end code before $ff
    // filler, say), begins after it: the text keeps its bytes.
    auto room = std::lower_bound(layout->rooms.begin(), layout->rooms.end(), position + total,
                                 [](const Room &r, uint32_t at) { return r.start < at; });
    Room *after = nullptr;
    if (fits && room != layout->rooms.begin()) {
      Room &r = *std::prev(room);
      if (r.end > position + total && r.start > position) {
        after = &r;
      } else {
        fits = r.end <= position;
      }
      if (after != nullptr && after != &layout->rooms.front()) {
        fits = std::prev(std::prev(room))->end <= position;
      }
    }
    if (fits) {
      if (after != nullptr) {
        layout->roomBytes -= position + total - after->start;
        after->start = position + total;
      }
      out->texts.push_back(ExportText{position, span.length, span.endLength});
    } else {
      ++out->asBytes;
    }
  }
  std::sort(out->texts.begin(), out->texts.end(),
            [](const ExportText &a, const ExportText &b) { return a.position < b.position; });
  // Of two that overlap, the first is taken.
  std::vector<ExportText> apart;
  for (const ExportText &t : out->texts) {
    if (!apart.empty() &&
        apart.back().position + apart.back().length + apart.back().endLength > t.position) {
      ++out->asBytes;
      continue;
    }
    apart.push_back(t);
  }
  out->texts = std::move(apart);
}

void writeText(const ExportTexts &texts, const ExportText &text, const uint8_t *bytes,
               std::string &out) {
  const TextEncoding &encoding = texts.encoding;
  const uint8_t *end = bytes + text.length;
  const bool table = encoding.kind == TextEncodingKind::Table;
  // Lines end at a unit's end: after a line break, or when the next unit would not fit, then
  // after the line's last space when there is one in its second half (words stay whole).
  size_t from = 0;
  while (from < text.length) {
    std::string body;
    size_t to = from;
    size_t codes = 0;
    size_t space = 0;     // where the line would end after its last space; 0: none
    size_t spaceBody = 0; // the string's length there
    bool full = false;
    while (to < text.length) {
      const TextUnit u = decodeUnit(encoding, bytes + to, text.length - to);
      std::string piece;
      for (size_t k = 0; k < u.length; ++k) {
        appendStringByte(piece, bytes[to + k]);
      }
      if (to > from &&
          (table ? codes + u.length > kCodesPerLine : body.size() + piece.size() > kStringWidth)) {
        full = true;
        break;
      }
      body += piece;
      codes += u.length;
      to += u.length;
      if (u.kind == TextUnit::Kind::LineBreak || (!table && bytes[to - 1] == 0x0A)) {
        break;
      }
      const bool isSpace = u.entry != nullptr ? u.entry->text.ends_with(' ')
                                              : u.kind == TextUnit::Kind::Char && piece == " ";
      if (isSpace) {
        space = to;
        spaceBody = body.size();
      }
    }
    if (full && space != 0 &&
        (table ? (space - from) * 2 > kCodesPerLine : spaceBody * 2 > kStringWidth)) {
      to = space;
      body.resize(spaceBody);
    }
    const bool last = to >= text.length;
    if (encoding.kind == TextEncodingKind::Table) {
      out += "    .db ";
      char code[8];
      for (size_t i = from; i < to; ++i) {
        std::snprintf(code, sizeof code, "%s$%02x", i == from ? "" : ",",
                      static_cast<unsigned>(bytes[i]));
        out += code;
      }
      if (last) {
        std::string ending;
        appendEndCode(ending, end, text.endLength);
        out += from == to ? ending.substr(1) : ending;
      }
      appendComment(out, showText(encoding, bytes + from, to - from));
    } else {
      out += "    .db \"" + body + "\"";
      if (last) {
        appendEndCode(out, end, text.endLength);
      }
      // Shift-JIS shows as escapes in the string: the characters stand in the comment.
      if (encoding.kind == TextEncodingKind::ShiftJis &&
          std::any_of(bytes + from, bytes + to, [](uint8_t b) { return b >= 0x80; })) {
        appendComment(out, showText(encoding, bytes + from, to - from));
      }
    }
    out += '\n';
    from = to;
    if (last) {
      break;
    }
  }
}

} // namespace tarvolex
