/*
 * Turns a classification of image bytes into an SVG picture and stores it on disk. markFillerRuns
 * can prepare the classification by splitting padding from unknown bytes. renderSvgMap then builds
 * the text front to back: header and style, axis, bank rows, routine marks, legend. That order
 * matters, because SVG paints later elements over earlier ones and because the row loop gathers
 * the totals that the legend prints. writeSvgMap renders first and touches the disk only
 * afterwards, through a temporary file that is renamed.
 */
#include "svgmap.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "filler.h"
#include "message.h"

namespace tarvolex {

namespace {

constexpr uint32_t kBankSize = 0x2000;
constexpr uint32_t kCellBytes = 32;
constexpr uint32_t kColumns = kBankSize / kCellBytes; // 256
// A row is 256 cells of 4 units, 1024 units wide, so one unit across stands for 8 bytes.
constexpr int kCellWidth = 4;
constexpr int kCellHeight = 10;
// Two units more than the cell height: the gap is where the routine marks of the row begin.
constexpr int kRowPitch = 12;
constexpr int kLeft = 124; // bank numbers and windows
constexpr int kWindowX = 36;
constexpr int kMarkHeight = 5; // a tick over the top of the cell: its colour stays visible
constexpr int kTop = 40;       // title and the offsets
constexpr int kRight = 12;
constexpr int kLegendRow = 16;
constexpr int kLegendColumn = 270;  // room for "data (logged) 1048576 bytes (100.0%)"

// Indexed by the numeric value of MapByte. `css` goes into every rectangle, `fill` once into the
// style sheet.
struct Kind {
  const char *css; ///< class name
  const char *fill;
  const char *label;
};
// In the order of MapByte.
constexpr std::array<Kind, kMapByteKinds> kKinds = {{
    {"u", "#e2e2e2", "unknown"},
    {"f", "#f7f7f7", "filler"},
    {"d", "#f0a030", "data"},
    {"c", "#2f6fd0", "code"},
    {"ld", "#a85c00", "data (logged)"},
    {"lc", "#0c2f80", "code (logged)"},
}};
// When as many bytes of a cell are of two kinds, the cell shows the one that tells more.
constexpr std::array<int, kMapByteKinds> kRank = {1, 0, 2, 4, 3, 5};

// The attribute lets the compiler check the arguments against the format. It needs a declaration
// of its own, as GCC does not take it after the declarator of a definition.
void appendf(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length the text would have had, so the minimum keeps the append inside the
// buffer. Output beyond 255 bytes is cut, which is why titles, names and links of open length go
// through appendEscaped.
void appendf(std::string *out, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length > 0) {
    out->append(text, std::min(static_cast<size_t>(length), sizeof text - 1));
  }
}

// Fits element text and attributes in double quotes; an apostrophe is not escaped, so the result
// must not stand in single quotes. Bytes from 0x80 pass unchanged, so the input has to be UTF-8
// already.
void appendEscaped(std::string *out, const std::string &text) {
  for (const char c : text) {
    switch (c) {
    case '&':
      *out += "&amp;";
      break;
    case '<':
      *out += "&lt;";
      break;
    case '>':
      *out += "&gt;";
      break;
    case '"':
      *out += "&quot;";
      break;
    default:
      // XML 1.0 allows no control characters but tab, line feed and carriage return.
      *out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c;
    }
  }
}

// The classification may be shorter than the rows: an index past its end reads as 0, which is
// MapByte::Unknown.
size_t kindAt(const SvgMap &map, size_t index) {
  return index < map.bytes.size() ? static_cast<size_t>(map.bytes[index]) : 0;
}

// The kind most bytes of the cell have.
size_t cellKind(const SvgMap &map, size_t first) {
  std::array<uint32_t, kMapByteKinds> count{};
  for (size_t i = first; i < first + kCellBytes; ++i) {
    const size_t kind = kindAt(map, i);
    ++count[kind < kMapByteKinds ? kind : 0];
  }
  // The largest count wins, without needing half of the cell. With 16 filler and 16 code bytes,
  // filler takes the lead at k = 1, then code ties at k = 3 and replaces it, since rank 4 beats
  // rank 0.
  size_t best = 0;
  for (size_t k = 1; k < kMapByteKinds; ++k) {
    if (count[k] > count[best] || (count[k] == count[best] && kRank[k] > kRank[best])) {
      best = k;
    }
  }
  return best;
}

// Bit n stands for the address n * $2000: 0x84 has bits 2 and 7 set and gives "$4000 $E000". No
// bit at all gives "?".
std::string windowText(uint8_t windows) {
  std::string text;
  for (int n = 0; n < 8; ++n) {
    if ((windows >> n & 1) != 0) {
      appendf(&text, "%s$%04X", text.empty() ? "" : " ", static_cast<unsigned>(n) * kBankSize);
    }
  }
  return text.empty() ? "?" : text;
}

} // namespace

std::string renderSvgMap(const SvgMap &map) {
  const int rows = static_cast<int>(map.banks.size());
  const int width = kLeft + static_cast<int>(kColumns) * kCellWidth + kRight;
  // With two banks the legend starts at 40 + 2 * 12 + 14 = 78 and the picture is 78 + 48 + 8 = 134
  // high.
  const int legendTop = kTop + rows * kRowPitch + 14;
  const int height = legendTop + 3 * kLegendRow + 8;

  std::string svg;
  svg.reserve(4096 + map.banks.size() * 2048 + map.routines.size() * 96);
  if (!map.embedded) {
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  }
  appendf(&svg,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
          "viewBox=\"0 0 %d %d\" font-family=\"monospace\" font-size=\"11\">\n",
          width, height, width, height);
  // In an embedded picture a browser applies these rules to the whole page, so the short class
  // names are shared with the page's own.
  svg += "<style>";
  for (const Kind &kind : kKinds) {
    appendf(&svg, ".%s{fill:%s}", kind.css, kind.fill);
  }
  svg += ".r{fill:#d01010}.t{fill:#202020}.a{stroke:#909090;stroke-width:1}</style>\n";
  appendf(&svg, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);
  svg += "<text class=\"t\" x=\"4\" y=\"14\" font-size=\"13\">";
  appendEscaped(&svg, map.title);
  svg += "</text>\n";

  // The offset in the bank above every 1 KiB, and the axis heads.
  appendf(&svg, "<text class=\"t\" x=\"4\" y=\"%d\">bank</text>", kTop - 6);
  appendf(&svg, "<text class=\"t\" x=\"%d\" y=\"%d\">window</text>\n", kWindowX, kTop - 6);
  // The bound is inclusive so that a ninth line closes the right edge; that one gets no label.
  for (uint32_t column = 0; column <= kColumns; column += 32) {
    const int x = kLeft + static_cast<int>(column) * kCellWidth;
    appendf(&svg, "<line class=\"a\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>", x, kTop - 4, x,
            kTop + rows * kRowPitch);
    if (column < kColumns) {
      appendf(&svg, "<text class=\"t\" x=\"%d\" y=\"%d\">+%04X</text>\n", x + 2, kTop - 6,
              column * kCellBytes);
    }
  }
  svg += "\n";

  std::array<uint64_t, kMapByteKinds> totals{};
  for (int row = 0; row < rows; ++row) {
    const SvgBank &bank = map.banks[static_cast<size_t>(row)];
    const int y = kTop + row * kRowPitch;
    if (!bank.link.empty()) {
      svg += "<a href=\"";
      appendEscaped(&svg, bank.link);
      svg += "\">";
    }
    appendf(&svg, "<text class=\"t\" x=\"4\" y=\"%d\">%02X</text>", y + kCellHeight - 1, bank.bank);
    appendf(&svg, "<text class=\"t\" x=\"%d\" y=\"%d\">%s</text>\n", kWindowX, y + kCellHeight - 1,
            windowText(bank.windows).c_str());
    // Bytes are found by the row's position, not by `bank.bank`, which is just the number printed
    // on the axis.
    const size_t base = static_cast<size_t>(row) * kBankSize;
    for (size_t i = base; i < base + kBankSize; ++i) {
      const size_t kind = kindAt(map, i);
      ++totals[kind < kMapByteKinds ? kind : 0];
    }
    // Neighbouring cells of one colour are drawn as one rectangle.
    uint32_t column = 0;
    while (column < kColumns) {
      const size_t kind = cellKind(map, base + column * kCellBytes);
      uint32_t end = column + 1;
      // The cell that ends a run is judged again as the start of the next one. Three code cells
      // followed by data give one rectangle 12 units wide, and the next begins at column 3.
      while (end < kColumns && cellKind(map, base + end * kCellBytes) == kind) {
        ++end;
      }
      appendf(&svg, "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>",
              kKinds[kind].css, kLeft + static_cast<int>(column) * kCellWidth, y,
              static_cast<int>(end - column) * kCellWidth, kCellHeight);
      column = end;
    }
    svg += bank.link.empty() ? "\n" : "</a>\n";
  }

  // Routine entries: a red mark at the byte, the name as its tooltip.
  for (const SvgRoutine &routine : map.routines) {
    const size_t row = routine.index / kBankSize;
    if (row >= map.banks.size()) {
      continue;
    }
    const uint32_t offset = routine.index % kBankSize;
    // One byte is 0.125 units, so offset $1000 lands at 124 + 512 = 636. Marks of entries less
    // than 8 bytes apart overlap.
    const double x = kLeft + offset * (static_cast<double>(kCellWidth) / kCellBytes);
    const int y = kTop + static_cast<int>(row) * kRowPitch;
    appendf(&svg, "<rect class=\"r\" x=\"%.2f\" y=\"%d\" width=\"1\" height=\"%d\"><title>", x,
            y - 2, kMarkHeight);
    appendEscaped(&svg, routine.name);
    appendf(&svg, " (bank %02X +%04X)</title></rect>\n", map.banks[row].bank, offset);
  }

  // The legend: each kind with its share of the bytes.
  uint64_t all = 0;
  // Missing bytes were counted as unknown, so the sum is 8192 per row. It is zero only without
  // rows, where the percentage is set to 0.0 instead of dividing by zero.
  for (const uint64_t total : totals) {
    all += total;
  }
  for (size_t k = 0; k < kMapByteKinds; ++k) {
    // Three kinds to a line: k = 4 falls in the second column of the second line, at x = 274.
    const int x = 4 + static_cast<int>(k % 3) * kLegendColumn;
    const int y = legendTop + static_cast<int>(k / 3) * kLegendRow;
    appendf(&svg,
            "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"12\" height=\"10\" stroke=\"#606060\" "
            "stroke-width=\"0.5\"/>",
            kKinds[k].css, x, y);
    appendf(&svg, "<text class=\"t\" x=\"%d\" y=\"%d\">%s %llu bytes (%.1f%%)</text>\n", x + 18,
            y + 9, kKinds[k].label, static_cast<unsigned long long>(totals[k]),
            all == 0 ? 0.0 : 100.0 * static_cast<double>(totals[k]) / static_cast<double>(all));
  }
  const int noteY = legendTop + 2 * kLegendRow;
  appendf(&svg, "<rect class=\"r\" x=\"9\" y=\"%d\" width=\"1\" height=\"%d\"/>", noteY - 1,
          kMarkHeight);
  appendf(&svg,
          "<text class=\"t\" x=\"22\" y=\"%d\">routine entry (%zu)   one cell = %u bytes, "
          "coloured as most of them; window: where the bank was found</text>\n",
          noteY + 9, map.routines.size(), kCellBytes);
  svg += "</svg>\n";
  return svg;
}

// `bytes` must be readable for as many bytes as `kinds` has. A byte that is already classified
// ends a run even when its value is the same.
void markFillerRuns(std::span<MapByte> kinds, const uint8_t *bytes) {
  size_t i = 0;
  while (i < kinds.size()) {
    if (kinds[i] != MapByte::Unknown) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < kinds.size() && kinds[end] == MapByte::Unknown && bytes[end] == bytes[i]) {
      ++end;
    }
    if (end - i >= kFillerRun) {
      std::fill(kinds.begin() + static_cast<std::ptrdiff_t>(i),
                kinds.begin() + static_cast<std::ptrdiff_t>(end), MapByte::Filler);
    }
    // A run that is too short can be skipped whole: starting later inside it would only give a
    // shorter one.
    i = end;
  }
}

int writeSvgMap(const char *path, const SvgMap &map) {
  const std::string svg = renderSvgMap(map);
  const std::string temporary = std::string(path) + ".tmp";
  File file(std::fopen(temporary.c_str(), "wb"));
  if (!file) {
    TARVOLEX_ERROR("Cannot write picture %s : %s", path, std::strerror(errno));
    return 0;
  }
  std::fwrite(svg.data(), 1, svg.size(), file.get());
  // The file is closed before the rename, so that buffered bytes are written and a late write
  // error still leaves the old picture in place.
  if (const int error = closeOutputFile(file); error != 0) {
    std::remove(temporary.c_str());
    TARVOLEX_ERROR("Cannot write picture %s : %s", path, std::strerror(error));
    return 0;
  }
  if (std::rename(temporary.c_str(), path) != 0) {
    // Saved first, because std::remove may overwrite errno.
    const int error = errno;
    std::remove(temporary.c_str());
    TARVOLEX_ERROR("Cannot write picture %s : %s", path, std::strerror(error));
    return 0;
  }
  return 1;
}

} // namespace tarvolex
