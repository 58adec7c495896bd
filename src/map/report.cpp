/*
 * Turns the places where tracing stopped into the text of report.txt and its one-line summary.
 * describeStops() adds each new stop to a list along with its disassembled instruction;
 * reportText() sorts that list and writes one group per cause, and reportSummaryLine() counts it
 * by cause. A stop's cause selects its wording, its paste option and its hints section. Nothing
 * here is kept between calls: the caller's list carries the state, so stops from several traces
 * can be gathered before the text is made.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string_view>
#include <tuple>

#include "instruction.h"
#include "listing.h"

namespace tarvolex {

namespace {

// The loops below cast 0 to 5 to StopCause, so this bound has to grow with the enum. A cause
// beyond it would still count in the totals but get no group and no entry in the summary's
// parentheses.
constexpr size_t kCauses = 6;

const char *causeName(StopCause cause) {
  switch (cause) {
  case StopCause::UnknownWindow:
    return "unknown window";
  case StopCause::UnstoredPointer:
    return "pointer nobody stored";
  case StopCause::UnknownRamCall:
    return "call into unknown RAM";
  case StopCause::Rejected:
    return "rejected bytes";
  case StopCause::Limit:
    return "limits";
  case StopCause::LoggedData:
    return "logged data";
  }
  return "?";
}

// What each cause means, under its heading.
const char *causeText(StopCause cause) {
  switch (cause) {
  case StopCause::UnknownWindow:
    return "a target in a window whose bank the path does not know";
  case StopCause::UnstoredPointer:
    return "a jump through a pointer or table whose value no traced code gave";
  case StopCause::UnknownRamCall:
    return "a call or jump into memory that is not the image's and holds nothing known";
  case StopCause::Rejected:
    return "bytes that are no code: the path from there was dropped";
  case StopCause::Limit:
    return "a bound of the tracer";
  case StopCause::LoggedData:
    return "bytes the code/data log has as data";
  }
  return "";
}

// Text in parts: g++ 12 warns wrongly about "text" + std::string.
std::string cat(std::initializer_list<std::string_view> parts) {
  // The views may point into temporaries such as the result of hex4(). Those live until the
  // caller's full expression ends, and the copying is finished by then.
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

// Negative is how registers, MPRs and banks say "not known", so it has to be tested before the
// cast to unsigned, which would print it as a large number.
std::string hex2(int16_t value) {
  if (value < 0) {
    return "--";
  }
  char text[8];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(value));
  return text;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// The listing's line of the instruction, its spaces cut to one, and its size.
std::string instructionAt(const MemoryMap &map, int32_t physical, uint16_t logical, uint8_t &size) {
  // Set before the early return, because hintFor() reads a size of 0 as "no instruction here" and
  // then words its hint differently.
  size = 0;
  if (physical < 0 || readByte(&map, static_cast<uint32_t>(physical)) < 0) {
    return std::string();
  }
  const Instruction ins = decodeInstruction(&map, static_cast<uint64_t>(physical), logical);
  size = ins.row->size;
  std::string line;
  formatInstruction(ins, nullptr, line);
  std::string text;
  // Each run of spaces or newlines becomes one space, and leading ones vanish because nothing is
  // in `text` yet: "  LDA   $2000 \n" gives "LDA $2000 ", whose last space the loop after this
  // removes.
  for (const char c : line) {
    if (c == ' ' || c == '\n') {
      if (!text.empty() && text.back() != ' ') {
        text += ' ';
      }
    } else {
      text += c;
    }
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Serves both as the identity of a stop and as its sort order. The cause comes first so that
// sorting yields the groups of the report. The registers are left out: stops that differ just in
// what was known before the instruction are one entry.
auto placeKey(const PathStop &s) {
  return std::make_tuple(static_cast<uint8_t>(s.cause), s.physical, s.logical, s.needed);
}

// "needs" and "paste" of a path end.
std::pair<std::string, std::string> whatWouldHelp(const PathStop &s) {
  // BB and AAAA in the texts below are placeholders for the user to fill in. An option that can be
  // pasted has to begin with "-e" and all other answers with "none", since reportText() tells them
  // apart by that prefix.
  const std::string target = cat({"$", hex4(s.needed)});
  switch (s.cause) {
  case StopCause::UnknownWindow: {
    // A window is 8 KiB, so its number shifted by 13 is its first address: window 3 is shown as
    // MPR3 ($6000-$7fff). A negative window is shown as 0.
    const unsigned w = s.window < 0 ? 0u : static_cast<unsigned>(s.window);
    return {cat({"the bank in MPR", std::to_string(w), " ($", hex4(w << 13), "-$",
                 hex4((w << 13) | 0x1FFF), ") for ", target, ", ", s.detail,
                 " (BB below: that bank, when it is one of the image's)"}),
            cat({"-e BB:", hex4(s.needed)})};
  }
  case StopCause::UnstoredPointer:
    return {cat({"the word at ", target, ", where the jump goes: ", s.detail,
                 " (BB:AAAA below: the routine it holds)"}),
            "-e BB:AAAA"};
  case StopCause::UnknownRamCall:
    return {cat({"code at ", target, ", ", s.detail, ", that no traced path put there"}),
            "none: -e takes code in the image's own banks"};
  case StopCause::Rejected:
  case StopCause::Limit:
    return {cat({"nothing: ", s.detail}), "none"};
  case StopCause::LoggedData:
    return {cat({"nothing: the log has these bytes as data (", s.detail, ")"}),
            "none: without --cdl the path goes on"};
  }
  return {"", ""};
}

// The "hint" line: the section of the hints file that lets the map go on, as its keys.
std::string hintFor(const ReportedStop &r) {
  const PathStop &s = r.stop;
  const std::string program =
      r.hintProgram.empty() ? std::string() : cat({", program = ", r.hintProgram});
  // Hexadecimal without padding. For a negative address this text is meaningless, but the unknown
  // window case returns before using it and the other cases don't use it.
  char physical[16];
  std::snprintf(physical, sizeof physical, "%x", static_cast<unsigned>(s.physical));
  switch (s.cause) {
  case StopCause::UnknownWindow: {
    const unsigned w = s.window < 0 ? 0u : static_cast<unsigned>(s.window);
    // Without an instruction to attach a bank to, the hint describes the target itself. For a
    // needed address of $6123 it reads "physical = BB * 2000 + 0123, logical = 6123": the offset
    // in the bank is the low 13 bits.
    if (s.physical < 0 || r.size == 0) {
      return cat({"[-] with physical = BB * 2000 + ", hex4(s.needed & 0x1FFF),
                  ", logical = ", hex4(s.needed), ", holds = routine", program});
    }
    // With an instruction there, the hint covers exactly its bytes and names the window's first
    // address and the bank, so the mapping is given where the path lacked it.
    return cat({"[-] with physical = ", physical, ", logical = ", hex4(s.logical), ", window = ",
                hex4(w << 13), ", bank = BB, size = ", std::to_string(r.size), program});
  }
  case StopCause::UnstoredPointer:
    return cat({"[-] with the physical and logical address of the routine the word holds, "
                "holds = routine",
                program});
  default:
    return "none";
  }
}

} // namespace

void describeStops(const std::vector<PathStop> &stops, const MemoryMap &map,
                   std::vector<ReportedStop> &out) {
  // Seeded from `out`, so repeated calls with the same list add no duplicates. Of several stops
  // with equal keys the first one stays, and the registers shown are its own.
  std::set<decltype(placeKey(PathStop{}))> have;
  for (const ReportedStop &r : out) {
    have.insert(placeKey(r.stop));
  }
  for (const PathStop &s : stops) {
    if (have.insert(placeKey(s)).second) {
      uint8_t size = 0;
      std::string text = instructionAt(map, s.physical, s.logical, size);
      // The program names stay empty and takesEntry stays true here. For a CD program these have
      // to be set on the new entry afterwards, or the report will offer it -e options.
      out.push_back(ReportedStop{s, std::move(text), std::string(), true, std::string(), size});
    }
  }
}

std::string reportText(const std::vector<ReportedStop> &stops, const std::string &image) {
  std::vector<const ReportedStop *> sorted;
  for (const ReportedStop &r : stops) {
    sorted.push_back(&r);
  }
  // Pointers are sorted, so the caller's list keeps its order and no strings are copied. Entries
  // with equal keys stay in the order in which they were added.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ReportedStop *x, const ReportedStop *y) {
    return placeKey(x->stop) < placeKey(y->stop);
  });
  std::string text = cat({"; where tarvolex-map stopped following the code of ", image, ": ",
                          std::to_string(stops.size()),
                          stops.size() == 1 ? " path end that is not a return\n"
                                            : " path ends that are not returns\n"});
  text += "; by cause, then bank and address; each with its instruction, what the path knew\n"
          "; before it (-- not known), what would let the map go on, an option to paste and the\n"
          "; section of the hints file (hints.cfg in DIR) that gives it for good\n";
  for (size_t c = 0; c < kCauses; ++c) {
    const auto cause = static_cast<StopCause>(c);
    // Counted in a pass of its own because the heading with the number precedes the entries. A
    // cause without stops gets no heading.
    size_t count = 0;
    for (const ReportedStop *r : sorted) {
      count += r->stop.cause == cause ? 1 : 0;
    }
    if (count == 0) {
      continue;
    }
    text +=
        cat({"\n", causeName(cause), ": ", std::to_string(count), ", ", causeText(cause), "\n"});
    for (const ReportedStop *r : sorted) {
      const PathStop &s = r->stop;
      if (s.cause != cause) {
        continue;
      }
      // The bank is the physical address without its 13 offset bits: 0x2a123 is bank 15. A
      // negative address is caught first and shown as "--".
      const std::string bank =
          s.physical < 0 ? std::string("--") : hex2(static_cast<int16_t>(s.physical >> 13));
      text +=
          cat({"  ", bank, ":", hex4(s.logical), "  ",
               r->instruction.empty() ? std::string_view("(no instruction)")
                                      : std::string_view(r->instruction),
               r->program.empty() ? "" : "  (", r->program, r->program.empty() ? "" : ")", "\n"});
      const Registers &k = s.registers;
      text += cat({"    knew   A=", hex2(k.a), " X=", hex2(k.x), " Y=", hex2(k.y), " MPR0-7"});
      for (const int16_t m : k.mpr) {
        text += ' ';
        text += hex2(m);
      }
      auto [needs, paste] = whatWouldHelp(s);
      // Only a real option is replaced. Texts that already begin with "none" keep their more
      // specific reason, and the hint line still applies to such a program.
      if (!r->takesEntry && paste.starts_with("-e")) {
        paste = "none: -e gives entry points of the boot program only";
      }
      text +=
          cat({"\n    needs  ", needs, "\n    paste  ", paste, "\n    hint   ", hintFor(*r), "\n"});
    }
  }
  return text;
}

std::string reportSummaryLine(const std::vector<ReportedStop> &stops, const std::string &file) {
  std::string line = cat(
      {file, ": ", std::to_string(stops.size()),
       stops.size() == 1 ? " path end that is not a return" : " path ends that are not returns"});
  // Two unknown windows and one limit give "report.txt: 3 path ends that are not returns (unknown
  // window 2, limits 1)". With no stops the parentheses are left out.
  std::string causes;
  for (size_t c = 0; c < kCauses; ++c) {
    size_t count = 0;
    for (const ReportedStop &r : stops) {
      count += r.stop.cause == static_cast<StopCause>(c) ? 1 : 0;
    }
    if (count != 0) {
      causes += cat({causes.empty() ? "" : ", ", causeName(static_cast<StopCause>(c)), " ",
                     std::to_string(count)});
    }
  }
  return causes.empty() ? line : cat({line, " (", causes, ")"});
}

} // namespace tarvolex
