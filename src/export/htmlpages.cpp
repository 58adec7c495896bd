/*
 * Turns the source files of an export into linked HTML pages and puts them into a folder.
 * renderPages has buildModel parse the files and gather symbols, uses, RAM accesses, routines and
 * texts in one Model, which the render functions then only read, so the pages can be made in
 * parallel. Links hold together because Model::idOf and renderLine derive a line's anchor from the
 * same parsed fields, and a change to one needs the other. writePagesFolder is a separate step
 * that takes the finished pages, writes them to a staging folder and swaps that into place, so a
 * failed write leaves the old pages as they were.
 */
#include "htmlpages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "message.h"
#include "parallel.h"

namespace tarvolex {

// Written by pageHead and searched for by holdsPages. Changing the text makes every folder that
// carries the old one count as foreign, so it would no longer be replaced.
const char *const kPagesGenerator = "<meta name=\"generator\" content=\"tarvolex-export --html\">";

namespace {

// Stands for "no such thing" wherever an index or address is kept: symbol, line, page, picture row
// or RAM address. It is also passed as a file number to mean a page that belongs to no source
// file.
constexpr uint32_t kNone = UINT32_MAX;
// A bank file's lines must add up to this many bytes, and one row of the index picture stands for
// as many.
constexpr uint32_t kBankBytes = 0x2000;
// Hardware ($0000-$1FFF, bank $FF in MPR0) and RAM ($2000-$3FFF, bank $F8 in MPR1), as nearly
// every program maps them.
constexpr uint32_t kRamEnd = 0x4000;

// ---------------------------------------------------------------------------------------------
// Text.

void putEscaped(std::string &out, std::string_view text) {
  // The double quote is replaced too, so the result fits inside a double-quoted attribute as well
  // as between tags. Other bytes pass unchanged, and the pages declare UTF-8.
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
}

// Appends the parts in order (without the temporaries of chained operator+).
void cat(std::string &out, std::initializer_list<std::string_view> parts) {
  // The views may point into temporaries such as the result of hex(): those live until the end of
  // the calling statement, and their characters are copied here.
  for (const std::string_view part : parts) {
    out += part;
  }
}

// The digits argument is a minimum width, so hex(0x1a, 4) is "001a" while a wider value is not
// cut. The lower case matters: these strings become anchors and links, and the page script builds
// and matches the same form.
std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The extension is cut at the last dot: "equates.asm" becomes "equates.html". File names must
// therefore differ before that dot for their pages to differ.
std::string pageOf(const std::string &file) {
  const size_t dot = file.rfind('.');
  return (dot == std::string::npos ? file : file.substr(0, dot)) + ".html";
}

// Names the export writes for the targets it labels: "l" + four hex digits + "_" + the id,
// with "_N" where a name repeats.
bool generatedName(std::string_view name) {
  // Seven characters are the shortest form: the letter, four digits, the underscore and one digit.
  // "lc1a0_12" and "lc1a0_12_2" match; "lC1A0_12" does not, as capital hex digits are refused, and
  // neither does "loop_1".
  if (name.size() < 7 || name[0] != 'l' || name[5] != '_') {
    return false;
  }
  for (size_t i = 1; i < 5; ++i) {
    // The casts to unsigned char are required, because the character functions are undefined for
    // the negative values a plain char can hold.
    if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0 ||
        std::isupper(static_cast<unsigned char>(name[i])) != 0) {
      return false;
    }
  }
  for (size_t i = 6; i < name.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0 && name[i] != '_') {
      return false;
    }
  }
  return true;
}

// True for JSR and BSR in either case and for nothing else. Callers are counted by it, and it
// tells a call from a jump when routines are looked for.
bool calls(std::string_view mnemonic) {
  return mnemonic.size() == 3 &&
         (std::tolower(static_cast<unsigned char>(mnemonic[0])) == 'j' ||
          std::tolower(static_cast<unsigned char>(mnemonic[0])) == 'b') &&
         std::tolower(static_cast<unsigned char>(mnemonic[1])) == 's' &&
         std::tolower(static_cast<unsigned char>(mnemonic[2])) == 'r';
}

// Each text is padded to five characters, so the source lines that follow on the RAM page start in
// one column.
const char *accessText(Access access) {
  switch (access) {
  case Access::Read:
    return "read ";
  case Access::Write:
    return "write";
  case Access::Modify:
    return "r/w  ";
  case Access::Jump:
    return "jump ";
  case Access::None:
    break;
  }
  return "     ";
}

// ---------------------------------------------------------------------------------------------
// What the lines of all files say together.

struct Place {
  // Both numbers count from zero, the first into PagesInput::files and the second into that file's
  // parsed lines. Shown line numbers add one.
  uint32_t file;
  uint32_t line;
};

// One per distinct name, made from its first definition. Its index in Model::symbols is how the
// rest of the code refers to it. The definition pointer leads into Model::parsed, so those vectors
// must not grow or move once symbols exist.
struct Symbol {
  Place where;
  const Definition *definition;
  uint32_t ram = kNone;  ///< RAM and hardware names: the address their uses are listed under
  bool ramByUse = false; ///< `ram` is where its first use reaches, not what its value says
  bool code = false;     ///< a label of an instruction
  bool routine = false;
  uint32_t size = 0;    ///< routines: bytes up to the next entry or the end of the code
  uint32_t callers = 0; ///< JSR and BSR lines that name it
  // Starts out true and so also holds for a symbol without uses; whoever reads it has to check
  // separately that there are uses.
  bool onlyJumpedTo = true; ///< every use is a branch or a jump (none a call, a table or data)
};

struct Use {
  Place where;
  std::string_view mnemonic;
};

// Either list may be empty: an address reached only by number has no names, and an equate whose
// value lies in the range but which no instruction reaches memory with has no lines.
struct RamEntry {
  std::vector<uint32_t> names; ///< symbols
  struct Line {
    Place where;
    Access access;
  };
  std::vector<Line> lines;
};

// Filled once by buildModel and read-only afterwards. It keeps a pointer to the input and hands
// out views of its text, so the PagesInput must outlive it. The keys of byName are views as well
// and need the parsed definitions to stay where they are.
struct Model {
  const PagesInput *input = nullptr;
  std::vector<ParsedSource> parsed;
  std::vector<Symbol> symbols;
  std::unordered_map<std::string_view, uint32_t> byName;
  /// Per file, per use of ParsedSource::uses: the symbol it names, or kNone.
  std::vector<std::vector<uint32_t>> resolved;
  /// Per symbol, the lines that use it: usesOf[usesStart[s] .. usesStart[s + 1]).
  std::vector<uint32_t> usesStart;
  std::vector<Use> usesOf;
  /// Per file, per line: the symbol defined there, or kNone.
  std::vector<std::vector<uint32_t>> definedAt;
  // An ordered map, because the RAM page walks it twice, for the list of links and for the
  // entries, and both come out in address order.
  std::map<uint32_t, RamEntry> ram;
  std::vector<uint32_t> routines; ///< symbols, in file and line order
  std::vector<Place> texts;

