#include "imports.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "cdl.h"
#include "filler.h"
#include "instruction.h"
#include "opcodes.h"
#include "romoffset.h"
#include "svgmap.h"
#include "symbols.h"

namespace tarvolex {

namespace {

constexpr uint32_t kBankBytes = 0x2000;
constexpr size_t kTrialLimit = 4096; // untyped labels tried as code: each traces a copy of the map

std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string plural(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void mergeTrace(TraceResult &into, TraceResult &&more, const std::unordered_set<int32_t> *keep) {
  std::unordered_set<int32_t> routines;
  for (const Routine &r : into.routines) {
    routines.insert(r.physical);
  }
  for (Routine &r : more.routines) {
    if (r.origin == RoutineOrigin::Entry && keep != nullptr && keep->count(r.physical) == 0) {
      continue;
    }
    if (routines.insert(r.physical).second) {
      into.routines.push_back(std::move(r));
    }
  }
  std::unordered_set<uint16_t> unknown;
  for (const UnknownCall &c : into.unknownCalls) {
    unknown.insert(c.logical);
  }
  for (UnknownCall &c : more.unknownCalls) {
    if (unknown.insert(c.logical).second) {
      into.unknownCalls.push_back(std::move(c));
    }
  }
  std::unordered_set<std::string> warnings(into.warnings.begin(), into.warnings.end());
  uint64_t dropped = 0;
  uint64_t logged = 0;
  for (std::string &w : more.warnings) {
    if (warnings.insert(w).second) {
      (w.starts_with("dropped") ? dropped : logged) += 1;
      into.warnings.push_back(std::move(w));
    }
  }
  for (PathStop &s : more.stops) {
    into.stops.push_back(std::move(s)); // the report lists each place once
  }
  for (const auto &o : more.otherWindows) {
    if (std::find(into.otherWindows.begin(), into.otherWindows.end(), o) ==
        into.otherWindows.end()) {
      into.otherWindows.push_back(o);
    }
  }
  // The warnings of both traces are counted once each.
  TraceStats counts = more.stats;
  counts.segmentsDropped = dropped;
  counts.loggedDataEnds = logged;
  into.stats += counts;
}

// Whether a symbol's physical address is one of the ROM's (then mirrors fold onto it): the
// emulator's other memories lie where a small image's mirrors show too.
bool inRom(const SymbolFile &file, const ImportedSymbol &s) {
  return file.format != SymbolFormat::kMesenLabels || s.romOffset >= 0;
}

struct FileFigures {
  std::string path;
  SymbolFile file;
  uint32_t entries = 0;     ///< code symbols taken as entry points
  uint32_t named = 0;       ///< names written to the labels file
  uint32_t sameAddress = 0; ///< names at an address an earlier name has
  uint32_t sameName = 0;    ///< names given to another address before
  uint32_t noLogical = 0;   ///< names of memories whose window nothing says
  uint32_t callTargets = 0; ///< untyped labels taken as entry points: a call lands on them
  uint32_t codeFound = 0;   ///< untyped labels taken as entry points: their bytes hold up as code
};

} // namespace

struct Imports::State {
  ImportOptions options;
  const MemoryMap *map = nullptr;
  std::vector<FileFigures> files;
  bool haveLog = false;
  CodeDataLog log;
  std::vector<int32_t> logOwn; ///< per ROM offset, the own address that shows it, or -1
  uint64_t loggedCode = 0;
  uint64_t loggedData = 0;
  uint64_t loggedUndecoded = 0; ///< logged code bytes that no whole instruction covers
  std::vector<int32_t> runStarts;
  std::unordered_set<int32_t> subroutines;
  uint64_t labelledByLog = 0;
  std::vector<bool> ownLogged; ///< by own address: logged as code (for the summary, the picture)
};

Imports::Imports(ImportOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

Imports::~Imports() = default;

int Imports::load(const MemoryMap &map, uint64_t romBytes, ByteMap &bytes, TraceInput &input) {
  State &st = *state_;
  st.map = &map;
  for (const std::string &path : st.options.symbolFiles) {
    FileFigures figures;
    figures.path = path;
    if (readSymbolFile(path.c_str(), &figures.file) == 0) {
      return 0;
    }
    placeRomOffsets(&figures.file, map);
    // Banks past $ff (a Street Fighter II mapper build's) lie beyond the 1 MiB tarvolex maps.
    std::erase_if(figures.file.symbols, [&figures](const ImportedSymbol &s) {
      const bool beyond = s.physical >= int32_t{kPageCount} << 13;
      figures.file.beyondImage += beyond ? 1 : 0;
      return beyond;
    });
    for (const ImportedSymbol &s : figures.file.symbols) {
      if (!s.code || s.logical < 0 || s.physical < 0 || !inRom(figures.file, s) ||
          bytes.canonical(static_cast<uint32_t>(s.physical)) < 0) {
        continue;
      }
      Registers regs = resetRegisters();
      regs.mpr[static_cast<size_t>(s.logical >> 13)] = static_cast<int16_t>(s.physical >> 13);
      input.entries.push_back(EntryPoint{std::string(), static_cast<uint16_t>(s.logical), regs});
      ++figures.entries;
    }
    st.files.push_back(std::move(figures));
  }

  st.ownLogged.assign(bytes.ownPages().empty() ? 0 : kPageCount * size_t{kBankBytes}, false);
  if (st.options.codeDataLog.empty()) {
    return 1;
  }
  const Memory &rom = map.memory[MEMORY_ROM];
  const std::span<const uint8_t> romSpan(const_cast<Memory &>(rom).bytes(),
                                         static_cast<size_t>(romBytes));
  if (readCodeDataLog(st.options.codeDataLog.c_str(), romSpan, st.options.force, &st.log) == 0) {
    return 0;
  }
  st.haveLog = true;
  const std::vector<uint8_t> &flags = st.log.flags;
  st.logOwn.assign(flags.size(), -1);
  for (size_t page = 0; page < flags.size(); page += kBankBytes) {
    // The bytes of a page of the ROM lie together: one look-up per page.
    const int32_t physical = physicalOfRomOffset(map, page);
    const int32_t own = physical < 0 ? -1 : bytes.canonical(static_cast<uint32_t>(physical));
    for (size_t i = page; i < std::min(flags.size(), page + kBankBytes); ++i) {
      st.logOwn[i] = own < 0 ? -1 : own + static_cast<int32_t>(i - page);
    }
  }
  for (size_t offset = 0; offset < flags.size(); ++offset) {
    const int32_t own = st.logOwn[offset];
    if (own < 0) {
      continue;
    }
    const uint8_t f = flags[offset];
    if ((f & kLoggedCode) != 0) {
      ++st.loggedCode;
      st.ownLogged[static_cast<size_t>(own)] = true;
    } else if ((f & kLoggedData) != 0) {
      ++st.loggedData;
      bytes.mark(own, ByteKind::Data, ByteSource::CodeDataLog);
    }
    if ((f & kLoggedSubroutine) != 0 && (f & kLoggedCode) != 0) {
      st.subroutines.insert(own);
    }
  }
  // Runs of logged code, each within one bank: decoded from their first byte on.
  size_t offset = 0;
  while (offset < flags.size()) {
    if ((flags[offset] & kLoggedCode) == 0 || st.logOwn[offset] < 0) {
      ++offset;
      continue;
    }
    size_t end = offset + 1;
    while (end < flags.size() && (flags[end] & kLoggedCode) != 0 && st.logOwn[end] >= 0 &&
           end % kBankBytes != 0) {
      ++end;
    }
    st.runStarts.push_back(st.logOwn[offset]);
    size_t at = offset;
    while (at < end) {
      const int32_t own = st.logOwn[at];
      const Opcode &row = pce_opcode[readByte(&map, static_cast<uint32_t>(own))];
      if (at + row.size > end) {
        st.loggedUndecoded += end - at;
        break;
      }
      if (row.type != kModeUndefined) {
        bytes.mark(own, ByteKind::CodeStart, ByteSource::CodeDataLog);
        for (uint8_t i = 1; i < row.size; ++i) {
          bytes.mark(own + i, ByteKind::Operand, ByteSource::CodeDataLog);
        }
      }
      at += row.size;
    }
    offset = end;
  }
  return 1;
}

TraceResult Imports::trace(const TraceInput &input, ByteMap &bytes) {
  State &st = *state_;
  TraceResult result = traceCode(input, bytes);

  if (st.haveLog && !st.runStarts.empty()) {
    // The window of each bank with logged code: where code was found in it; else the window of
    // a call of the code found into an unknown window that lands on a subroutine entry the log
    // has in this bank and in no other; else the window that most of its own absolute jumps and
    // calls into itself point into.
    std::unordered_map<int, uint8_t> windows;
    std::unordered_map<int, uint8_t> calledAt; // page -> window
    for (const UnknownCall &c : result.unknownCalls) {
      int page = -1;
      bool one = true;
      for (const int32_t own : st.subroutines) {
        if ((own & 0x1FFF) == (c.logical & 0x1FFF)) {
          one = one && (page < 0 || page == own >> 13);
          page = own >> 13;
        }
      }
      if (page >= 0 && one) {
        calledAt.emplace(page, static_cast<uint8_t>(c.logical >> 13));
      }
    }
    for (const int32_t own : st.runStarts) {
      const int page = own >> 13;
      if (windows.count(page) != 0) {
        continue;
      }
      uint8_t window = bytes.window(page);
      if (window == kNoWindow && calledAt.count(page) != 0) {
        window = calledAt[page];
        bytes.noteWindow(page, window);
      }
      if (window == kNoWindow) {
        std::array<uint32_t, 8> votes{};
        const int32_t base = page << 13;
        for (uint32_t i = 0; i < kBankBytes; ++i) {
          if (bytes.kind(base + static_cast<int32_t>(i)) != ByteKind::CodeStart) {
            continue;
          }
          const Instruction ins = decodeInstruction(
              bytes.memoryMap(), static_cast<uint32_t>(base) + i, static_cast<uint16_t>(i));
          if (ins.branch != BranchKind::Absolute || (ins.opcode != 0x20 && ins.opcode != 0x4C)) {
            continue;
          }
          if (bytes.kind(base | (ins.target & 0x1FFF)) == ByteKind::CodeStart) {
            ++votes[ins.target >> 13];
          }
        }
        const auto best = std::max_element(votes.begin(), votes.end());
        window = *best > 0 ? static_cast<uint8_t>(best - votes.begin())
                           : static_cast<uint8_t>(page == 0 ? 7 : 2);
        bytes.noteWindow(page, window);
      }
      windows[page] = window;
    }
    TraceInput more;
    more.map = input.map;
    more.externals = input.externals;
    more.onInstruction = input.onInstruction;
    const auto entryAt = [&](int32_t own) {
      const int page = own >> 13;
      const uint8_t window = windows.count(page) != 0 ? windows[page] : bytes.window(page);
      if (window == kNoWindow) {
        return;
      }
      Registers regs = resetRegisters();
      regs.mpr[window] = static_cast<int16_t>(page);
      more.entries.push_back(
          EntryPoint{std::string(), static_cast<uint16_t>((window << 13) | (own & 0x1FFF)), regs});
    };
    for (const int32_t own : st.runStarts) {
      entryAt(own);
    }
    std::vector<int32_t> subs(st.subroutines.begin(), st.subroutines.end());
    std::sort(subs.begin(), subs.end());
    for (const int32_t own : subs) {
      entryAt(own);
    }
    mergeTrace(result, traceCode(more, bytes), &st.subroutines);
    // Subroutine entries of the log that no pass reached as a routine still get their label.
    std::unordered_set<int32_t> known;
    for (const Routine &r : result.routines) {
      known.insert(r.physical);
    }
    for (const int32_t own : subs) {
      if (known.insert(own).second && bytes.window(own >> 13) != kNoWindow) {
        result.routines.push_back(
            Routine{own, static_cast<uint16_t>((bytes.window(own >> 13) << 13) | (own & 0x1FFF)),
                    RoutineOrigin::Entry, std::string()});
      }
    }
    st.labelledByLog = subs.size();
  }

  // Labels of the table form say no type but their logical address: a call into a window
  // whose bank is not known that lands on the labels of exactly one bank is a call of that bank.
  // (An emulator's ROM label gives no logical address: an offset in a bank alone is no proof.)
  std::unordered_map<uint16_t, std::vector<int32_t>> untypedByLogical;
  for (FileFigures &f : st.files) {
    if (f.file.format != SymbolFormat::kPceasTable) {
      continue;
    }
    for (const ImportedSymbol &s : f.file.symbols) {
      const int32_t own = s.physical < 0 ? -1 : bytes.canonical(static_cast<uint32_t>(s.physical));
      if (own >= 0 && s.logical >= 0) {
        untypedByLogical[static_cast<uint16_t>(s.logical)].push_back(own);
      }
    }
  }
  if (!untypedByLogical.empty()) {
    TraceInput calls;
    calls.map = input.map;
    calls.externals = input.externals;
    calls.onInstruction = input.onInstruction;
    for (const UnknownCall &c : result.unknownCalls) {
      std::vector<int32_t> candidates;
      if (const auto found = untypedByLogical.find(c.logical); found != untypedByLogical.end()) {
        candidates = found->second;
      }
      if (candidates.empty()) {
        continue;
      }
      const int page = candidates.front() >> 13;
      bool oneBank = true;
      for (const int32_t own : candidates) {
        oneBank = oneBank && (own >> 13) == page;
      }
      if (!oneBank) {
        continue;
      }
      Registers regs = resetRegisters();
      regs.mpr[c.logical >> 13] = static_cast<int16_t>(page);
      calls.entries.push_back(EntryPoint{std::string(), c.logical, regs});
    }
    if (!calls.entries.empty()) {
      // Those calls are followed now: no path end of the report any more.
      std::erase_if(result.stops, [&calls](const PathStop &stop) {
        return stop.cause == StopCause::UnknownWindow &&
               std::any_of(calls.entries.begin(), calls.entries.end(),
                           [&stop](const EntryPoint &e) { return e.logical == stop.needed; });
      });
      const size_t before = result.routines.size();
      mergeTrace(result, traceCode(calls, bytes), nullptr);
      uint32_t added = static_cast<uint32_t>(result.routines.size() - before);
      for (FileFigures &f : st.files) {
        if (f.file.format == SymbolFormat::kPceasTable) {
          f.callTargets = added; // counted once, on the first table file
          break;
        }
      }
    }
  }

  // The other labels of the table form in banks where code was found: an entry point each when
  // its bytes, traced from there on a copy of the map, hold up as code by the rules of any path
  // and every path from it ends at a return or in code found (no path end of the report): a
  // text or a table seldom does. Else a name only.
  TraceInput trials; // the ones that hold up, traced on the map itself
  trials.map = input.map;
  trials.externals = input.externals;
  trials.onInstruction = input.onInstruction;
  std::vector<FileFigures *> byWhom;
  std::unordered_set<int32_t> tried;
  for (FileFigures &f : st.files) {
    if (f.file.format != SymbolFormat::kPceasTable) {
      continue;
    }
    for (const ImportedSymbol &s : f.file.symbols) {
      const int32_t own = s.physical < 0 ? -1 : bytes.canonical(static_cast<uint32_t>(s.physical));
      if (own < 0 || s.logical < 0 || bytes.window(own >> 13) == kNoWindow ||
          bytes.kind(own) != ByteKind::Unknown || tried.size() >= kTrialLimit ||
          !tried.insert(own).second) {
        continue;
      }
      TraceInput one;
      one.map = input.map;
      one.externals = input.externals;
      Registers regs = resetRegisters();
      regs.mpr[static_cast<size_t>(s.logical >> 13)] = static_cast<int16_t>(own >> 13);
      one.entries.push_back(EntryPoint{std::string(), static_cast<uint16_t>(s.logical), regs});
      ByteMap trial = bytes;
      const TraceResult r = traceCode(one, trial);
      if (r.warnings.empty()) {
        trials.entries.push_back(one.entries.front());
        byWhom.push_back(&f);
      }
    }
  }
  if (!trials.entries.empty()) {
    for (FileFigures *f : byWhom) {
      ++f->codeFound;
    }
    mergeTrace(result, traceCode(trials, bytes), nullptr);
  }
  return result;
}

void Imports::name(const ByteMap &bytes, MapLayout &layout) {
  State &st = *state_;
  struct Name {
    std::string name;
    int32_t logical;
    const FileFigures *file;
  };
  // A compiler writes an alias with a suffix beside a routine's plain name (`_load_vram.3` and
  // `load_vram`): of one file's names at one address, a plain one is taken over an alias.
  const auto isAlias = [](const std::string &name) { return name.find('.') != std::string::npos; };
  // First name per address; the physical ones by their own address where the image shows them.
  std::unordered_map<int32_t, Name> byPhysical;
  std::unordered_map<uint16_t, std::string> byLogical; // names without a physical address
  std::vector<std::pair<int32_t, FileFigures *>> physicalOrder;
  std::vector<std::pair<uint16_t, FileFigures *>> logicalOrder;
  std::unordered_set<std::string> names;
  for (FileFigures &f : st.files) {
    for (const ImportedSymbol &s : f.file.symbols) {
      if (s.physical < 0) {
        if (s.logical < 0) {
          ++f.noLogical;
          continue;
        }
        const uint16_t logical = static_cast<uint16_t>(s.logical);
        if (byLogical.count(logical) != 0) {
          ++f.sameAddress;
        } else if (!names.insert(s.name).second) {
          ++f.sameName;
        } else {
          byLogical.emplace(logical, s.name);
          logicalOrder.emplace_back(logical, &f);
        }
        continue;
      }
      const int32_t canonical = bytes.canonical(static_cast<uint32_t>(s.physical));
      const int32_t at = canonical >= 0 && inRom(f.file, s) ? canonical : s.physical;
      if (const auto found = byPhysical.find(at); found != byPhysical.end()) {
        Name &held = found->second;
        if (held.file == &f && isAlias(held.name) && !isAlias(s.name) &&
            names.insert(s.name).second) {
          names.erase(held.name);
          held = Name{s.name, s.logical, &f};
        }
        ++f.sameAddress;
      } else if (!names.insert(s.name).second) {
        ++f.sameName;
      } else {
        byPhysical.emplace(at, Name{s.name, s.logical, &f});
        physicalOrder.emplace_back(at, &f);
      }
    }
  }

  // Imported names replace generated ones; a generated name that an imported one already holds
  // elsewhere keeps its place and the imported one goes.
  std::unordered_map<int, const BankFigures *> bankOf;
  for (const BankFigures &b : layout.banks) {
    bankOf[b.page] = &b;
  }
  std::unordered_set<int32_t> usedPhysical;
  std::unordered_set<uint16_t> usedLogical;
  for (LabelEntry &l : layout.labels) {
    if (l.physical >= 0) {
      if (const auto it = byPhysical.find(l.physical); it != byPhysical.end()) {
        l.name = it->second.name;
        l.target = false; // a name of its own, as if imported beside it
        usedPhysical.insert(l.physical);
      }
    } else if (const auto it = byLogical.find(l.logical); it != byLogical.end()) {
      l.name = it->second;
      usedLogical.insert(l.logical);
    }
  }
  std::unordered_set<std::string> taken;
  for (const LabelEntry &l : layout.labels) {
    taken.insert(l.name);
  }
  std::vector<LabelEntry> physical;
  std::vector<LabelEntry> logicalOnly;
  for (const auto &[at, file] : physicalOrder) {
    const Name &n = byPhysical[at];
    if (usedPhysical.count(at) != 0) {
      ++file->named;
      continue;
    }
    uint16_t logical = 0;
    if (n.logical >= 0) {
      logical = static_cast<uint16_t>(n.logical);
    } else if (const auto b = bankOf.find(at >> 13); b != bankOf.end()) {
      logical = static_cast<uint16_t>(b->second->org | (at & 0x1FFF));
    } else {
      ++file->noLogical;
      continue;
    }
    if (!taken.insert(n.name).second) {
      ++file->sameName;
      continue;
    }
    physical.push_back(LabelEntry{n.name, at, logical});
    ++file->named;
  }
  for (const auto &[logical, file] : logicalOrder) {
    if (usedLogical.count(logical) != 0) {
      ++file->named;
      continue;
    }
    const std::string &n = byLogical[logical];
    if (!taken.insert(n).second) {
      ++file->sameName;
      continue;
    }
    logicalOnly.push_back(LabelEntry{n, -1, logical});
    ++file->named;
  }
  const auto firstLogical = std::find_if(layout.labels.begin(), layout.labels.end(),
                                         [](const LabelEntry &l) { return l.physical < 0; });
  layout.labels.insert(firstLogical, physical.begin(), physical.end());
  layout.labels.insert(layout.labels.end(), logicalOnly.begin(), logicalOnly.end());
}

std::vector<std::string> Imports::summaryLines(const ByteMap &bytes) const {
  const State &st = *state_;
  std::vector<std::string> lines;
  for (const FileFigures &f : st.files) {
    std::string line =
        "symbols " + f.path + " (" + symbolFormatName(f.file.format) +
        "): " + plural(f.named, "name", "names") + " written, " +
        plural(f.entries + f.callTargets + f.codeFound, "entry point", "entry points");
    std::string skipped;
    const auto add = [&skipped](uint64_t n, const char *what) {
      if (n != 0) {
        skipped += (skipped.empty() ? "" : ", ") + std::to_string(n) + " " + what;
      }
    };
    add(f.file.constants, "constants");
    add(f.file.locals, "local labels");
    add(f.file.otherTypes, "of other memories");
    add(f.file.generated, "generated names");
    add(f.file.unnamed, "without a name");
    add(f.file.unplaced, "outside the image");
    add(f.file.beyondImage, "in banks beyond the image");
    add(f.noLogical, "without a logical address");
    add(f.sameAddress, "at an address already named");
    add(f.sameName, "with a name already taken");
    if (!skipped.empty()) {
      line += "; skipped " + skipped;
    }
    if (f.file.renamed != 0) {
      line += "; " + std::to_string(f.file.renamed) + " made valid symbols";
    }
    lines.push_back(line);
  }
  if (st.haveLog) {
    const uint64_t all = st.log.flags.size();
    uint64_t mapCode = 0;
    uint64_t added = 0;
    for (const int page : bytes.ownPages()) {
      for (uint32_t i = 0; i < kBankBytes; ++i) {
        const int32_t own = (page << 13) | static_cast<int32_t>(i);
        const ByteKind k = bytes.kind(own);
        if (k == ByteKind::CodeStart || k == ByteKind::Operand) {
          ++mapCode;
          added += st.ownLogged[static_cast<size_t>(own)] ? 0 : 1;
        }
      }
    }
    lines.push_back("code/data log " + st.options.codeDataLog + ": " +
                    std::to_string(st.loggedCode) + " code bytes and " +
                    std::to_string(st.loggedData) + " data bytes logged, " +
                    percent(st.loggedCode + st.loggedData, all) + " of the image; " +
                    plural(st.labelledByLog, "subroutine entry", "subroutine entries") +
                    (st.loggedUndecoded != 0 ? "; " + std::to_string(st.loggedUndecoded) +
                                                   " logged code bytes are no whole instruction"
                                             : std::string()));
    lines.push_back("the tracer added " + std::to_string(added) + " code bytes to the log's (" +
                    percent(added, all) + " of the image), " + std::to_string(mapCode) +
                    " code bytes in all");
  }
  return lines;
}

int Imports::writePicture(const ByteMap &bytes, const MapLayout &layout, const TraceResult &trace,
                          const std::string &title) const {
  const State &st = *state_;
  if (st.options.picture.empty()) {
    return 1;
  }
  const std::vector<int> &pages = bytes.ownPages();
  std::vector<MapByte> kinds(pages.size() * kBankBytes, MapByte::Unknown);
  std::unordered_map<int, size_t> row;
  SvgMap picture;
  picture.title = title;
  for (size_t p = 0; p < pages.size(); ++p) {
    const int page = pages[p];
    row[page] = p;
    SvgBank bank;
    bank.bank = static_cast<uint32_t>(page);
    if (bytes.window(page) != kNoWindow) {
      bank.windows = static_cast<uint8_t>(1u << bytes.window(page));
    }
    for (const auto &[other, window] : trace.otherWindows) {
      if (other == page) {
        bank.windows = static_cast<uint8_t>(bank.windows | (1u << window));
      }
    }
    picture.banks.push_back(bank);
    const int32_t base = page << 13;
    for (uint32_t i = 0; i < kBankBytes; ++i) {
      const int32_t own = base + static_cast<int32_t>(i);
      const ByteKind k = bytes.kind(own);
      MapByte &kind = kinds[p * kBankBytes + i];
      if (k == ByteKind::CodeStart || k == ByteKind::Operand) {
        kind = st.ownLogged[static_cast<size_t>(own)] ? MapByte::LoggedCode : MapByte::Code;
      } else if (k == ByteKind::Data) {
        kind = bytes.source(own) == ByteSource::CodeDataLog ? MapByte::LoggedData : MapByte::Data;
      }
    }
    markFillerRuns(std::span<MapByte>(kinds).subspan(p * kBankBytes, kBankBytes),
                   bytes.memoryMap()->page[page].base);
  }
  for (const LabelEntry &l : layout.labels) {
    if (l.physical < 0 || l.target ||
        bytes.canonical(static_cast<uint32_t>(l.physical)) != l.physical) {
      continue;
    }
    const auto r = row.find(l.physical >> 13);
    if (r == row.end() || bytes.kind(l.physical) != ByteKind::CodeStart) {
      continue;
    }
    picture.routines.push_back(
        SvgRoutine{static_cast<uint32_t>(r->second * kBankBytes + (l.physical & 0x1FFF)), l.name});
  }
  picture.bytes = kinds;
  return writeSvgMap(st.options.picture.c_str(), picture);
}

} // namespace tarvolex
