/*
 * Turns symbol text into a list of named addresses. The first line that is neither blank nor a `;`
 * comment decides the form, and then the matching method of Reader goes over the whole text again
 * from its start, so one pass guesses and the other checks. Every symbol goes through `add`, which
 * makes the name valid; constants, local names and the like are only counted in the SymbolFile.
 * Labels given as ROM offsets leave the reader without a physical address and get one, or are
 * dropped, when placeRomOffsets is run afterwards with the image's map.
 */
#include "symbols.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "hints.h"
#include "message.h"
#include "romoffset.h"

namespace tarvolex {

namespace {

constexpr size_t kMaxSymbolLength = 63;
// Either of these two bits in the flags word of a [symbols] line marks the symbol as code; the
// other bits are not looked at.
constexpr uint32_t kCodeFlag = 0x80000000u;
constexpr uint32_t kFunctionFlag = 0x40000000u;
// Three hex digits: PCEAS numbers the banks of a Street Fighter II mapper build past $ff.
constexpr uint32_t kMaxBank = 0xFFF;

// Where the emulator's memories lie in the physical space, and how far each reaches.
constexpr uint32_t kWorkRamBank = 0xF8;
constexpr uint32_t kWorkRamSize = 0x8000; // four banks on a SuperGrafx
// Banks $80 to $87: 0x80 * 0x2000 = 0x100000, and 0x10000 bytes are eight banks of 0x2000.
constexpr uint32_t kCdromRamBank = 0x80;
constexpr uint32_t kCdromRamSize = 0x10000;
// Banks $68 to $7F, 0xD0000 up to 0x100000, so this memory ends just where the one above begins.
constexpr uint32_t kCardRamBank = 0x68;
constexpr uint32_t kCardRamSize = 0x30000;
constexpr uint32_t kWorkRamLogical = 0x2000; // where MPR1 shows bank $F8

// No '\n' here, because Lines has already split the text at it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of one digit in either case, or -1, which callers must test before they use the result
// as a number.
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

// The whole text as a hexadecimal number of 1 to `maxDigits` digits.
std::optional<uint32_t> parseHex(std::string_view text, size_t maxDigits) {
  // The length limit also keeps the shift below from overflowing: eight digits fill the 32 bits
  // exactly, so `maxDigits` must not be above 8.
  if (text.empty() || text.size() > maxDigits) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Gives at least one field, even for an empty line, so callers may read fields[0] unasked. Empty
// fields between two tabs are kept, since the table form uses one to mark a local name.
std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

// The lines of a text, without their line ends.
class Lines {
public:
  // Keeps only a view, and the lines it gives are views too, so the text must outlive both.
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view *line) {
    // A line end at the very end of the text starts no further line: "a\n" gives one line, not
    // two.
    if (position_ >= text_.size()) {
      return false;
    }
    const size_t end = text_.find('\n', position_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    *line = text_.substr(position_, stop - position_);
    if (!line->empty() && line->back() == '\r') {
      line->remove_suffix(1);
    }
    position_ = stop + 1;
    ++number_;
    return true;
  }
  // The number of the line last given, counted from 1; 0 before the first call of `next`. Skipped
  // lines count too, so messages agree with an editor.
  uint32_t number() const { return number_; }

private:
  std::string_view text_;
  size_t position_ = 0;
  uint32_t number_ = 0;
};

// The failed line as a message shows it: cut short, with unprintable bytes as '?'.
std::string shown(std::string_view line) {
  constexpr size_t kShown = 60;
  std::string text;
  for (const char c : line.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  if (line.size() > kShown) {
    text += "...";
  }
  return text;
}

// Whether a sectioned file has the assembler's [symbols] section (else it is a label
// definitions file).
bool holdsSymbolsSection(std::string_view text) {
  Lines lines(text);
  std::string_view line;
  while (lines.next(&line)) {
    if (trim(line) == "[symbols]") {
      return true;
    }
  }
  return false;
}

// 256 banks of 0x2000 bytes. Label definitions at or past this end are refused, while the
// assembler's forms may name banks up to kMaxBank.
constexpr uint32_t kPhysicalSpace = 0x200000;

// One method for each form, each taking the whole text and giving 1, or 0 after one message.
// Symbols stored before a failing line stay in `out_`, so a caller must not use the result after a
// 0.
class Reader {
public:
  Reader(const char *name, SymbolFile *out) : name_(name), out_(out) {}

  // Always returns 0, so that a parser can report and give up in a single `return fail(...)`.
  int fail(uint32_t line, const char *what, std::string_view text) {
    TARVOLEX_ERROR("%s:%u: %s: \"%s\"", name_, line, what, shown(text).c_str());
    return 0;
  }

  // Stores exactly one symbol on each call, whatever the name; `mesen` relies on this when it
  // changes the last symbol afterwards. Names are not compared with those already stored, so two
  // symbols may end up with the same one.
  void add(std::string_view name, int32_t physical, int32_t logical, bool code, uint32_t line) {
    ImportedSymbol symbol;
    if (isValidSymbol(name)) {
      symbol.name = name;
    } else {
      symbol.name = makeValidSymbol(name);
      ++out_->renamed;
    }
    symbol.physical = physical;
    symbol.logical = logical;
    symbol.code = code;
    symbol.line = line;
    out_->symbols.push_back(std::move(symbol));
  }

  // Only the low 13 bits of the CPU address count, as the bank gives the rest: bank $F8 with
  // address $2010 gives 0x1F0000 | 0x0010 = 0x1F0010. The largest bank allowed, $FFF, still fits
  // an int32_t.
  static int32_t physicalOf(uint32_t bank, uint32_t address) {
    return static_cast<int32_t>(bank << 13 | (address & (kPageSize - 1)));
  }

  // "  00<TAB>e021<TAB>name<TAB>...": bank `-` for constants, a further tab before local names.
  int table(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    while (lines.next(&line)) {
      if (trim(line).empty()) {
        continue;
      }
      const std::vector<std::string_view> fields = splitTabs(line);
      const std::string_view bank = trim(fields[0]);
      // A single "-" is the bank of a constant, so only two or more dashes make a rule.
      if (bank == "Bank" ||
          (bank.size() > 1 && bank.find_first_not_of('-') == std::string_view::npos)) {
        continue; // the heading and the rule under it
      }
      if (fields.size() < 3) {
        return fail(lines.number(), "not a line of a PCEAS symbol table", line);
      }
      const std::optional<uint32_t> address = parseHex(trim(fields[1]), 4);
      std::string_view name = trim(fields[2]);
      bool local = false;
      // An empty third field with another behind it is the further tab before a local name:
      // "00<TAB>e021<TAB><TAB>.loop" has its name in fields[3].
      if (name.empty() && fields.size() > 3) {
        name = trim(fields[3]);
        local = true;
      }
      // Tabs and blanks after the name are allowed, but any text there means that the line is of
      // some other form.
      bool rest = false;
      for (size_t i = local ? 4 : 3; i < fields.size(); ++i) {
        rest = rest || !trim(fields[i]).empty();
      }
      // A constant gets bank 0 just to pass the test below; its value must still be a hexadecimal
      // number of at most four digits.
      const std::optional<uint32_t> bankNumber =
          bank == "-" ? std::optional<uint32_t>(0) : parseHex(bank, 4);
      if (!address || !bankNumber || *bankNumber > kMaxBank || name.empty() || rest) {
        return fail(lines.number(), "not a line of a PCEAS symbol table", line);
      }
      // Tested before `local`, so a local constant counts as a constant and not as a local label.
      if (bank == "-") {
        ++out_->constants;
      } else if (local) {
        ++out_->locals;
      } else {
        add(name, physicalOf(*bankNumber, *address), static_cast<int32_t>(*address), false,
            lines.number());
      }
    }
    return 1;
  }

  // "[symbols]" lines "bb:aaaa flags file:line:column name"; other sections are passed over.
  // tarvolex's label definitions file (a user's, or a map's labels.cfg): keys other than
  // physical and logical are passed over, as tarvolex does; the map's own generated names are
  // dropped, since a later run makes them again (a generated lAAAA_NN of an older run may
  // stand for another section now).
  int labelDefinitions(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    std::string name;
    uint32_t nameLine = 0;
    int64_t physical = 0;
    uint32_t logical = 0;
    bool havePhysical = false;
    bool haveLogical = false;
    // Closes the section whose heading was read last, so it runs at each new heading and once more
    // at the end of the text. Before the first heading the name is empty and there is nothing to
    // close.
    const auto finish = [&]() {
      if (name.empty()) {
        return 1;
      }
      if (!havePhysical || !haveLogical) {
        TARVOLEX_ERROR("%s:%u: label %s of a label definitions file without its %s address", name_,
                       nameLine, shown(name).c_str(), havePhysical ? "logical" : "physical");
        return 0;
      }
      if (isGeneratedName(name)) {
        ++out_->generated;
      } else {
        add(name, physical < 0 ? kNoPhysicalAddress : static_cast<int32_t>(physical),
            static_cast<int32_t>(logical), false, nameLine);
      }
      return 1;
    };
    while (lines.next(&line)) {
      const std::string_view content = trim(line);
      if (content.empty() || content.front() == ';') {
        continue;
      }
      if (content.front() == '[') {
        const size_t close = content.find(']');
        // The order matters: `finish` still needs the old name and addresses, so it runs before
        // they are replaced below, and only when the new heading is sound. When `finish` fails it
        // has already reported, hence the plain 0 instead of a second message.
        if (close == std::string_view::npos || close == 1 || finish() == 0) {
          return close == std::string_view::npos || close == 1
                     ? fail(lines.number(),
                            "not a section heading of a label definitions file or a PCEAS "
                            "symbol file",
                            line)
                     : 0;
        }
        name = trim(content.substr(1, close - 1));
        nameLine = lines.number();
        // The addresses themselves keep their old values; these two flags alone stop one section
        // from borrowing the address of the section before.
        havePhysical = haveLogical = false;
        continue;
      }
      const size_t eq = content.find('=');
      // A key before any heading belongs to no label and is refused as well.
      if (eq == std::string_view::npos || name.empty()) {
        return fail(lines.number(), "not a line of a label definitions file", line);
      }
      const std::string_view key = trim(content.substr(0, eq));
      std::string_view value = trim(content.substr(eq + 1));
      // Cuts a comment behind the value, then the prefix goes: "0x1F0010 ; score" leaves "1F0010".
      // Without a ';', `find` gives npos and the whole value stays.
      value = trim(value.substr(0, value.find(';')));
      if (value.starts_with("0x") || value.starts_with("0X")) {
        value.remove_prefix(2);
      }
      if (key == "physical") {
        // -1 stands for any bank and is carried as 0xFFFFFFFF, which is why that one value passes
        // the range test. The same eight digits written out mean -1 too. It becomes
        // kNoPhysicalAddress in `finish`.
        const std::optional<uint32_t> v = value == "-1" ? 0xFFFFFFFFu : parseHex(value, 8);
        if (!v || (*v >= kPhysicalSpace && *v != 0xFFFFFFFFu)) {
          return fail(lines.number(), "not a physical address of a label definitions file", line);
        }
        physical = *v == 0xFFFFFFFFu ? int64_t{-1} : int64_t{*v};
        havePhysical = true;
      } else if (key == "logical") {
        const std::optional<uint32_t> v = parseHex(value, 4);
        if (!v) {
          return fail(lines.number(), "not a logical address of a label definitions file", line);
        }
        logical = *v;
        haveLogical = true;
      }
    }
    // The last section has no heading after it to close it.
    return finish();
  }

  int sections(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    bool inSymbols = false;
    bool sawSymbols = false;
    while (lines.next(&line)) {
      const std::string_view content = trim(line);
      if (content.empty() || content.front() == ';') {
        continue;
      }
      if (content.front() == '[') {
        if (content.back() != ']') {
          return fail(lines.number(), "not a section heading of a PCEAS symbol file", line);
        }
        // Must match the test in holdsSymbolsSection, which chose this method. Any other heading
        // ends the section, and a later [symbols] heading opens it again.
        inSymbols = content == "[symbols]";
        sawSymbols = sawSymbols || inSymbols;
        continue;
      }
      if (!inSymbols) {
        continue;
      }
      // Takes the first three words and leaves the rest as the name. "00:e021 80000000
      // main.asm:12:1 start" gives bank 0, address $E021, the code flag and the name "start",
      // stored with physical 0x0021 and logical 0xE021. The third word, the place in the source,
      // has to be there but is not used.
      std::vector<std::string_view> words;
      std::string_view rest = content;
      while (!rest.empty() && words.size() < 3) {
        size_t end = 0;
        while (end < rest.size() && !isSpace(rest[end])) {
          ++end;
        }
        words.push_back(rest.substr(0, end));
        rest = trim(rest.substr(end));
      }
      const std::string_view name = rest;
      std::optional<uint32_t> bank;
      std::optional<uint32_t> address;
      std::optional<uint32_t> flags;
      if (words.size() == 3) {
        const size_t colon = words[0].find(':');
        if (colon != std::string_view::npos) {
          bank = parseHex(words[0].substr(0, colon), 4);
          address = parseHex(words[0].substr(colon + 1), 4);
        }
        flags = parseHex(words[1], 8);
      }
      // A blank inside the name means more than four words, so a source file name with a blank in
      // it makes the line fail instead of giving a wrong name.
      if (!bank || *bank > kMaxBank || !address || !flags || name.empty() ||
          name.find_first_of(" \t") != std::string_view::npos) {
        return fail(lines.number(), "not a line of a PCEAS [symbols] section", line);
      }
      // A leading '.' marks a local name, which is counted but not stored; the line must still be
      // well formed to get this far.
      if (name.front() == '.') {
        ++out_->locals;
        continue;
      }
      add(name, physicalOf(*bank, *address), static_cast<int32_t>(*address),
          (*flags & (kCodeFlag | kFunctionFlag)) != 0, lines.number());
    }
    if (!sawSymbols) {
      TARVOLEX_ERROR("%s:%u: a sectioned file without a [symbols] section: no PCEAS symbol file",
                     name_, lines.number());
      return 0;
    }
    return 1;
  }

  // "Type:ADDR[-END]:label[:comment]".
  int mesen(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    while (lines.next(&line)) {
      if (trim(line).empty()) {
        continue;
      }
      // Only the first two colons and the one after the label matter, so the comment may hold
      // colons of its own. "PceWorkRam:0010-0011:score:two bytes" gives the range 0x10 to 0x11 and
      // the label "score".
      const size_t first = line.find(':');
      const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
      if (second == std::string_view::npos) {
        return fail(lines.number(), "not a Mesen label line", line);
      }
      const std::string_view type = line.substr(0, first);
      const std::string_view range = line.substr(first + 1, second - first - 1);
      std::string_view label = line.substr(second + 1);
      label = label.substr(0, label.find(':'));
      const size_t dash = range.find('-');
      const std::optional<uint32_t> start = parseHex(range.substr(0, dash), 8);
      // A label without a dash covers one byte, so its end is its start. A range still gives a
      // single symbol, at its start; the end serves only for the checks.
      const std::optional<uint32_t> end =
          dash == std::string_view::npos ? start : parseHex(range.substr(dash + 1), 8);
      bool typeValid = !type.empty();
      for (const char c : type) {
        typeValid = typeValid &&
                    ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
      }
      if (!typeValid || !start || !end || *end < *start) {
        return fail(lines.number(), "not a Mesen label line", line);
      }
      uint32_t size = 0;
      int32_t base = 0;
      int32_t logical = kNoLogicalAddress;
      bool prgRom = false;
      if (type == "PcePrgRom") {
        prgRom = true;
        size = 0x10000000; // checked against the image by placeRomOffsets
      } else if (type == "PceWorkRam") {
        size = kWorkRamSize;
        base = static_cast<int32_t>(kWorkRamBank * kPageSize);
        // Only the first page has a logical address, as MPR1 shows just bank $F8. Offset 0x0010
        // gives physical 0x1F0010 and logical 0x2010, while 0x2010 gives physical 0x1F2010 and no
        // logical address.
        if (*start < kPageSize) {
          logical = static_cast<int32_t>(kWorkRamLogical + *start);
        }
      } else if (type == "PceCdromRam") {
        size = kCdromRamSize;
        base = static_cast<int32_t>(kCdromRamBank * kPageSize);
      } else if (type == "PceCardRam") {
        size = kCardRamSize;
        base = static_cast<int32_t>(kCardRamBank * kPageSize);
      } else if (type == "PceMemory") {
        // An address as the CPU sees it: the bank is not known, so only the logical address is
        // set.
        size = 0x10000;
        base = kNoPhysicalAddress;
        logical = static_cast<int32_t>(*start);
      } else {
        ++out_->otherTypes;
        continue;
      }
      // Comes before the test for an empty label, so an entry that holds only a comment must have
      // a sound range too.
      if (*end >= size) {
        return fail(lines.number(), "a Mesen label beyond the end of its memory", line);
      }
      if (label.empty()) {
        ++out_->unnamed;
        continue;
      }
      add(label, base == kNoPhysicalAddress ? base : base + static_cast<int32_t>(*start), logical,
          false, lines.number());
      // `add` was given the offset as if it were a physical address. It is replaced here, because
      // a ROM offset need not equal the address that shows it; until placeRomOffsets runs, the
      // symbol has no physical address.
      if (prgRom) {
        out_->symbols.back().physical = kNoPhysicalAddress;
        out_->symbols.back().romOffset = *start;
      }
    }
    return 1;
  }

private:
  const char *name_;
  SymbolFile *out_;
};

// A quick look at one line to choose the form. It is looser than `table`, which then reports what
// is wrong with the line.
bool looksLikeTableLine(std::string_view line) {
  const std::vector<std::string_view> fields = splitTabs(line);
  if (fields.size() < 3) {
    return false;
  }
  const std::string_view bank = trim(fields[0]);
  return bank == "Bank" || bank == "-" || (parseHex(bank, 4) && parseHex(trim(fields[1]), 4));
}

// Accepts any type made of letters and digits, not just the known ones, so that a file beginning
// with a memory that is not handled is still recognised and its entries counted in `otherTypes`.
bool looksLikeMesenLine(std::string_view line) {
  const size_t first = line.find(':');
  if (first == 0 || first == std::string_view::npos) {
    return false;
  }
  for (const char c : line.substr(0, first)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) {
    return false;
  }
  const std::string_view range = line.substr(first + 1, second - first - 1);
  const size_t dash = range.find('-');
  return parseHex(range.substr(0, dash), 8) &&
         (dash == std::string_view::npos || parseHex(range.substr(dash + 1), 8));
}

bool isSymbolStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isSymbolChar(char c) { return isSymbolStart(c) || (c >= '0' && c <= '9') || c == '.'; }

} // namespace

const char *symbolFormatName(SymbolFormat format) {
  switch (format) {
  case SymbolFormat::kPceasTable:
    return "PCEAS symbol table";
  case SymbolFormat::kPceasSections:
    return "PCEAS [symbols]";
  case SymbolFormat::kLabelDefinitions:
    return "label definitions";
  case SymbolFormat::kMesenLabels:
    return "Mesen labels";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

bool isValidSymbol(std::string_view name) {
  if (name.empty() || name.size() > kMaxSymbolLength || !isSymbolStart(name.front())) {
    return false;
  }
  for (const char c : name) {
    if (!isSymbolChar(c)) {
      return false;
    }
  }
  return true;
}

// Works byte by byte, so a letter of two bytes in UTF-8 becomes two '_'. "1up!" becomes "_1up_".
// The cut comes last, so that the added '_' counts towards the 63. Different names can become
// equal: "a-b" and "a b" both give "a_b".
std::string makeValidSymbol(std::string_view name) {
  std::string made;
  if (!name.empty() && !isSymbolStart(name.front())) {
    made += '_';
  }
  for (const char c : name) {
    made += isSymbolChar(c) ? c : '_';
  }
  if (made.size() > kMaxSymbolLength) {
    made.resize(kMaxSymbolLength);
  }
  return made;
}

int readSymbolText(std::string_view text, const char *name, SymbolFile *out) {
  *out = SymbolFile{};
  Lines lines(text);
  std::string_view line;
  while (lines.next(&line)) {
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == ';') {
      continue;
    }
    Reader reader(name, out);
    // A '[' can open two forms, so the whole text is searched for a [symbols] heading before
    // choosing.
    if (content.front() == '[') {
      if (!holdsSymbolsSection(text)) {
        out->format = SymbolFormat::kLabelDefinitions;
        return reader.labelDefinitions(text);
      }
      out->format = SymbolFormat::kPceasSections;
      return reader.sections(text);
    }
    if (looksLikeTableLine(line)) {
      out->format = SymbolFormat::kPceasTable;
      return reader.table(text);
    }
    if (looksLikeMesenLine(line)) {
      out->format = SymbolFormat::kMesenLabels;
      return reader.mesen(text);
    }
    return reader.fail(lines.number(),
                       "not a symbol file (a PCEAS symbol table, a PCEAS file with a [symbols] "
                       "section or Mesen labels)",
                       line);
  }
  TARVOLEX_ERROR("%s: holds no symbols (empty, or only comments)", name);
  return 0;
}

// The path also serves as the name in messages. When the file can't be opened or read, `out` is
// left as it was; it is reset only once the text is parsed.
int readSymbolFile(const char *path, SymbolFile *out) {
  File file = openInputFile(path);
  if (!file) {
    TARVOLEX_ERROR("Unable to open symbol file %s : %s", path, std::strerror(errno));
    return 0;
  }
  std::string text;
  if (!readRest(file.get(), text)) {
    TARVOLEX_ERROR("Failed to read symbol file %s : %s", path, std::strerror(errno));
    return 0;
  }
  return readSymbolText(text, path, out);
}

// Symbols without a ROM offset pass unchanged and the order is kept. `romOffset` stays set after
// placing, so another call with a different map places the remaining symbols anew, but those
// dropped earlier don't come back.
void placeRomOffsets(SymbolFile *file, const MemoryMap &map) {
  std::vector<ImportedSymbol> kept;
  kept.reserve(file->symbols.size());
  for (ImportedSymbol &symbol : file->symbols) {
    if (symbol.romOffset != kNoRomOffset) {
      symbol.physical = physicalOfRomOffset(map, static_cast<uint64_t>(symbol.romOffset));
      if (symbol.physical == kNoPhysicalAddress) {
        ++file->unplaced;
        continue;
      }
    }
    kept.push_back(std::move(symbol));
  }
  file->symbols = std::move(kept);
}

} // namespace tarvolex