  const SourceFile &file(uint32_t f) const { return input->files[f]; }
  bool bankFile(uint32_t f) const { return file(f).bank >= 0; }
  // A view into the file's text, without a copy; it stays valid as long as the input does.
  std::string_view lineText(Place p) const {
    const SourceLine &l = parsed[p.file].lines[p.line];
    return std::string_view(file(p.file).text).substr(l.begin, l.length);
  }

  /// The id of a line's anchor in its page.
  std::string idOf(Place p) const {
    const SourceLine &l = parsed[p.file].lines[p.line];
    // Several lines can share one address, such as a label and the instruction below it. Only the
    // first of them carries the id, so a link to any of them leads to that line. Lines without an
    // address are named by line number, "L12" for index 11.
    if (bankFile(p.file) && l.anchorLine != kNone) {
      const SourceLine &a = parsed[p.file].lines[l.anchorLine];
      return anchorName(a.logical, a.repeat);
    }
    std::string id = "L";
    id += std::to_string(p.line + 1);
    return id;
  }
  /// A link from a page of file `from` (kNone: another page) to a line.
  std::string href(uint32_t from, Place p) const {
    // Within one page the link is only the fragment. A sender of kNone never equals a file index,
    // so it always gets the page name too.
    return (from == p.file ? std::string() : pageOf(file(p.file).name)) + "#" + idOf(p);
  }
  /// "03:c1a0" for a line of a bank, "equates.asm:12" for another file's.
  std::string placeText(Place p) const {
    const SourceLine &l = parsed[p.file].lines[p.line];
    // Unlike idOf, this shows the line's own address and leaves out the repeat, so two places that
    // show the same text can still link to different anchors.
    if (bankFile(p.file) && l.anchorLine != kNone) {
      return hex(static_cast<uint32_t>(file(p.file).bank), 2) + ":" + hex(l.logical, 4);
    }
    return file(p.file).name + ":" + std::to_string(p.line + 1);
  }
  std::string symbolHref(uint32_t from, uint32_t s) const {
    // A name with a RAM or hardware address leads to its entry on the RAM page, where its accesses
    // are listed, and not to the equate. From that entry a further link goes to the definition.
    if (symbols[s].ram != kNone) {
      std::string link = "ram.html#a";
      link += hex(symbols[s].ram, 4);
      return link;
    }
    return href(from, symbols[s].where);
  }
};

// A zero-page operand keeps only its low byte and moves to $2000: $12 gives $2012. The same value
// as an absolute operand stays $0012, which is hardware. From $4000 up the result is kNone, since
// which bank lies there is not known from the address alone.
uint32_t ramAddress(uint32_t value, bool zeroPage) {
  if (value == kNoValue) {
    return kNone;
  }
  const uint32_t address = zeroPage ? 0x2000 | (value & 0xFF) : value;
  return address < kRamEnd ? address : kNone;
}

