/*
 * Applies the user's hints file to a map. load reads the file and counts its names and comments;
 * prepare then turns each hint into byte marks, entry points, routine hints or window hints before
 * the trace. traced reports the hints that the trace made no use of, and name puts the hinted
 * names into the finished layout. For a disc, prepare works on one program at a time, and
 * finishDisc reports the hints that none of them took. Refused hints gather in unused_ with their
 * line and reason, which warnings and summaryLines read at the end.
 */
#include "maphints.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unordered_map>

#include "message.h"
#include "opcodes.h"

namespace tarvolex {

namespace {

// Formats with a single number leave b unused, which printf permits.
std::string hex(const char *format, unsigned a, unsigned b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string plural(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The name the layout gives a routine entry of no other name.
std::string generatedName(const LabelEntry &l) {
  if (l.physical < 0) {
    return hex("sub_xx_%04x", l.logical);
  }
  // Physical 4123 hex with logical e123 lies in bank 2, so it gives sub_02_e123, or loc_02_e123
  // for a target.
  return hex(l.target ? "loc_%02x_%04x" : "sub_%02x_%04x", static_cast<unsigned>(l.physical >> 13),
             l.logical);
}

} // namespace

int MapHints::load(const std::string &path, bool required) {
  path_ = path;
  struct stat st {};
  // A missing optional file is success with loaded_ still false, so the summary has no hints line.
  // Other stat errors go on to readHintsFile, whose failure is returned.
  if (!required && stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return 1;
  }
  if (readHintsFile(path.c_str(), &file_) == 0) {
    return 0;
  }
  loaded_ = true;
  taken_.assign(file_.hints.size(), false);
  for (const Hint &h : file_.hints) {
    if (!h.name.empty() && isGeneratedName(h.name)) {
      // Names of the map's own forms are counted apart, and just the first line is kept: warnings
      // reports them together as one entry there.
      if (generated_++ == 0) {
        firstGenerated_ = h.line;
      }
    } else if (!h.name.empty()) {
      ++names_;
    }
    comments_ += h.comment.empty() ? 0 : 1;
  }
  return 1;
}

// Call this after the last prepare, since taken_ collects over the programs. A hint that was taken
// but refused has its own reason already and is skipped here.
void MapHints::finishDisc() {
  for (size_t i = 0; i < file_.hints.size(); ++i) {
    const Hint &h = file_.hints[i];
    if (taken_[i]) {
      continue;
    }
    if (h.isoOffset >= 0) {
      notApplicable(h.line, hex("no program traced loaded ISO offset %x",
                                static_cast<unsigned>(h.isoOffset)));
    } else {
      notApplicable(h.line, "no program " + (h.program.empty() ? std::string("boot") : h.program) +
                                " was traced");
    }
  }
}

void MapHints::notApplicable(int line, const std::string &why) { unused_.emplace_back(line, why); }

// A null scope means an image without programs. With a scope, the call handles the hints of that
// program alone, and current_ is refilled so that name sees the same ones.
void MapHints::prepare(ByteMap &bytes, TraceInput &input, const HintScope *scope) {
  current_.clear();
  for (size_t n = 0; n < file_.hints.size(); ++n) {
    // Worked on as a copy, so that file_ keeps the hint as it was read for the next program.
    Hint h = file_.hints[n];
    const bool forDisc = !h.program.empty() || h.isoOffset >= 0;
    if (scope == nullptr) {
      if (forDisc) {
        notApplicable(h.line, "program and iso_offset are for CD images");
        continue;
      }
    } else if (h.isoOffset >= 0) {
      if (!scope->placeIso || !scope->placeIso(h.isoOffset, h.physical, h.logical)) {
        continue;
      }
    } else if ((h.program.empty() ? std::string("boot") : h.program) != scope->program) {
      continue;
    }
    // Set before the checks below, so a hint refused there is not reported again by finishDisc. It
    // also stays in current_, and its name can still be applied.
    taken_[n] = true;
    current_.push_back(h);
    const int32_t own = h.physical < 0 ? -1 : bytes.canonical(static_cast<uint32_t>(h.physical));
    // A hint that just names an address needs no byte of the image. Routine properties may also
    // come with a logical address alone; the RoutineHint then has physical -1.
    const bool needsOwn = h.holds != HintHolds::Nothing || h.window >= 0 ||
                          (h.routineProperties() && h.physical >= 0);
    if (needsOwn && own < 0) {
      notApplicable(h.line, h.physical < 0
                                ? std::string("holds = routine needs the physical address")
                                : hex("physical %x is no byte of the image",
                                      static_cast<unsigned>(h.physical)));
      continue;
    }
    // Mapping moves whole 8 KiB banks, so the low 13 bits must agree: physical 4123 hex fits
    // logical e123 (both 0123), but not e124.
    if (own >= 0 && h.physical >= 0 && (own & 0x1FFF) != (h.logical & 0x1FFF)) {
      notApplicable(h.line, hex("physical %x and logical %04x are not at one offset in a bank",
                                static_cast<unsigned>(h.physical), h.logical));
      continue;
    }
    if (h.holds == HintHolds::Routine || h.holds == HintHolds::Code) {
      Registers regs = scope != nullptr ? scope->registers : resetRegisters();
      // The top three bits of the logical address choose the register: logical e123 with own
      // address 4123 hex puts bank 2 in mpr[7].
      regs.mpr[h.logical >> 13] = static_cast<int16_t>(own >> 13);
      input.entries.push_back(EntryPoint{std::string(), h.logical, regs});
      ++(h.holds == HintHolds::Routine ? entries_ : code_);
    }
    if (h.holds == HintHolds::Code) {
      // Decoded from its first byte, as the processor would: each instruction within the range.
      uint32_t at = 0;
      while (at < h.size) {
        const int32_t byte = bytes.canonical(static_cast<uint32_t>(h.physical) + at);
        if (byte < 0) {
          break;
        }
        const Opcode &row = pce_opcode[readByte(bytes.memoryMap(), static_cast<uint32_t>(byte))];
        // An instruction that would pass the end is left unmarked: with size 6, one of three bytes
        // at offset 4 ends the loop.
        if (at + row.size > h.size) {
          break;
        }
        if (row.type == kModeUndefined) {
          bytes.mark(byte, ByteKind::Data, ByteSource::User);
        } else {
          bytes.mark(byte, ByteKind::CodeStart, ByteSource::User);
          for (uint8_t i = 1; i < row.size; ++i) {
            bytes.mark(byte + i, ByteKind::Operand, ByteSource::User);
          }
        }
        at += row.size;
      }
    } else if (holdsData(h.holds)) {
      for (uint32_t i = 0; i < h.size; ++i) {
        // Looked up byte by byte, since the range may run past what the image shows; such bytes
        // are skipped.
        const int32_t byte = bytes.canonical(static_cast<uint32_t>(h.physical) + i);
        if (byte >= 0) {
          bytes.mark(byte, ByteKind::Data, ByteSource::User);
        }
      }
      ++data_;
    }
    if (h.routineProperties()) {
      RoutineHint r;
      r.logical = h.logical;
      r.physical = own;
      r.neverReturns = h.neverReturns;
      r.inlineBytes = h.inlineBytes;
      r.keepsMprs = h.keepsMprs;
      r.tableLogical = static_cast<uint16_t>(h.table < 0 ? 0 : h.table);
      r.tableWords = h.tableWords;
      r.line = h.line;
      input.routineHints.push_back(r);
      // The reason is written now but reported only if the trace lists this line as unused.
      traceChecks_.emplace_back(h.line, hex("no call of $%04x was followed", h.logical));
      ++routines_;
    }
    if (h.window >= 0) {
      const int32_t last = bytes.canonical(static_cast<uint32_t>(h.physical) + h.size - 1);
      WindowHint w;
      w.physicalFrom = own;
      // The end is inclusive. If the last byte is not in the image (-1) or folds to an address
      // below the start, the range shrinks to its first byte.
      w.physicalTo = last < own ? own : last;
      w.window = static_cast<uint8_t>(h.window);
      w.bank = h.bank;
      w.line = h.line;
      input.windowHints.push_back(w);
      traceChecks_.emplace_back(h.line, hex("no code was followed in physical %x-%x",
                                            static_cast<unsigned>(h.physical),
                                            static_cast<unsigned>(h.physical) + h.size - 1));
      ++windows_;
    }
  }
}

void MapHints::traced(const TraceResult &trace) {
  for (const int line : trace.unusedHintLines) {
    // The first check noted for a line gives the reason, so a hint with both routine properties
    // and a window reports the routine one.
    for (const auto &[at, why] : traceChecks_) {
      if (at == line) {
        notApplicable(line, why);
        break;
      }
    }
  }
  std::stable_sort(unused_.begin(), unused_.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
}

void MapHints::name(const ByteMap &bytes, MapLayout &layout) {
  // The labels by name and by place, so that many hints over many labels stay quick.
  std::unordered_map<std::string, size_t> byName;
  std::unordered_map<int64_t, size_t> byPlace; // physical, or the logical one of physical -1
  // Both kinds of address share one key without clashing: physical ones are zero or more, logical
  // ones negative, as e000 hex becomes -57345.
  const auto placeOf = [](int32_t physical, uint16_t logical) {
    return physical >= 0 ? int64_t{physical} : -1 - int64_t{logical};
  };
  for (size_t i = 0; i < layout.labels.size(); ++i) {
    byName.emplace(layout.labels[i].name, i);
    byPlace.emplace(placeOf(layout.labels[i].physical, layout.labels[i].logical), i);
  }
  // New labels wait here until the loop ends, because inserting them into the layout would shift
  // the indices that byName and byPlace hold.
  std::vector<LabelEntry> physical;
  std::vector<LabelEntry> logicalOnly;
  std::unordered_map<int64_t, int> named; // place -> line of the hint that named it
  for (const Hint &h : current_) {
    if (h.name.empty() || isGeneratedName(h.name)) {
      continue;
    }
    const int32_t own = h.physical < 0 ? -1 : bytes.canonical(static_cast<uint32_t>(h.physical));
    // Mirrors fold onto the image's own address. An address outside the image stays as given, and
    // -1 marks a logical one.
    const int32_t at = own >= 0 ? own : h.physical;
    // The first hint in file order wins an address; later ones are reported with its line.
    if (const auto [first, added] = named.emplace(placeOf(at, h.logical), h.line); !added) {
      notApplicable(h.line, "[" + h.name + "]: the hint of line " + std::to_string(first->second) +
                                " names this address already");
      continue;
    }
    const auto same = byPlace.find(placeOf(at, h.logical));
    if (const auto other = byName.find(h.name);
        other != byName.end() && (same == byPlace.end() || other->second != same->second)) {
      // The user's name belongs to the hint's address: the label elsewhere gets its own back.
      LabelEntry &l = layout.labels[other->second];
      l.name = generatedName(l);
      byName.erase(other);
      // Indexed again under its generated name, so that a later hint asking for that name finds
      // it.
      byName.emplace(l.name, static_cast<size_t>(&l - layout.labels.data()));
    }
    if (same != byPlace.end()) {
      LabelEntry &l = layout.labels[same->second];
      // The old name is freed first, otherwise a later hint using it would take this label for its
      // holder and undo the new name.
      byName.erase(l.name);
      l.name = h.name;
      l.logical = h.logical;
      byName.emplace(h.name, same->second);
    } else {
      (at >= 0 ? physical : logicalOnly).push_back(LabelEntry{h.name, at, h.logical});
    }
  }
  // Keeps labels with a physical address ahead of the logical-only ones.
  const auto firstLogical = std::find_if(layout.labels.begin(), layout.labels.end(),
                                         [](const LabelEntry &l) { return l.physical < 0; });
  layout.labels.insert(firstLogical, physical.begin(), physical.end());
  layout.labels.insert(layout.labels.end(), logicalOnly.begin(), logicalOnly.end());
}

std::vector<std::string> MapHints::warnings() const {
  std::vector<std::pair<int, std::string>> all;
  if (generated_ != 0) {
    all.emplace_back(firstGenerated_,
                     plural(generated_, "name", "names") +
                         " of the map's own forms (sub_BB_AAAA, loc_BB_AAAA, lAAAA_NN, "
                         "section names) not taken: each run makes them again");
  }
  for (const auto &[line, why] : unused_) {
    all.emplace_back(line, "not applicable: " + why);
  }
  // Reasons were added by different steps, so they are put in line order here; the stable sort
  // keeps several for one line in the order they arose.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (const auto &[line, text] : all) {
    lines.push_back(path_ + ":" + std::to_string(line) + ": " + text);
  }
  return lines;
}

std::vector<std::string> MapHints::summaryLines() const {
  // Without a hints file, just the lines in moreLines_ remain.
  if (!loaded_) {
    return moreLines_;
  }
  std::string line = "hints " + path_ + ": " + plural(names_, "name", "names") + ", " +
                     plural(entries_, "routine entry", "routine entries") + ", " +
                     std::to_string(code_) + " code, " + std::to_string(data_) + " data, " +
                     plural(routines_, "routine described", "routines described") + ", " +
                     plural(windows_, "window", "windows") + ", " +
                     plural(comments_, "comment", "comments");
  if (!unused_.empty()) {
    line += "; " + std::to_string(unused_.size()) + " not applicable (see the warnings)";
  }
  std::vector<std::string> lines{line};
  lines.insert(lines.end(), moreLines_.begin(), moreLines_.end());
  return lines;
}

} // namespace tarvolex
