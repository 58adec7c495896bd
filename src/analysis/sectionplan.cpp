#include "sectionplan.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "instruction.h"

namespace tarvolex {
namespace {

constexpr int kIdCount = 256;

std::string formatName(const char *prefix, int page, uint16_t logical) {
  char text[32];
  std::snprintf(text, sizeof text, "%s_%02x_%04x", prefix, static_cast<unsigned>(page),
                static_cast<unsigned>(logical));
  return text;
}

// The org of a page: the window its code was first found in; bank 0 otherwise at $E000 as after
// a reset, other banks at $4000 (nothing says where they are seen; the listing of data does not
// depend on it).
uint16_t pageBase(const ByteMap &bytes, int page) {
  const uint8_t w = bytes.window(page);
  if (w != kNoWindow) {
    return static_cast<uint16_t>(w << 13);
  }
  return page == 0 ? 0xE000 : 0x4000;
}

// The instruction at an own address when the map has it whole: start, operands, defined.
bool wholeInstruction(const ByteMap &bytes, int32_t own, uint32_t end, uint16_t logical,
                      Instruction &ins) {
  if (bytes.kind(own) != ByteKind::CodeStart) {
    return false;
  }
  ins = decodeInstruction(bytes.memoryMap(), static_cast<uint32_t>(own), logical);
  const uint32_t size = ins.row->size;
  if (ins.row->type == kModeUndefined || static_cast<uint32_t>(own) + size > end) {
    return false;
  }
  for (uint32_t i = 1; i < size; ++i) {
    const int32_t at = own + static_cast<int32_t>(i);
    // The operand of a branch never taken may be another entry's first instruction.
    if (bytes.kind(at) != ByteKind::Operand &&
        !(bytes.kind(at) == ByteKind::CodeStart && bytes.skipped(at))) {
      return false;
    }
  }
  return true;
}

// Generated labels a code section makes that can stand on a line: (logical, physical).
void sectionTargets(const ByteMap &bytes, const Section &s,
                    std::vector<std::pair<uint16_t, int64_t>> &out) {
  out.clear();
  int64_t physical = sectionPhysicalAddress(s.bank, s.org);
  uint16_t logical = s.org;
  int64_t done = 0;
  while (done < s.size) {
    const Instruction ins =
        decodeInstruction(bytes.memoryMap(), static_cast<uint64_t>(physical), logical);
    const uint8_t size = ins.row->size;
    if (ins.branch == BranchKind::Relative) {
      out.emplace_back(ins.target, physical + size + ins.displacement);
    } else if (ins.branch == BranchKind::Absolute && (ins.target >> 13) == (logical >> 13)) {
      out.emplace_back(ins.target, (physical & ~int64_t{0x1FFF}) | (ins.target & 0x1FFF));
    }
    physical += size;
    logical = static_cast<uint16_t>(logical + size);
    done += size;
  }
}

// Labels for the branch and jump targets of the code sections, after the routines' ones, so
// that tarvolex finds a label for every target it names and writes its line where the bytes are
// listed. tarvolex names a target in the window of the instruction after the jump by its
// physical address in the jump's own bank, any other by its logical address (the oldest label
// with it): a target of the second kind needs a label with that logical address, standing on
// the bytes that run there (a bank seen in a second window keeps its label where it is listed,
// with the address it is called at). A target that no listing holds (RAM, a window whose bank
// is not known) gets a name for its number instead, so that tarvolex makes none of its own:
// every name it uses is one of these files', which the export defines.
void addTargetLabels(const ByteMap &bytes, const TraceResult &trace, const FarTargets *reached,
                     MapLayout &layout) {
  std::vector<bool> start(size_t{kPageCount} << 13, false);
  std::unordered_map<int, uint16_t> orgOf;
  for (const BankFigures &b : layout.banks) {
    orgOf[b.page] = b.org;
  }
  const auto eachInstruction = [&](const auto &visit) {
    for (const Section &s : layout.sections) {
      if (s.type != code) {
        continue;
      }
      int64_t physical = sectionPhysicalAddress(s.bank, s.org);
      uint16_t logical = s.org;
      for (int64_t done = 0; done < s.size;) {
        const Instruction ins =
            decodeInstruction(bytes.memoryMap(), static_cast<uint64_t>(physical), logical);
        visit(static_cast<int32_t>(physical), ins);
        physical += ins.row->size;
        logical = static_cast<uint16_t>(logical + ins.row->size);
        done += ins.row->size;
      }
    }
  };
  eachInstruction([&start](int32_t physical, const Instruction &) {
    start[static_cast<size_t>(physical)] = true;
  });

  // New labels with a physical address go before the first one without (physical ones first);
  // `labels` indexes both: the layout's, then the new ones.
  std::vector<LabelEntry> added;
  std::vector<LabelEntry> numbers;
  const size_t existing = layout.labels.size();
  const auto label = [&](size_t i) -> LabelEntry & {
    return i < existing ? layout.labels[i] : added[i - existing];
  };
  std::unordered_map<int32_t, size_t> labelAt;
  std::unordered_map<uint16_t, std::vector<size_t>> byLogical;
  const auto addLabel = [&](LabelEntry l) {
    labelAt[l.physical] = existing + added.size();
    byLogical[l.logical].push_back(existing + added.size());
    added.push_back(std::move(l));
  };
  for (size_t i = 0; i < existing; ++i) {
    const LabelEntry &l = layout.labels[i];
    if (l.physical >= 0) {
      labelAt.emplace(l.physical, i);
    }
    byLogical[l.logical].push_back(i);
  }

  struct Far {
    uint16_t logical;
    bool call;
  };
  std::vector<Far> far;
  std::unordered_set<uint16_t> farSeen;
  eachInstruction([&](int32_t physical, const Instruction &ins) {
    if (ins.branch == BranchKind::None) {
      return;
    }
    const uint16_t target = ins.target;
    if ((target & kWindowMask) != (ins.nextLogical & kWindowMask)) {
      if (farSeen.insert(target).second) {
        far.push_back(Far{target, ins.opcode == 0x20 || ins.opcode == 0x44});
      }
      return;
    }
    // Bytes that are not listed as an instruction there (data, the middle of one) get no label
    // line from tarvolex, but the name is the map's: the export defines it where it assembles
    // that byte, or as an equate.
    const int32_t at = (physical & ~int32_t{kOffsetMask}) | (target & kOffsetMask);
    if (labelAt.count(at) == 0) {
      addLabel(LabelEntry{formatName("loc", at >> 13, target), at, target, true});
    }
  });

  // Which bytes run at a logical address: those the paths' jumps reached there, else those of
  // the calls the tracer followed, else a section listed there, else the first bank seen in
  // that window with an instruction starting there.
  std::unordered_map<uint16_t, int32_t> routineAt;
  for (const Routine &r : trace.routines) {
    routineAt.emplace(r.logical, r.physical);
  }
  const auto runsIn = [&](int page, uint8_t window) {
    const auto found = orgOf.find(page);
    if (found != orgOf.end() && (found->second >> 13) == window) {
      return true;
    }
    return std::find(trace.otherWindows.begin(), trace.otherWindows.end(),
                     std::make_pair(page, window)) != trace.otherWindows.end();
  };
  std::unordered_set<uint16_t> neededLogical(farSeen.begin(), farSeen.end());
  for (const Far &f : far) {
    const auto have = byLogical.find(f.logical);
    if (have != byLogical.end() && !have->second.empty()) {
      continue; // the oldest label with the address answers
    }
    int32_t at = -1;
    if (reached != nullptr) {
      if (const auto found = reached->find(f.logical); found != reached->end()) {
        for (const int32_t own : found->second) {
          if (at < 0 && start[static_cast<size_t>(own)]) {
            at = own;
          }
        }
      }
    }
    if (const auto r = routineAt.find(f.logical);
        at < 0 && r != routineAt.end() && start[static_cast<size_t>(r->second)]) {
      at = r->second;
    }
    // A code section that lists bytes at that address (code copied to RAM may be listed there).
    for (size_t i = 0; at < 0 && i < layout.sections.size(); ++i) {
      const Section &s = layout.sections[i];
      if (s.type == code && f.logical >= s.org && f.logical - s.org < s.size) {
        const int64_t candidate = sectionPhysicalAddress(s.bank, s.org) + (f.logical - s.org);
        at = start[static_cast<size_t>(candidate)] ? static_cast<int32_t>(candidate) : -1;
      }
    }
    for (size_t p = 0; at < 0 && p < layout.banks.size(); ++p) {
      const int page = layout.banks[p].page;
      const int32_t candidate = (page << 13) | (f.logical & kOffsetMask);
      if (runsIn(page, static_cast<uint8_t>(f.logical >> 13)) &&
          start[static_cast<size_t>(candidate)]) {
        at = candidate;
      }
    }
    if (at >= 0) {
      if (const auto own = labelAt.find(at); own != labelAt.end()) {
        // One label per physical address: it takes the address it is jumped to at, unless
        // jumps from other windows need the one it has.
        LabelEntry &l = label(own->second);
        if (neededLogical.count(l.logical) == 0) {
          auto &old = byLogical[l.logical];
          old.erase(std::find(old.begin(), old.end(), own->second));
          l.logical = f.logical;
          if (l.target) {
            l.name = formatName(f.call ? "sub" : "loc", at >> 13, f.logical);
          }
          byLogical[f.logical].push_back(own->second);
        }
        continue;
      }
      addLabel(
          LabelEntry{formatName(f.call ? "sub" : "loc", at >> 13, f.logical), at, f.logical, true});
      continue;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%s_xx_%04x", f.call ? "sub" : "loc",
                  static_cast<unsigned>(f.logical));
    numbers.push_back(LabelEntry{text, -1, f.logical, true});
  }
  std::stable_sort(added.begin(), added.end(), [](const LabelEntry &x, const LabelEntry &y) {
    return x.physical < y.physical;
  });
  const auto firstNumber = std::find_if(layout.labels.begin(), layout.labels.end(),
                                        [](const LabelEntry &l) { return l.physical < 0; });
  layout.labels.insert(firstNumber, added.begin(), added.end());
  layout.labels.insert(layout.labels.end(), numbers.begin(), numbers.end());
}

} // namespace

std::function<void(int32_t, uint16_t, const Registers &)> farTargetObserver(const ByteMap &bytes,
                                                                            FarTargets &out) {
  return [&bytes, &out](int32_t physical, uint16_t logical, const Registers &before) {
    const Instruction ins =
        decodeInstruction(bytes.memoryMap(), static_cast<uint64_t>(physical), logical);
    if (ins.branch == BranchKind::None ||
        (ins.target & kWindowMask) == (ins.nextLogical & kWindowMask)) {
      return;
    }
    const int16_t bank = before.mpr[ins.target >> 13];
    if (bank == kUnknown) {
      return;
    }
    const int32_t own =
        bytes.canonical((static_cast<uint32_t>(bank) << 13) | (ins.target & kOffsetMask));
    std::vector<int32_t> &seen = out[ins.target];
    if (own >= 0 && std::find(seen.begin(), seen.end(), own) == seen.end()) {
      seen.push_back(own);
    }
  };
}

MapLayout planLayout(const ByteMap &bytes, const TraceResult &trace,
                     const std::vector<ExternalCall> &externals, const FarTargets *far) {
  MapLayout layout;
  layout.ramCode = trace.ramCode;
  const auto addSection = [&layout](SectionType type, int page, uint16_t org, uint32_t size) {
    Section s;
    s.type = type;
    s.name = formatName(type == code ? "code" : "data", page, org);
    s.bank = static_cast<uint8_t>(page);
    s.org = org;
    s.offset = static_cast<uint32_t>(sectionPhysicalAddress(s.bank, org));
    s.size = size;
    char file[32];
    std::snprintf(file, sizeof file, "bank_%02x.asm", static_cast<unsigned>(page));
    s.filename = file;
    layout.sections.push_back(std::move(s));
  };

  for (const int page : bytes.ownPages()) {
    BankFigures figures;
    figures.page = page;
    figures.org = pageBase(bytes, page);
    figures.windowKnown = bytes.window(page) != kNoWindow;
    const int32_t base = page << 13;
    const uint32_t end = static_cast<uint32_t>(base) + kPageSize;
    // Code copied into RAM is listed where it runs when its RAM address and its offset in the
    // bank agree in their low 13 bits (the org's window then still selects these bytes).
    std::vector<std::pair<uint32_t, uint32_t>> inRam; // offsets [from, to)
    std::vector<uint16_t> ramOrg;
    for (const RamCode &r : trace.ramCode) {
      if ((r.own >> 13) == page && (r.runsAt & 0x1FFF) == (r.own & 0x1FFF) &&
          (r.own & 0x1FFF) + r.size <= kPageSize) {
        inRam.emplace_back(r.own & 0x1FFF, (r.own & 0x1FFF) + r.size);
        ramOrg.push_back(static_cast<uint16_t>(r.runsAt & 0xE000));
      }
    }
    const auto codeOrg = [&](uint32_t at) {
      for (size_t i = 0; i < inRam.size(); ++i) {
        if (at >= inRam[i].first && at < inRam[i].second) {
          return static_cast<uint16_t>(ramOrg[i] | at);
        }
      }
      return static_cast<uint16_t>(figures.org + at);
    };
    const auto nextBoundary = [&](uint32_t at) {
      uint32_t limit = kPageSize;
      for (const auto &[from, to] : inRam) {
        limit = from > at ? std::min(limit, from) : to > at ? std::min(limit, to) : limit;
      }
      return limit;
    };
    uint32_t offset = 0;
    uint32_t dataStart = 0;
    bool inData = false;
    while (offset < kPageSize) {
      Instruction ins;
      uint32_t runEnd = offset;
      const uint32_t limit = nextBoundary(offset);
      while (runEnd < limit && wholeInstruction(bytes, base + static_cast<int32_t>(runEnd), end,
                                                codeOrg(runEnd), ins)) {
        const int32_t next = base + static_cast<int32_t>(runEnd) + 1;
        if (ins.row->size == 2 && bytes.kind(next) == ByteKind::CodeStart && bytes.skipped(next)) {
          // A branch never taken over the next entry's first instruction: the section ends
          // after its opcode, so that the entry starts a line (and a section) of its own.
          runEnd += 1;
          break;
        }
        runEnd += ins.row->size;
      }
      if (runEnd == offset) {
        if (!inData) {
          inData = true;
          dataStart = offset;
        }
        ++offset;
        continue;
      }
      if (inData) {
        addSection(inc_data, page, static_cast<uint16_t>(figures.org + dataStart),
                   offset - dataStart);
        figures.dataBytes += offset - dataStart;
        inData = false;
      }
      addSection(code, page, codeOrg(offset), runEnd - offset);
      figures.codeBytes += runEnd - offset;
      offset = runEnd;
    }
    if (inData) {
      addSection(inc_data, page, static_cast<uint16_t>(figures.org + dataStart),
                 kPageSize - dataStart);
      figures.dataBytes += kPageSize - dataStart;
    }
    layout.banks.push_back(figures);
  }

  // Ids: the first one under which none of the section's labels meets another section's label
  // at the same logical address but another physical one.
  std::vector<std::unordered_map<uint16_t, int64_t>> taken(kIdCount);
  std::vector<std::pair<uint16_t, int64_t>> targets;
  for (Section &s : layout.sections) {
    if (s.type != code) {
      continue;
    }
    sectionTargets(bytes, s, targets);
    int chosen = -1;
    for (int id = 0; id < kIdCount && chosen < 0; ++id) {
      bool clash = false;
      for (const auto &[logical, physical] : targets) {
        const auto it = taken[static_cast<size_t>(id)].find(logical);
        if (it != taken[static_cast<size_t>(id)].end() && it->second != physical) {
          clash = true;
          break;
        }
      }
      if (!clash) {
        chosen = id;
      }
    }
    if (chosen < 0) {
      layout.idsExhausted = true;
      chosen = 0;
    }
    for (const auto &[logical, physical] : targets) {
      taken[static_cast<size_t>(chosen)].emplace(logical, physical);
    }
    s.id = static_cast<uint8_t>(chosen);
  }

  // Labels: routines that are code in the map, then calls into unknown windows, then externals.
  std::unordered_map<int, size_t> bankIndex;
  for (size_t i = 0; i < layout.banks.size(); ++i) {
    bankIndex[layout.banks[i].page] = i;
  }
  for (const Routine &r : trace.routines) {
    if (bytes.kind(r.physical) != ByteKind::CodeStart) {
      continue;
    }
    const int page = r.physical >> 13;
    BankFigures &figures = layout.banks[bankIndex[page]];
    const uint16_t logical = static_cast<uint16_t>(figures.org | (r.physical & 0x1FFF));
    layout.labels.push_back(LabelEntry{r.name.empty() ? formatName("sub", page, logical) : r.name,
                                       r.physical, logical});
    ++figures.routines;
  }
  for (const UnknownCall &c : trace.unknownCalls) {
    char text[32];
    std::snprintf(text, sizeof text, "sub_xx_%04x", static_cast<unsigned>(c.logical));
    layout.labels.push_back(LabelEntry{c.name.empty() ? text : c.name, -1, c.logical});
  }
  for (const ExternalCall &e : externals) {
    layout.labels.push_back(LabelEntry{e.name, -1, e.logical});
  }
  addTargetLabels(bytes, trace, far, layout);
  return layout;
}

} // namespace tarvolex