// The order of the steps matters. All files are parsed before names are collected, all names are
// known before uses are resolved, which is what makes references forward and across files work,
// and the use lists must be final before routines are judged by them.
void buildModel(const PagesInput &input, Model &m) {
  m.input = &input;
  const auto files = static_cast<uint32_t>(input.files.size());
  m.parsed.resize(files);
  // Each task writes only its own element of the vector, which was sized beforehand, so no lock is
  // needed.
  runInParallel(files, [&](unsigned f) { parseSource(input.files[f], &m.parsed[f]); });
  // A line the reader does not understand would shift every address after it.
  for (uint32_t f = 0; f < files; ++f) {
    // This only warns: the pages are still made, since the text and the links by name do not
    // depend on the byte count.
    if (input.files[f].bank >= 0 && m.parsed[f].bytes != kBankBytes) {
      TARVOLEX_WARNING("The lines of %s stand for %u bytes, not %u: the addresses of its page "
                       "are wrong from the first line that was misread",
                       input.files[f].name.c_str(), m.parsed[f].bytes, kBankBytes);
    }
  }

  // A name stands where it is first defined: PCEAS refuses a second definition.
  m.definedAt.resize(files);
  for (uint32_t f = 0; f < files; ++f) {
    m.definedAt[f].assign(m.parsed[f].lines.size(), kNone);
    for (const Definition &d : m.parsed[f].definitions) {
      // The number given to a new name is the size of the symbol list, so the push_back further
      // down must happen for each name added before the next one is tried. A name seen again keeps
      // its first symbol, and its later line stays without one in definedAt.
      const auto [it, added] = m.byName.emplace(d.name, static_cast<uint32_t>(m.symbols.size()));
      if (!added) {
        continue;
      }
      Symbol s;
      s.where = Place{f, d.line};
      s.definition = &d;
      // An address of RAM or hardware; a small number may be a constant, and is one until an
      // instruction reaches memory with it.
      if (d.equate && d.value != kNoValue && d.value >= 0x100 && d.value < kRamEnd) {
        // An equate of $2012 gets its address here; one of $12 has to wait for an instruction, and
        // one of $4000 or more never gets any. Labels are left out because their values are places
        // in the program.
        s.ram = d.value;
      }
      m.definedAt[f][d.line] = it->second;
      m.symbols.push_back(s);
    }
  }

  m.resolved.resize(files);
  // byName is complete by now and only searched, so the files can be resolved side by side.
  runInParallel(files, [&](unsigned f) {
    const std::vector<OperandUse> &uses = m.parsed[f].uses;
    std::vector<uint32_t> &out = m.resolved[f];
    out.assign(uses.size(), kNone);
    for (size_t u = 0; u < uses.size(); ++u) {
      if (!uses[u].name.empty()) {
        const auto it = m.byName.find(uses[u].name);
        // A name that no file defines stays unresolved and is later shown as plain text.
        out[u] = it != m.byName.end() ? it->second : kNone;
      }
    }
  });

  // Uses by symbol, in file and line order; RAM and hardware accesses by address.
  std::vector<uint32_t> count(m.symbols.size() + 1, 0);
  // First pass of a counting sort: it counts how often each symbol is named, which gives the size
  // of its range in usesOf. These counts are upper bounds, because a line that names a symbol
  // twice is counted twice here.
  for (uint32_t f = 0; f < files; ++f) {
    for (const uint32_t s : m.resolved[f]) {
      if (s != kNone) {
        ++count[s];
      }
    }
  }
  m.usesStart.assign(m.symbols.size() + 1, 0);
  // Running sums turn the counts into starts: counts of 2, 0 and 3 give 0, 2, 2 and 5, the last
  // being the total.
  for (size_t s = 0; s < m.symbols.size(); ++s) {
    m.usesStart[s + 1] = m.usesStart[s] + count[s];
  }
  m.usesOf.resize(m.usesStart.back());
  // The next free slot of each symbol, beginning at the start of its range. After the second pass
  // it marks the end of what was really written.
  std::vector<uint32_t> fill(m.usesStart.begin(), m.usesStart.end() - 1);
  for (uint32_t f = 0; f < files; ++f) {
    const std::vector<OperandUse> &uses = m.parsed[f].uses;
    for (size_t u = 0; u < uses.size(); ++u) {
      const uint32_t s = m.resolved[f][u];
      const OperandUse &use = uses[u];
      if (s != kNone) {
        // One line that names a symbol twice is one use.
        const uint32_t at = fill[s];
        // Comparing with the last stored use is enough, because files and their uses are walked in
        // order, so a repeat from the same line comes directly after the first.
        if (at == m.usesStart[s] || m.usesOf[at - 1].where.file != f ||
            m.usesOf[at - 1].where.line != use.line) {
          m.usesOf[fill[s]++] = Use{Place{f, use.line}, use.mnemonic};
        }
        if (calls(use.mnemonic)) {
          ++m.symbols[s].callers;
        }
        // A call counts as more than a jump whatever its access says. One such use is enough for
        // good, since the flag is never set back.
        if (calls(use.mnemonic) || use.access != Access::Jump) {
          m.symbols[s].onlyJumpedTo = false;
        }
      }
      // Operands that reach no memory, such as an immediate, are uses of the name but not accesses
      // to an address, so they do not get onto the RAM page.
      if (use.access == Access::None) {
        continue;
      }
      uint32_t address = kNone;
      if (s != kNone) {
        const Definition &d = *m.symbols[s].definition;
        // Only equates give an address here. A label used as an operand is a place in the program,
        // even if its value were small.
        address = d.equate ? ramAddress(d.value, use.zeroPage) : kNone;
        // This also replaces an address taken from the value earlier. If an equate of $12 is first
        // used as a zero-page operand, the name links to $2012; a later absolute use is still
        // listed under $0012, but the name's link does not move again.
        if (address != kNone && !m.symbols[s].ramByUse) {
          // Listed where its first use reaches: "<name" and "name" differ for a value < $100.
          m.symbols[s].ram = address;
          m.symbols[s].ramByUse = true;
        }
      } else if (use.name.empty()) {
        // A plain number counts like a name, so "lda $2012" is listed with the accesses made
        // through an equate.
        address = ramAddress(use.value, use.zeroPage);
      }
      // Accesses are added without looking for repeats, unlike the uses above, so a line with two
      // operands that reach the same address appears twice.
      if (address != kNone) {
        m.ram[address].lines.push_back(RamEntry::Line{Place{f, use.line}, use.access});
      }
    }
  }
  // Lines that named a symbol twice left room at the end of its range.
  std::vector<Use> packed;
  packed.reserve(m.usesOf.size());
  for (size_t s = 0; s < m.symbols.size(); ++s) {
    const uint32_t begin = static_cast<uint32_t>(packed.size());
    // The old start is read here and overwritten on the next line; fill gives the old end. Moving
    // the ranges together keeps the rule that a symbol's uses end where the next symbol's begin,
    // on which all readers of usesStart rely.
    packed.insert(packed.end(), m.usesOf.begin() + m.usesStart[s], m.usesOf.begin() + fill[s]);
    m.usesStart[s] = begin;
  }
  m.usesStart.back() = static_cast<uint32_t>(packed.size());
  m.usesOf = std::move(packed);
  // Names are filed only now, because the first use can change a symbol's address. Done earlier, a
  // name could stand under an address it no longer links to.
  for (uint32_t s = 0; s < m.symbols.size(); ++s) {
    if (m.symbols[s].ram != kNone) {
      m.ram[m.symbols[s].ram].names.push_back(s);
    }
  }

  // Routines: labels of instructions that are entries; each runs to the next routine's entry or
  // to the end of its code (data, or an .org).
  for (uint32_t f = 0; f < files; ++f) {
    if (!m.bankFile(f)) {
      continue;
    }
    const std::vector<SourceLine> &lines = m.parsed[f].lines;
    std::vector<uint32_t> entries; // symbols
    for (const Definition &d : m.parsed[f].definitions) {
      const uint32_t s = m.definedAt[f][d.line];
      // Equates are no places in the code, and a repeated definition has no symbol of its own.
      if (d.equate || s == kNone) {
        continue;
      }
      Symbol &sym = m.symbols[s];
      // The search starts at the defining line itself and passes over further labels and lines of
      // kind Other. What comes next decides: an instruction makes the label code, while data, an
      // .org or the end of the file does not.
      size_t next = d.line;
      while (next < lines.size() &&
             (lines[next].kind == LineKind::Label || lines[next].kind == LineKind::Other)) {
        ++next;
      }
      sym.code = next < lines.size() && lines[next].kind == LineKind::Instruction;
      // A place that only branches and jumps reach lies inside a routine; an entry is called,
      // listed in a table, has its address taken, or is reached from outside only (vectors,
      // the label file).
      const bool used = m.usesStart[s + 1] != m.usesStart[s];
      // A label named only by a BNE is no routine; one JSR or one table entry that names it makes
      // it one, and so does having no use at all.
      sym.routine = sym.code && (!used || !sym.onlyJumpedTo);
      if (sym.routine) {
        entries.push_back(s);
        m.routines.push_back(s);
      }
    }
    for (size_t e = 0; e < entries.size(); ++e) {
      // The next entry is taken from the same file only, so a routine never runs on into another
      // bank; the last entry is bounded by the end of the file.
      const uint32_t limit = e + 1 < entries.size() ? m.symbols[entries[e + 1]].where.line
                                                    : static_cast<uint32_t>(lines.size());
      uint32_t size = 0;
      for (uint32_t l = m.symbols[entries[e]].where.line; l < limit; ++l) {
        // Data after the code ends the routine even if more code follows before the next entry:
        // with 10 bytes of instructions, a table and 5 bytes more, the size is 10.
        if (lines[l].kind == LineKind::Data || lines[l].kind == LineKind::Org) {
          break;
        }
        size += lines[l].size;
      }
      m.symbols[entries[e]].size = size;
    }
    // A text the export writes over several rows is one: its rows follow each other.
    for (uint32_t l = 0; l < lines.size(); ++l) {
      // Only a row whose predecessor holds no text starts an entry, so two texts written on
      // adjoining rows count as one.
      if (lines[l].text && (l == 0 || !lines[l - 1].text)) {
        m.texts.push_back(Place{f, l});
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The pages.

const char *const kStyle =
    R"(body{margin:0;font:14px/1.35 sans-serif;color:#1c1c1c;background:#fcfcfa}
header{position:sticky;top:0;z-index:2;background:#24324a;color:#fff;padding:6px 12px;display:flex;flex-wrap:wrap;gap:6px 16px;align-items:center}
header a{color:#fff}
header form{display:flex;gap:8px;margin-left:auto}
header input{font:13px monospace;padding:3px 6px;width:15em;border:0;border-radius:3px}
#found{flex-basis:100%;font:13px monospace}
#found:empty{display:none}
#found a{color:#cfe0ff;margin-right:14px}
main{padding:8px 14px}
h1{font-size:20px;margin:6px 0}
h2{font-size:16px;margin:22px 0 6px;border-bottom:1px solid #ccc}
h3{font:bold 14px monospace;margin:14px 0 2px}
pre{font:13px/1.3 monospace;margin:0;tab-size:8}
pre i{font-style:normal;color:#9a9a9a;user-select:none}
pre b{font-weight:normal;color:#7a1f9a}
pre em{font-style:normal;color:#5f7f3f}
pre .s{color:#a3501a}
pre .x{white-space:normal;color:#707070;font-size:12px;margin-left:2em}
a{color:#1f4fb0;text-decoration:none}
a:hover{text-decoration:underline}
:target,.here{background:#fff1a8}
table{border-collapse:collapse;font:13px monospace}
td,th{padding:1px 12px 1px 0;text-align:left;vertical-align:top}
td.n{text-align:right}
.note{color:#555;max-width:60em}
svg{max-width:100%;height:auto}
)";

// The page script. For a physical address it takes the page from the bits above 13 and the last
// stretch that starts at or before the offset: $61a0 is page 3, offset $1a0, and with a stretch
// from offset 0 at $c000 it leads to c1a0. A search puts exact matches before those at the start
// and those inside a name, stops collecting at 400 and shows 60. It needs the element ids that
// pageHead writes and the index layout of renderIndexScript.
const char *const kScript =
    R"(// The search and go-to boxes over names.js; pages opened from disk cannot fetch, so the index
// comes as a script of its own.
(function () {
  'use strict';
  var data = window.TARVOLEX_INDEX || { names: [], banks: [] };
  function hex(n, w) { var s = n.toString(16); while (s.length < w) s = '0' + s; return s; }
  function number(t) {
    t = t.replace(/^(\$|0x)/i, '');
    return /^[0-9a-f]+$/i.test(t) ? parseInt(t, 16) : -1;
  }
  // "03:c1a0" is bank $03 at $c1a0; a number alone is a physical address.
  function locate(q) {
    var parts = q.trim().split(':'), i, b;
    if (parts.length === 2) {
      var bank = number(parts[0]), logical = number(parts[1]);
      if (bank < 0 || logical < 0 || logical > 0xffff) return null;
      for (i = 0; i < data.banks.length; i++) {
        b = data.banks[i];
        if (b[0] === bank) return { href: b[2] + '#' + hex(logical, 4), text: hex(bank, 2) + ':' + hex(logical, 4) };
      }
      return null;
    }
    var physical = number(parts[0]);
    if (parts.length !== 1 || physical < 0) return null;
    for (i = 0; i < data.banks.length; i++) {
      b = data.banks[i];
      if (b[1] !== physical >> 13) continue;
      var offset = physical & 0x1fff, at = null;
      for (var s = 0; s < b[3].length; s++) if (b[3][s][0] <= offset) at = b[3][s];
      if (!at) return null;
      var l = (at[1] + offset - at[0]) & 0xffff;
      return { href: b[2] + '#' + hex(l, 4), text: hex(b[0], 2) + ':' + hex(l, 4) };
    }
    return null;
  }
  function search(q) {
    q = q.trim().toLowerCase();
    if (!q) return [];
    var exact = [], start = [], inside = [];
    for (var i = 0; i < data.names.length && exact.length + start.length + inside.length < 400; i++) {
      var n = data.names[i][0].toLowerCase(), at = n.indexOf(q);
      if (at < 0) continue;
      (n === q ? exact : at === 0 ? start : inside).push(data.names[i]);
    }
    return exact.concat(start, inside).slice(0, 60);
  }
  function show(found, items, query) {
    found.textContent = '';
    if (!query.trim()) return;
    items.forEach(function (item) {
      var a = document.createElement('a');
      a.href = item[1];
      a.textContent = item[0] + ' ' + item[2];
      found.appendChild(a);
    });
    if (!items.length) found.textContent = 'nothing found';
  }
  function fragment() {
    try { return decodeURIComponent(location.hash.slice(1)); } catch (e) { return ''; }
  }
  // An address inside a line, or at no line start: the line it lies in.
  function nearest() {
    var id = fragment();
    if (!/^[0-9a-f]{4}$/.test(id) || document.getElementById(id)) return;
    var want = parseInt(id, 16), best = null, bestAt = -1;
    var anchors = document.querySelectorAll('pre i[id]');
    for (var i = 0; i < anchors.length; i++) {
      var at = parseInt(anchors[i].id, 16);
      if (at <= want && at > bestAt) { best = anchors[i]; bestAt = at; }
    }
    if (!best) return;
    var was = document.querySelector('pre i.here');
    if (was) was.classList.remove('here');
    best.classList.add('here');
    best.scrollIntoView();
  }
  document.addEventListener('DOMContentLoaded', function () {
    var q = document.getElementById('q'), go = document.getElementById('go');
    var found = document.getElementById('found');
    if (!q || !go || !found) return;
    q.addEventListener('input', function () { show(found, search(q.value), q.value); });
    document.getElementById('find').addEventListener('submit', function (e) {
      e.preventDefault();
      var hit = document.activeElement === go ? locate(go.value) : search(q.value)[0];
      if (hit) location.href = hit.href || hit[1];
      else found.textContent = 'nothing found';
    });
    // "#search=NAME" and "#goto=ADDRESS" fill the boxes, as if typed.
    var hash = fragment(), m;
    if ((m = /^search=(.*)$/.exec(hash))) { q.value = m[1]; show(found, search(m[1]), m[1]); }
    else if ((m = /^goto=(.*)$/.exec(hash))) {
      go.value = m[1];
      var hit = locate(m[1]);
      show(found, hit ? [[hit.text, hit.href, '']] : [], m[1]);
    }
    nearest();
    window.addEventListener('hashchange', nearest);
  });
})();
)";

// Leaves the main element open for the caller's content, and pageEnd closes it. The generator mark
// goes before the title, so a long title cannot push it out of the stretch that holdsPages reads.
// names.js must be loaded before pages.js, because that script takes the index from the window as
// it starts.
void pageHead(std::string &out, const Model &m, const std::string &title) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += kPagesGenerator;
  out += "\n<title>";
  putEscaped(out, title);
  out += "</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n"
         "<script src=\"names.js\"></script>\n<script src=\"pages.js\"></script>\n</head>\n"
         "<body>\n<header><a href=\"index.html\">";
  putEscaped(out, m.input->imageName);
  out += "</a><span>";
  putEscaped(out, title);
  out += "</span><form id=\"find\"><input id=\"q\" placeholder=\"search a name\" "
         "aria-label=\"search a name\" autocomplete=\"off\"><input id=\"go\" "
         "placeholder=\"go to 03:c1a0 or physical\" aria-label=\"go to an address\" "
         "autocomplete=\"off\"><input type=\"submit\" hidden></form><div id=\"found\"></div>"
         "</header>\n<main>\n";
}

void pageEnd(std::string &out) { out += "</main>\n</body>\n</html>\n"; }

// One source line: its address (an anchor on the first line of each address), then its text
// with every defined name a link, and after a definition the lines that use it.
void renderLine(std::string &out, const Model &m, uint32_t f, uint32_t l,
                std::vector<Token> &tokens, size_t &useIndex) {
  const SourceLine &line = m.parsed[f].lines[l];
  const std::string_view text = m.lineText(Place{f, l});
  const bool bank = m.bankFile(f);
  const uint32_t defined = m.definedAt[f][l];
  // Three cases share this column: an address with an id on its first line only, a line number
  // with an id, and blanks. In a bank, a line without an address gets an id only if a symbol is
  // defined there, as that is what links go to. Four digits or padding keep the source text
  // aligned.
  if (bank && line.anchorLine != kNone) {
    const std::string address = hex(line.logical, 4);
    if (line.anchorLine == l) {
      out += "<i id=\"";
      out += anchorName(line.logical, line.repeat);
      out += "\">";
    } else {
      out += "<i>";
    }
    out += address;
    out += " </i>";
  } else if (!bank || defined != kNone) {
    const std::string number = std::to_string(l + 1);
    out += "<i id=\"L";
    out += number;
    out += "\">";
    out.append(number.size() < 4 ? 4 - number.size() : 0, ' ');
    out += number;
    out += " </i>";
  } else {
    out += "     ";
  }
  tokenizeLine(text, tokens);
  const std::vector<OperandUse> &uses = m.parsed[f].uses;
  for (const Token &t : tokens) {
    const std::string_view w = text.substr(t.begin, t.length);
    switch (t.kind) {
    case TokenKind::Definition:
      out += "<b>";
      putEscaped(out, w);
      out += "</b>";
      break;
    case TokenKind::Comment:
      out += "<em>";
      putEscaped(out, w);
      out += "</em>";
      break;
    case TokenKind::String:
      out += "<span class=\"s\">";
      putEscaped(out, w);
      out += "</span>";
      break;
    case TokenKind::Name:
    case TokenKind::Number: {
      // The use recorded for this token, if any: uses come in the order of their tokens.
      while (useIndex < uses.size() &&
             (uses[useIndex].line < l ||
              (uses[useIndex].line == l && uses[useIndex].column < t.begin))) {
        ++useIndex;
      }
      uint32_t target = kNone;
      std::string link;
      if (useIndex < uses.size() && uses[useIndex].line == l && uses[useIndex].column == t.begin) {
        const OperandUse &u = uses[useIndex];
        target = m.resolved[f][useIndex];
        // A number links to the RAM page only if the instruction reaches memory with it; an
        // immediate of the same value stays plain text.
        const uint32_t address =
            u.name.empty() && u.access != Access::None ? ramAddress(u.value, u.zeroPage) : kNone;
        if (address != kNone) {
          cat(link, {"ram.html#a", hex(address, 4)});
        }
      }
      // A resolved name takes its symbol's link. An address was computed only for operands without
      // a name, so the two do not compete.
      if (target != kNone) {
        link = m.symbolHref(f, target);
      }
      if (!link.empty()) {
        out += "<a href=\"";
        out += link;
        out += "\">";
        putEscaped(out, w);
        out += "</a>";
      } else {
        putEscaped(out, w);
      }
      break;
    }
    default:
      putEscaped(out, w);
    }
  }
  // The list stands at the first definition only, because a repeated one has no symbol in
  // definedAt. Names that nothing uses get no note.
  if (defined != kNone) {
    const uint32_t begin = m.usesStart[defined];
    const uint32_t end = m.usesStart[defined + 1];
    if (begin != end) {
      out += "<span class=\"x\">&larr; referenced from";
      for (uint32_t u = begin; u < end; ++u) {
        const Use &use = m.usesOf[u];
        out += u == begin ? " <a href=\"" : ", <a href=\"";
        out += m.href(f, use.where);
        out += "\">";
        out += m.placeText(use.where);
        out += "</a> ";
        putEscaped(out, use.mnemonic);
      }
      out += "</span>";
    }
  }
  out += '\n';
}

void renderSourcePage(std::string &out, const Model &m, uint32_t f) {
  const SourceFile &file = m.file(f);
  std::string title = file.name;
  if (file.bank >= 0) {
    title.clear();
    cat(title, {"bank $", hex(static_cast<uint32_t>(file.bank), 2), " (", file.name, ")"});
  }
  out.clear();
  pageHead(out, m, title);
  if (file.bank >= 0) {
    // The neighbours, for reading on.
    out += "<p>";
    for (const int step : {-1, 1}) {
      // Files that are no banks have a negative bank number, so the step down from bank 0 must not
      // be looked up: -1 could match one of them. If a neighbouring bank is not among the files,
      // its link is left out.
      const int32_t other = file.bank + step;
      for (uint32_t g = 0; g < m.input->files.size() && other >= 0; ++g) {
        if (m.file(g).bank == other) {
          cat(out,
              {"<a href=\"", pageOf(m.file(g).name), "\">", step < 0 ? "&larr; bank $" : "bank $",
               hex(static_cast<uint32_t>(other), 2), step < 0 ? "</a> " : " &rarr;</a>"});
        }
      }
    }
    out += "</p>\n";
  }
  out += "<pre>\n";
  std::vector<Token> tokens;
  // Must live outside the loop, since renderLine goes on from where the previous line stopped.
  size_t useIndex = 0;
  for (uint32_t l = 0; l < m.parsed[f].lines.size(); ++l) {
    renderLine(out, m, f, l, tokens, useIndex);
  }
  out += "</pre>\n";
  pageEnd(out);
}

void renderRamPage(std::string &out, const Model &m) {
  out.clear();
  pageHead(out, m, "RAM and hardware");
  out += "<h1>RAM and hardware</h1>\n<p class=\"note\">Every instruction that reads or writes an "
         "address of $0000-$1FFF (hardware, bank $FF) or $2000-$3FFF (RAM, bank $F8), as nearly "
         "every program maps them, by name or by number; zero-page operands (&lt;$xx) are "
         "RAM $20xx.</p>\n<p>";
  for (const auto &[address, entry] : m.ram) {
    cat(out, {"<a href=\"#a", hex(address, 4), "\">$", hex(address, 4), "</a> "});
  }
  out += "</p>\n";
  for (const auto &[address, entry] : m.ram) {
    cat(out, {"<h3 id=\"a", hex(address, 4), "\">$", hex(address, 4)});
    for (const uint32_t s : entry.names) {
      // All links on this page pass kNone as the sender, because the page belongs to no source
      // file and each link needs its file name.
      cat(out, {" <a href=\"", m.href(kNone, m.symbols[s].where), "\">"});
      putEscaped(out, m.symbols[s].definition->name);
      out += "</a>";
    }
    out += address < 0x2000 ? " <small>hardware</small>" : " <small>RAM</small>";
    out += "</h3>\n<pre>";
    for (const RamEntry::Line &line : entry.lines) {
      cat(out, {"<a href=\"", m.href(kNone, line.where), "\">", m.placeText(line.where), "</a> ",
                accessText(line.access), " "});
      std::string_view text = m.lineText(line.where);
      // Indentation is dropped, so the instructions line up behind the access column.
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
      }
      putEscaped(out, text);
      out += '\n';
    }
    // Happens for an equate that was given its address from its value alone.
    if (entry.lines.empty()) {
      out += "no instruction reads or writes it\n";
    }
    out += "</pre>\n";
  }
  if (m.ram.empty()) {
    out += "<p>No instruction reads or writes these addresses.</p>\n";
  }
  pageEnd(out);
}

void renderIndex(std::string &out, const Model &m) {
  const PagesInput &input = *m.input;
  out.clear();
  pageHead(out, m, "index");
  out += "<h1>";
  putEscaped(out, input.imageName);
  out += "</h1>\n";

  // The picture: one row per bank, each a link to its page.
  SvgMap picture;
  picture.embedded = true;
  picture.title = input.imageName;
  picture.bytes = input.bytes;
  // Files without a bank get no row, so a row is not the file index. Routines come from bank files
  // only, so their lookup below always finds a row.
  std::vector<uint32_t> rowOf(input.files.size(), kNone);
  for (uint32_t f = 0; f < input.files.size(); ++f) {
    const SourceFile &file = input.files[f];
    if (file.bank < 0) {
      continue;
    }
    SvgBank bank;
    bank.bank = static_cast<uint32_t>(file.bank);
    for (const auto &stretch : m.parsed[f].stretches) {
      // One bit for each 8 KiB window the bank is assembled for: a stretch at $c000 sets bit 6,
      // and one at $e000 sets bit 7. A bank with several stretches can have several bits.
      bank.windows = static_cast<uint8_t>(bank.windows | (1u << (stretch.second >> 13)));
    }
    bank.link = pageOf(file.name);
    rowOf[f] = static_cast<uint32_t>(picture.banks.size());
    picture.banks.push_back(bank);
  }
  for (const uint32_t s : m.routines) {
    const Place p = m.symbols[s].where;
    // The position counts rows of the picture and not bank numbers: offset $1a0 in the fourth row
    // is 3 * $2000 + $1a0 = $61a0.
    picture.routines.push_back(
        SvgRoutine{rowOf[p.file] * kBankBytes + m.parsed[p.file].lines[p.line].offset,
                   std::string(m.symbols[s].definition->name)});
  }
  out += "<h2>Map</h2>\n<p class=\"note\">Click a bank to read it.</p>\n";
  out += renderSvgMap(picture);
  out += "<p id=\"files\">Pages: ";
  for (const SourceFile &file : input.files) {
    cat(out, {"<a href=\"", pageOf(file.name), "\">", file.name, "</a> "});
  }
  out += "<a href=\"ram.html\">RAM and hardware</a></p>\n";

  out += "<h2 id=\"routines\">Routines</h2>\n<p class=\"note\">A routine is a label of an "
         "instruction that is an entry: a JSR or BSR calls it, a table or another instruction "
         "names it, or no line names it (it is entered from outside: the vectors, the label "
         "file); a label that only branches and jumps name is a place inside a routine. Its "
         "bytes run from its entry to the next routine's entry in its bank or to the end of its "
         "code (the first data line or .org), whichever comes first: where entries share a body "
         "(one runs on into the next), each counts up to the next, and together they count the "
         "body once. Callers are the JSR and BSR lines that name it; uses are all lines that "
         "name it.</p>\n";
  if (m.routines.empty()) {
    out += "<p>No routines.</p>\n";
  } else {
    out += "<table>\n<tr><th>name</th><th>address</th><th>bytes</th><th>callers</th>"
           "<th>uses</th></tr>\n";
    for (const uint32_t s : m.routines) {
      const Symbol &sym = m.symbols[s];
      cat(out, {"<tr><td><a href=\"", m.href(kNone, sym.where), "\">"});
      putEscaped(out, sym.definition->name);
      cat(out, {"</a></td><td>", m.placeText(sym.where), "</td><td class=\"n\">",
                std::to_string(sym.size), "</td><td class=\"n\">", std::to_string(sym.callers),
                "</td><td class=\"n\">", std::to_string(m.usesStart[s + 1] - m.usesStart[s]),
                "</td></tr>\n"});
    }
    out += "</table>\n";
  }

  out += "<h2 id=\"texts\">Texts</h2>\n";
  if (m.texts.empty()) {
    out += "<p>No data line holds a string.</p>\n";
  } else {
    out += "<table>\n<tr><th>address</th><th>text</th></tr>\n";
    for (const Place p : m.texts) {
      cat(out, {"<tr><td><a href=\"", m.href(kNone, p), "\">", m.placeText(p), "</a></td><td>"});
      // Its rows' operands one after the other, cut at 120 characters.
      std::string shown;
      const std::vector<SourceLine> &lines = m.parsed[p.file].lines;
      // Collecting stops as soon as 120 characters are reached, so a long text does not have all
      // its rows joined only to be cut.
      for (uint32_t l = p.line; l < lines.size() && lines[l].text && shown.size() < 120; ++l) {
        const std::string_view text = m.lineText(Place{p.file, l});
        // Starting at the first quote drops the label and the directive; a row without any quote
        // is shown whole.
        const size_t quote = text.find_first_of("\"'");
        shown += shown.empty() ? "" : " ";
        shown += quote == std::string_view::npos ? text : text.substr(quote);
      }
      // A text of exactly 120 characters stays whole; a longer one keeps 117 and gets three dots,
      // which makes 120 again.
      if (shown.size() > 120) {
        shown.resize(117);
        shown += "...";
      }
      putEscaped(out, shown);
      out += "</td></tr>\n";
    }
    out += "</table>\n";
  }

  out += "<h2 id=\"names\">Names</h2>\n<p class=\"note\">Every name but the generated "
         "l<i>XXXX</i>_<i>NN</i> of branch and jump targets, which the search box finds.</p>\n"
         "<table>\n<tr><th>name</th><th>is</th><th>where</th><th>uses</th></tr>\n";
  for (uint32_t s = 0; s < m.symbols.size(); ++s) {
    const Symbol &sym = m.symbols[s];
    // Left out of this table only. renderIndexScript writes every symbol, which is why the search
    // box still finds these.
    if (generatedName(sym.definition->name)) {
      continue;
    }
    // The first match wins, so the order matters: a routine is also code, and a name with a RAM
    // address is also an equate, and each is listed under the more telling word.
    const char *kind = sym.routine ? "routine"
                       : sym.ram != kNone
                           ? (sym.ram < 0x2000 ? "hardware" : "RAM")
                           : (sym.definition->equate ? "equate" : (sym.code ? "code" : "data"));
    cat(out, {"<tr><td><a href=\"", m.symbolHref(kNone, s), "\">"});
    putEscaped(out, sym.definition->name);
    out += "</a></td><td>";
    out += kind;
    cat(out, {"</td><td><a href=\"", m.href(kNone, sym.where), "\">", m.placeText(sym.where),
              "</a></td><td class=\"n\">", std::to_string(m.usesStart[s + 1] - m.usesStart[s]),
              "</td></tr>\n"});
  }
  out += "</table>\n";

  pageEnd(out);
}

void putJsString(std::string &out, std::string_view text) {
  out += '"';
  // Quotes and backslashes would end or alter the literal, and a line break inside it would be a
  // syntax error that loses the whole index, so control characters become blanks. The less-than
  // sign is written as an escape, which the browser reads back as the same character.
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
}

void renderIndexScript(std::string &out, const Model &m) {
  out = "// Names and banks of ";
  // The name stands in a line comment, where a line break would let its rest be read as script.
  for (const char c : m.input->imageName) {
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  out += " for the search and go-to boxes.\nwindow.TARVOLEX_INDEX = {\nnames: [\n";
  // Each entry is the name, its link and its place as text, in the order in which the script's
  // search and show read them. The trailing commas are allowed in array literals.
  for (uint32_t s = 0; s < m.symbols.size(); ++s) {
    out += '[';
    putJsString(out, m.symbols[s].definition->name);
    out += ',';
    putJsString(out, m.symbolHref(kNone, s));
    out += ',';
    putJsString(out, m.placeText(m.symbols[s].where));
    out += "],\n";
  }
  out += "],\nbanks: [\n";
  for (uint32_t f = 0; f < m.input->files.size(); ++f) {
    const SourceFile &file = m.file(f);
    if (file.bank < 0) {
      continue;
    }
    const auto b = static_cast<uint32_t>(file.bank);
    // A bank that no page of the console shows has no physical address: -1.
    const uint32_t page = b < m.input->bankPages.size() ? m.input->bankPages[b] : kNone;
    // An entry is the bank number, its physical page, its page file and its stretches. The script
    // compares the page with an address shifted right by 13, which is never negative, so -1
    // matches nothing.
    cat(out, {"[", std::to_string(file.bank), ",",
              page == kNone ? std::string("-1") : std::to_string(page), ","});
    putJsString(out, pageOf(file.name));
    out += ",[";
    // The pairs of offset and logical address must stay in rising offset order, since the script
    // keeps the last one that starts at or before the offset it looks for.
    for (const auto &[offset, logical] : m.parsed[f].stretches) {
      cat(out, {"[", std::to_string(offset), ",", std::to_string(logical), "],"});
    }
    out += "]],\n";
  }
  out += "]\n};\n";
}

} // namespace

std::vector<PageFile> renderPages(const PagesInput &input, PagesFigures *figures) {
  Model m;
  buildModel(input, m);
  figures->routines = m.routines.size();
  figures->names = m.symbols.size();
  figures->ramAddresses = m.ram.size();
  figures->texts = m.texts.size();
  const auto files = static_cast<uint32_t>(input.files.size());
  // One page for each source file, then five fixed ones. The numbers of the parallel tasks below
  // are indices into this list, so its order and their conditions belong together.
  std::vector<PageFile> pages(files + 5);
  for (uint32_t f = 0; f < files; ++f) {
    pages[f].name = pageOf(input.files[f].name);
  }
  pages[files].name = "index.html";
  pages[files + 1].name = "ram.html";
  pages[files + 2].name = "names.js";
  pages[files + 3].name = "pages.js";
  pages[files + 4].name = "style.css";
  // Runs only once the model is complete. Each task reads the shared model and writes the content
  // of its own page. The last two pages are constant texts and are filled in afterwards.
  runInParallel(files + 3, [&](unsigned p) {
    if (p < files) {
      renderSourcePage(pages[p].content, m, p);
    } else if (p == files) {
      renderIndex(pages[p].content, m);
    } else if (p == files + 1) {
      renderRamPage(pages[p].content, m);
    } else {
      renderIndexScript(pages[p].content, m);
    }
  });
  pages[files + 3].content = kScript;
  pages[files + 4].content = kStyle;
  return pages;
}

// ---------------------------------------------------------------------------------------------
// The folder.

namespace {

// Decides whether a folder may be replaced: it must be empty, or its index.html must carry the
// generator mark. If the folder cannot be listed, it does not count as empty and the index
// decides.
bool holdsPages(const std::string &dir, bool *empty) {
  std::error_code error;
  *empty = std::filesystem::is_empty(dir, error) && !error;
  if (*empty) {
    return true;
  }
  File index(std::fopen((dir + "/index.html").c_str(), "rb"));
  if (!index) {
    return false;
  }
  char head[512] = {};
  // One read of at most 511 bytes is enough, as pageHead puts the mark near the top. A shorter
  // file is searched as far as it goes.
  const size_t n = std::fread(head, 1, sizeof head - 1, index.get());
  return std::string_view(head, n).find(kPagesGenerator) != std::string_view::npos;
}

} // namespace

bool writePagesFolder(const std::string &dir, const std::vector<PageFile> &pages) {
  std::string path = dir;
  // Trailing slashes would leave an empty last part when the path is split below; "out/pages/"
  // becomes "out/pages". A lone "/" is kept.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  struct stat info {};
  bool exists = false;
  if (stat(path.c_str(), &info) == 0) {
    exists = true;
    if (!S_ISDIR(info.st_mode)) {
      TARVOLEX_ERROR("Unable to use the pages folder %s : %s", dir.c_str(), std::strerror(ENOTDIR));
      return false;
    }
    bool empty = false;
    // The whole folder is replaced later, so one with other contents is refused here, before
    // anything has been created.
    if (!holdsPages(path, &empty)) {
      TARVOLEX_ERROR("Unable to use the pages folder %s : it holds files that are no pages of "
                     "tarvolex-export --html",
                     dir.c_str());
      return false;
    }
  } else if (errno != ENOENT) {
    TARVOLEX_ERROR("Unable to create the pages folder %s : %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  // "pages" has the parent ".", "/pages" has "/", and "out/pages" has "out". The staging folder
  // goes into this parent because rename works only within one file system. A parent that does not
  // exist is not created: mkdtemp fails and the error is reported.
  const size_t slash = path.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // These names cannot be moved or replaced by rename; an empty folder name also ends here.
  if (base.empty() || base == "." || base == "..") {
    TARVOLEX_ERROR("Unable to use the pages folder %s : %s", dir.c_str(), std::strerror(EINVAL));
    return false;
  }
  // Written whole beside its place, then swapped in.
  std::string staging = parent + "/." + base + ".tarvolex-html-XXXXXX";
  if (mkdtemp(staging.data()) == nullptr) {
    TARVOLEX_ERROR("Unable to create the pages folder %s : %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  // Removes whatever folder its path names on each way out of the function. After a failure that
  // is the unfinished new folder, after a successful swap the old pages, and once the path is
  // cleared it is nothing.
  struct Staging {
    std::string path;
    ~Staging() {
      if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
  } guard{staging};
  // One slot for each page, so the tasks can record failures without a lock; zero means the page
  // was written. The vector of flags holds char and not bool, because neighbouring bits of a
  // packed bool vector must not be written from several threads.
  std::vector<int> errors(pages.size(), 0);
  std::vector<char> opening(pages.size(), 0);
  runInParallel(static_cast<unsigned>(pages.size()), [&](unsigned p) {
    const std::string file = staging + "/" + pages[p].name;
    // The x mode refuses a file that is already there, so two pages with the same name end in an
    // error and not in one overwriting the other.
    File out(std::fopen(file.c_str(), "wbx"));
    if (!out) {
      // A failed open that left errno at zero must not look like success, so it is recorded as a
      // general input/output error.
      errors[p] = errno != 0 ? errno : EIO;
      opening[p] = 1;
      return;
    }
    std::fwrite(pages[p].content.data(), 1, pages[p].content.size(), out.get());
    errors[p] = closeOutputFile(out);
  });
  // Errors are reported after all tasks have ended and in page order, so one message appears, and
  // the same one whichever task failed first.
  for (size_t p = 0; p < pages.size(); ++p) {
    if (errors[p] != 0) {
      const std::string file = staging + "/" + pages[p].name;
      if (opening[p] != 0) {
        TARVOLEX_ERROR("Can't open %s : %s", file.c_str(), std::strerror(errors[p]));
      } else {
        TARVOLEX_ERROR("Failed to write %s : %s", file.c_str(), std::strerror(errors[p]));
      }
      return false;
    }
  }
  // The permissions mkdir would give the folder; mkdtemp gives them to the owner alone.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put straight back. It belongs to the whole
  // process, which is why this stands after the parallel writing and not inside it.
  umask(mask);
  chmod(staging.c_str(), 0777 & ~mask);
  if (!exists) {
    if (std::rename(staging.c_str(), path.c_str()) != 0) {
      TARVOLEX_ERROR("Failed to move %s to %s : %s", staging.c_str(), dir.c_str(),
                     std::strerror(errno));
      return false;
    }
    // The folder now has its final name, so there is nothing left to clean up.
    guard.path.clear();
    return true;
  }
  // The old pages change places with the new ones at once, and go with the staging folder.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system that cannot exchange: the old folder aside, the new one in its place.
    std::string aside = parent + "/." + base + ".tarvolex-html-old-XXXXXX";
    if (mkdtemp(aside.data()) == nullptr || std::rename(path.c_str(), aside.c_str()) != 0) {
      TARVOLEX_ERROR("Failed to move %s to %s : %s", staging.c_str(), dir.c_str(),
                     std::strerror(errno));
      return false;
    }
    // Between moving the old folder aside and this call nothing stands at the target path. If the
    // move fails, the old folder is put back under its name.
    if (std::rename(staging.c_str(), path.c_str()) != 0) {
      // Saved at once, because the rename that puts the old folder back can overwrite errno before
      // the message is built.
      const int error = errno;
      std::rename(aside.c_str(), path.c_str());
      TARVOLEX_ERROR("Failed to move %s to %s : %s", staging.c_str(), dir.c_str(),
                     std::strerror(error));
      return false;
    }
    // The staging name no longer exists; what remains to be removed is the old folder under its
    // side name. After a direct exchange the guard needs no change, as the old pages then stand
    // under the staging name.
    guard.path = aside;
  }
  return true;
}

} // namespace tarvolex
