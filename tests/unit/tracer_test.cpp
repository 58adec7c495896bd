// The map's tracer on small programs: which bank a call lands in after the register tracking
// rules, and what evidence against code drops a path. Each case is a reset routine at $E000 of
// bank 0 of a 32 KiB image (banks 1-3 hold a one-byte RTS at the start of each 256 bytes), and
// the outcome: the routines found (physical addresses), the calls into an unknown window
// (logical addresses), how many paths were dropped, and where paths ended otherwise than at a
// return (the report's records).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "bytemap.h"
#include "memorymap.h"
#include "rom.h"
#include "test_support.h"
#include "tracer.h"

namespace tarvolex {
namespace {

struct TraceCase {
  const char *name;
  std::vector<uint8_t> reset;      ///< bytes at $E000 (bank 0)
  std::vector<int32_t> routines;   ///< physical addresses of the routines found, sorted
  std::vector<uint16_t> unknown;   ///< logical addresses of calls into unknown windows
  uint64_t dropped = 0;            ///< paths dropped as data
  std::vector<uint8_t> extra = {}; ///< bytes at $E100 (bank 0)
  /// Path ends that are not returns: cause, logical address of the place, what it needs there.
  std::vector<std::tuple<StopCause, uint16_t, uint16_t>> stops = {};
  std::vector<RoutineHint> routineHints = {}; ///< what a user says (the hints file)
  std::vector<WindowHint> windowHints = {};
  std::vector<int> unusedHints = {}; ///< lines of the hints that did not apply
};

void PrintTo(const TraceCase &c, std::ostream *out) { *out << c.name; }

class MapTracer : public ::testing::TestWithParam<TraceCase> {};

TEST_P(MapTracer, FindsTheRoutinesOfItsBanks) {
  const TraceCase &c = GetParam();
  std::vector<uint8_t> image(0x8000, 0xFF);
  for (int bank = 1; bank < 4; ++bank) {
    for (int at = 0; at < 0x2000; at += 0x100) {
      image[static_cast<size_t>(bank * 0x2000 + at)] = 0x60; // RTS
    }
  }
  std::copy(c.reset.begin(), c.reset.end(), image.begin());
  std::copy(c.extra.begin(), c.extra.end(), image.begin() + 0x100);
  for (int v = 0; v < 5; ++v) { // every vector at the reset routine
    image[static_cast<size_t>(0x1FF6 + 2 * v)] = 0x00;
    image[static_cast<size_t>(0x1FF7 + 2 * v)] = 0xE0;
  }
  test::ScratchDir dir;
  MemoryMap map;
  ASSERT_EQ(initializeMemoryMap(&map), 1);
  ASSERT_EQ(loadROM(dir.write("image.pce", image).c_str(), &map), 1);
  ByteMap bytes(&map, cartridgeOwnPages(&map));
  TraceInput input;
  input.map = &map;
  input.entries.push_back(EntryPoint{"irq_reset", 0xE000, resetRegisters()});
  input.routineHints = c.routineHints;
  input.windowHints = c.windowHints;
  const TraceResult r = traceCode(input, bytes);
  std::vector<int32_t> routines;
  for (const Routine &routine : r.routines) {
    routines.push_back(routine.physical);
  }
  std::sort(routines.begin(), routines.end());
  std::vector<uint16_t> unknown;
  for (const UnknownCall &call : r.unknownCalls) {
    unknown.push_back(call.logical);
  }
  EXPECT_EQ(routines, c.routines);
  EXPECT_EQ(unknown, c.unknown);
  EXPECT_EQ(r.stats.segmentsDropped, c.dropped);
  EXPECT_EQ(r.unusedHintLines, c.unusedHints);
  std::vector<std::tuple<StopCause, uint16_t, uint16_t>> stops;
  for (const PathStop &stop : r.stops) {
    stops.emplace_back(stop.cause, stop.logical, stop.needed);
  }
  std::sort(stops.begin(), stops.end());
  EXPECT_EQ(stops, c.stops);
  destroyMemoryMap(&map);
}

// Opcodes
constexpr uint8_t LDA = 0xA9, TAM = 0x53, TMA = 0x43, PHA = 0x48, PLA = 0x68, JSR = 0x20,
                  RTS = 0x60, INCA = 0x1A, CLA = 0x62, TXA = 0x8A, SAX = 0x22, BEQ = 0xF0,
                  STA = 0x8D, JMPI = 0x6C, BRA = 0x80, JMPX = 0x7C, LDAA = 0xAD,
                  CMP = 0xC9, LDX = 0xA2;

// A routine hint at a logical address of any bank.
RoutineHint routineAt(uint16_t logical, int line) {
  RoutineHint h;
  h.logical = logical;
  h.line = line;
  return h;
}
RoutineHint neverReturns(uint16_t logical) {
  RoutineHint h = routineAt(logical, 1);
  h.neverReturns = true;
  return h;
}
RoutineHint inlineBytes(uint16_t logical, uint8_t n) {
  RoutineHint h = routineAt(logical, 1);
  h.inlineBytes = n;
  return h;
}
RoutineHint keepsMprs(uint16_t logical) {
  RoutineHint h = routineAt(logical, 1);
  h.keepsMprs = true;
  return h;
}
RoutineHint table(uint16_t logical, uint16_t at, uint16_t words) {
  RoutineHint h = routineAt(logical, 1);
  h.tableLogical = at;
  h.tableWords = words;
  return h;
}

// Maps bank 1 at $A000 and calls $E100 (the case's routine), then $A000.
const std::vector<uint8_t> kCallThenBank1 = {LDA,  1,   TAM,  0x20, JSR, 0x00,
                                             0xE1, JSR, 0x00, 0xA0, RTS};

const TraceCase g_Cases[] = {
    {"tam_sets_every_register_of_its_mask",
     {LDA, 1, TAM, 0x60, JSR, 0x00, 0xA0, JSR, 0x00, 0xC1, RTS},
     {0x0000, 0x2000, 0x2100},
     {}},
    {"transfers_increments_and_tma",
     {CLA, INCA, INCA, TAM, 0x40, TMA, 0x40, SAX, TXA, TAM, 0x20, // MPR6 = MPR5 = 2
      JSR, 0x00, 0xC0, JSR, 0x00, 0xA2, RTS},
     {0x0000, 0x4000, 0x4200},
     {}},
    {"far_call_restores_the_register",
     {LDA, 1,    TAM,  0x40, TMA, 0x40, PHA, LDA,  3,    TAM, 0x40,
      JSR, 0x00, 0xC0, PLA,  TAM, 0x40, JSR, 0x00, 0xC1, RTS},
     {0x0000, 0x2100, 0x6000},
     {}},
    {"a_callee_that_maps_one_bank_on_every_path",
     {JSR, 0x00, 0xE1, JSR, 0x00, 0xC0, RTS},
     {0x0000, 0x0100, 0x2000},
     {},
     0,
     {BEQ, 5, LDA, 1, TAM, 0x40, RTS, LDA, 1, TAM, 0x40, RTS}},
    {"a_callee_whose_paths_map_different_banks",
     {JSR, 0x00, 0xE1, JSR, 0x00, 0xC0, RTS},
     {0x0000, 0x0100},
     {0xC000},
     0,
     {BEQ, 5, LDA, 1, TAM, 0x40, RTS, LDA, 2, TAM, 0x40, RTS},
     {{StopCause::UnknownWindow, 0xE003, 0xC000}}},
    {"no_tam_no_bank",
     {JSR, 0x00, 0x80, RTS},
     {0x0000},
     {0x8000},
     0,
     {},
     {{StopCause::UnknownWindow, 0xE000, 0x8000}}},
    {"a_call_into_ram_that_holds_nothing_known",
     {LDA, 0xF8, TAM, 0x02, JSR, 0x00, 0x22, RTS},
     {0x0000},
     {},
     0,
     {},
     {{StopCause::UnknownRamCall, 0xE004, 0x2200}}},
    // Two paths store two values; after a call that forgets them, neither is believed.
    {"a_pointer_given_two_values_is_not_followed",
     {LDA, 0xF8, TAM, 0x02, LDA, 0x00, STA, 0x00, 0x22, LDA, 0xE1, STA, 0x01, 0x22, BEQ, 5, LDA,
      0x10, STA, 0x00, 0x22, JSR, 0x00, 0x80, JMPI, 0x00, 0x22},
     {0x0000},
     {0x8000},
     0,
     {RTS},
     {{StopCause::UnknownWindow, 0xE015, 0x8000}, {StopCause::UnstoredPointer, 0xE018, 0x2200}}},
    {"a_pointer_given_one_value_is_followed",
     {LDA, 0xF8, TAM, 0x02, LDA, 0x00, STA, 0x00, 0x22, LDA, 0xE1, STA, 0x01, 0x22, JMPI, 0x00,
      0x22},
     {0x0000, 0x0100},
     {},
     0,
     {RTS}},
    {"a_path_into_two_undefined_opcodes_is_dropped",
     {BEQ, 1, RTS, 0x0B, 0x1B, RTS},
     {0x0000},
     {},
     1,
     {},
     {{StopCause::Rejected, 0xE004, 0}}},
    {"a_branch_into_its_own_bytes_is_dropped", // BBS7 <$ff, *+2: $ff filler
     {BEQ, 1, RTS, 0xFF, 0xFF, 0xFF},
     {0x0000},
     {},
     1,
     {},
     {{StopCause::Rejected, 0xE003, 0}}},
    {"a_path_into_the_middle_of_an_instruction_is_dropped",
     {BEQ, 1, RTS, LDA, 0x60, BRA, 0xFD}, // BRA back to the operand of LDA
     {0x0000},
     {},
     1,
     {},
     {{StopCause::Rejected, 0xE004, 0}}},
    {"a_path_into_brk_is_dropped",
     {BEQ, 1, RTS, 0xEA, 0x00, RTS},
     {0x0000},
     {},
     1,
     {},
     {{StopCause::Rejected, 0xE004, 0}}},
    {"a_known_flag_of_the_routine_decides_its_branch",
     {LDX, 0x10, BEQ, 1, RTS, 0x0B, 0x1B}, // never taken: the undefined opcodes are not met
     {0x0000},
     {},
     0},
    {"a_flag_the_caller_passed_decides_nothing",
     {LDA, 1, TAM, 0x40, CLA, CMP, 0, JSR, 0x00, 0xE1, RTS}, // Z = 1 at the call
     {0x0000, 0x0100, 0x2000},
     {},
     0,
     {BEQ, 3, JSR, 0x00, 0xC0, RTS}},
    {"a_callee_dropped_as_evidence_returns_to_its_caller",
     {JSR, 0x00, 0xE1, JSR, 0x10, 0xE1, RTS},
     {0x0000, 0x0100, 0x0110},
     {},
     1,
     {0x0B, 0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, RTS},
     {{StopCause::Rejected, 0xE101, 0}}},
    // What the hints file says of routines and windows, each against the same program without it.
    {"without_hints_a_call_follows_its_callee",
     kCallThenBank1,
     {0x0000, 0x0100, 0x2000},
     {},
     0,
     {RTS}},
    {"a_routine_that_never_returns_ends_the_path_at_its_call",
     kCallThenBank1,
     {0x0000, 0x0100},
     {},
     0,
     {RTS},
     {},
     {neverReturns(0xE100)}},
    {"without_hints_a_routine_taking_its_return_address_stops_its_caller",
     {LDA, 1, TAM, 0x20, JSR, 0x00, 0xE1, 0xFF, 0xFF, JSR, 0x00, 0xA0, RTS},
     {0x0000, 0x0100},
     {},
     0,
     {PLA, PLA, RTS}},
    {"inline_arguments_are_skipped_after_the_call",
     {LDA, 1, TAM, 0x20, JSR, 0x00, 0xE1, 0xFF, 0xFF, JSR, 0x00, 0xA0, RTS},
     {0x0000, 0x0100, 0x2000},
     {},
     0,
     {PLA, PLA, RTS},
     {},
     {inlineBytes(0xE100, 2)}},
    {"without_hints_the_mprs_a_callee_sets_hold_after_it",
     kCallThenBank1,
     {0x0000, 0x0100, 0x4000},
     {},
     0,
     {LDA, 2, TAM, 0x20, RTS}},
    {"a_routine_that_keeps_the_mprs_returns_with_the_callers",
     kCallThenBank1,
     {0x0000, 0x0100, 0x2000},
     {},
     0,
     {LDA, 2, TAM, 0x20, RTS},
     {},
     {keepsMprs(0xE100)}},
    {"without_hints_a_jump_table_goes_on_while_its_words_hold_up",
     {LDA, 1, TAM, 0x20, JSR, 0x00, 0xE1, RTS},
     {0x0000, 0x0100, 0x2000, 0x2100},
     {},
     0,
     {JMPX, 0x10, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xA0, 0x00, 0xA1}},
    {"a_table_of_a_hint_has_the_words_it_says",
     {LDA, 1, TAM, 0x20, JSR, 0x00, 0xE1, RTS},
     {0x0000, 0x0100, 0x2000},
     {},
     0,
     {JMPX, 0x10, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xA0, 0x00, 0xA1},
     {},
     {table(0xE100, 0xE110, 1)}},
    {"without_hints_a_bank_read_from_ram_is_unknown",
     {LDAA, 0x10, 0x20, TAM, 0x20, JSR, 0x00, 0xA0, RTS},
     {0x0000},
     {0xA000},
     0,
     {},
     {{StopCause::UnknownWindow, 0xE005, 0xA000}}},
    {"a_window_hint_gives_the_bank_over_its_range",
     {LDAA, 0x10, 0x20, TAM, 0x20, JSR, 0x00, 0xA0, RTS},
     {0x0000, 0x2000},
     {},
     0,
     {},
     {},
     {},
     {WindowHint{0x0000, 0x00FF, 5, 1, 3}}},
    {"hints_never_met_are_reported_by_line",
     {RTS},
     {0x0000},
     {},
     0,
     {},
     {},
     {routineAt(0xC000, 7)},
     {WindowHint{0x6000, 0x60FF, 4, 3, 9}},
     {7, 9}},
    {"an_rts_with_two_bytes_it_pushed_jumps_to_their_word_plus_one",
     {LDA, 1, TAM, 0x40, LDA, 0xE0, PHA, LDA, 0xFF, PHA, RTS},
     {0x0000, 0x2000},
     {},
     0,
     {JSR, 0x00, 0xC0, RTS}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MapTracer, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<TraceCase> &param) {
                           return std::string(param.param.name);
                         });

} // namespace
} // namespace tarvolex
