#pragma once
// The tracer: follows the code of an image from its entry points the way the processor would,
// without running it, and marks what it finds in a ByteMap.
//
// Input, so that any image kind can be traced (a cartridge here, a CD's loaded program later):
// the memory map, the entry points (each with a name, a logical address and what is known of
// the eight mapping registers there), logical addresses that are external calls (a jump table
// of code outside the image, such as a BIOS: named, never followed) and, through the ByteMap,
// the pages that are the image's own bytes. Nothing outside those pages is ever called code.
//
// How a path is followed: it runs on an abstract HuC6280 (machine.h) whose state is Registers:
// A, X, Y, the carry and N/Z, the stack, the MPRs and a bounded memory of bytes it stored, each
// value a byte or kUnknown. The state is stepped instruction by instruction; a path is cut into
// segments at every branch, call, jump and return, and (address, state) pairs are followed once
// each, at most kStatesPerAddress per address and then more with only what all the states
// that came there agree on (their join).
// - Code is followed only where the MPR of its window is known and shows an own page, a copy
//   of own bytes in RAM (a TII/TDD from them), or bytes the path stored itself.
// - A conditional branch goes both ways unless its flag comes from the routine's own constants.
// - JSR/BSR: the callee is traced with the caller's state (once per distinct state). The caller
//   goes on with what the plain returns agree on, the MPR of its own window and MPR7 kept where
//   they do not say; after a callee not followed to its end (a path dropped, a window or RAM not
//   known, a limit), with those two MPRs only. A callee some of whose paths take the return
//   address off the stack makes its caller's return not plain.
// - RTS with two bytes the routine pushed is a jump to that word + 1 (or to the words of the
//   table they were loaded from).
// - JMP (abs) through two bytes the path knows; else, after the direct paths, through what
//   traced code stored there (one value per byte, pairs stored together, a table's words).
// - Interrupt handlers last: their unknown MPRs take the one bank every TAM found gave them, and
//   loads of RAM that every store gave one value get it.
// Evidence against code: a segment is dropped, with one warning naming where it starts, when it
// meets a second undefined opcode, a BRK, the middle of an instruction found before, a branch
// into its own bytes, data the tracer marked itself, or the end of its window into bytes it
// cannot follow. One undefined opcode on a segment is taken as a one-byte no-operation: that
// byte is data. A path that meets data of outside evidence (kExternalEvidence) ends there,
// keeping what it found, with a warning; the words of a jump table may be such data. Every
// path end that is not a return is recorded in TraceResult::stops, once per place, cause and
// need.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytemap.h"
#include "memorymap.h"

namespace tarvolex {

constexpr int16_t kUnknown = -1;
constexpr int kStackDepth = 8;
constexpr int kKnownBytes = 16; ///< bytes of memory a path keeps, beyond the image's own

/// A byte of memory a path stored (zero page, RAM, a patched byte of a copy): its logical
/// address, the value (or kUnknown) and, for a value read from a table under an index not
/// known, that table (an id of the tracer's; 0: none).
struct KnownByte {
  uint16_t logical = 0;
  int16_t value = kUnknown;
  uint32_t from = 0;
  bool passed = false; ///< known where the routine was called, not from its own constants
  bool operator==(const KnownByte &) const = default;
};

/// What a path knows of the processor: each value a byte 0-255 or kUnknown.
struct Registers {
  std::array<int16_t, 8> mpr;
  int16_t a = kUnknown, x = kUnknown, y = kUnknown;
  uint8_t depth = 0;                      ///< values on the stack
  std::array<int16_t, kStackDepth> stack; ///< unused slots hold kUnknown
  std::array<int16_t, 8> memory;          ///< the bytes at TraceInput::trackedMemory
  /// The flags a known value set: 0 or 1, kUnknown when not known.
  int8_t carry = kUnknown, zero = kUnknown, negative = kUnknown;
  /// The stack's depth below the path's own pushes is not known (a loop moved it, or pushes
  /// fell off): a pull there reads an unknown value and is no pull from the caller's frame.
  bool looseStack = false;
  /// A write whose address is not known was made: on an image whose own bytes are RAM (a CD's
  /// program), they are no longer read as loaded.
  bool clobbered = false;
  /// The path pulled from below its own pushes or made a stack of its own: its returns are no
  /// plain returns to its caller.
  bool belowFrame = false;
  bool setT = false; ///< SET before: the next instruction works on zero page at X, not on A
  /// The table a value of A, X, Y came from (see KnownByte::from), and of each stack slot.
  std::array<uint32_t, 3> from{};
  std::array<uint32_t, kStackDepth> stackFrom{};
  /// Where X and Y got a value not known: tells two reads under one index from reads under two.
  uint16_t xToken = 0, yToken = 0;
  /// Values known where the routine was called (arguments), not from its own constants: bits
  /// of A, X, Y, the carry and N/Z (see kPassedA ...), and of each stack slot. A branch is
  /// decided only on flags of its own constants: another call may pass other values.
  uint8_t passed = 0;
  uint8_t stackPassed = 0;
  uint8_t knownCount = 0; ///< used entries of `known`, sorted by address
  std::array<KnownByte, kKnownBytes> known{};

  Registers() {
    mpr.fill(kUnknown);
    stack.fill(kUnknown);
    memory.fill(kUnknown);
  }
  bool operator==(const Registers &) const = default;
};

/// The registers after a cartridge reset: MPR7 = bank 0, everything else unknown.
Registers resetRegisters();

struct EntryPoint {
  std::string name; ///< label name; empty to have one made from bank and address
  uint16_t logical = 0;
  Registers registers; ///< what is known where it starts
  /// An interrupt handler: it runs in the middle of other code, so it is followed after every
  /// other entry, and each of its unknown MPRs takes the one bank that every TAM found gave it
  /// (when they all gave it the same known bank).
  bool interrupt = false;
};

struct ExternalCall {
  std::string name;
  uint16_t logical = 0;
};

enum class RoutineOrigin : uint8_t { Entry, Call, JumpTable, Pointer };

/// A routine entry found: its own physical address and the logical one it was reached at.
struct Routine {
  int32_t physical = 0;
  uint16_t logical = 0;
  RoutineOrigin origin = RoutineOrigin::Call;
  std::string name; ///< given by an entry point; empty otherwise
};

/// A call whose target lies in a window whose bank is not known.
struct UnknownCall {
  uint16_t logical = 0;
  std::string name; ///< an entry point's name when an entry lies in such a window
};

struct TraceStats {
  uint64_t segmentsDropped = 0;   ///< warnings: paths dropped as evidence against code
  uint64_t brkEnds = 0;           ///< of those, paths that met a BRK
  uint64_t undefinedSkipped = 0;  ///< undefined opcodes taken as a no-operation
  uint64_t indirectEnds = 0;      ///< paths that ended at JMP (abs)
  uint64_t unknownWindowEnds = 0; ///< targets in a window whose bank is not known
  uint64_t jumpTables = 0;        ///< JMP (abs,X) tables followed
  uint64_t jumpTableEntries = 0;
  uint64_t pointerTargets = 0; ///< JMP (abs) targets read from the image or from stored pointers
  uint64_t limitHits = 0;      ///< states not followed because of the per-address limit
  uint64_t loggedDataEnds = 0; ///< warnings: paths that ended at data of a code/data log
};

/// Adds the counts of another trace (of an overlay, of more entry points).
inline TraceStats &operator+=(TraceStats &a, const TraceStats &b) {
  a.segmentsDropped += b.segmentsDropped;
  a.brkEnds += b.brkEnds;
  a.undefinedSkipped += b.undefinedSkipped;
  a.indirectEnds += b.indirectEnds;
  a.unknownWindowEnds += b.unknownWindowEnds;
  a.jumpTables += b.jumpTables;
  a.jumpTableEntries += b.jumpTableEntries;
  a.pointerTargets += b.pointerTargets;
  a.limitHits += b.limitHits;
  a.loggedDataEnds += b.loggedDataEnds;
  return a;
}

/// What a user knows of a routine that the tracer cannot see (the hints file).
struct RoutineHint {
  uint16_t logical = 0;
  int32_t physical = -1;        ///< the entry's own address; -1: any bank at `logical`
  bool neverReturns = false;    ///< nothing after a call to it is followed
  uint8_t inlineBytes = 0;      ///< bytes of inline arguments after its JSR; the call returns past them
  bool keepsMprs = false;       ///< returns with the MPRs it was called with
  uint16_t tableLogical = 0;    ///< jumps through a table of `tableWords` words here
  uint16_t tableWords = 0;      ///< 0: no table
  int line = 0;                 ///< where it was given, for the report of hints not applicable
};

/// The bank a window holds while code in a physical range runs, where the tracer cannot know it.
struct WindowHint {
  int32_t physicalFrom = 0, physicalTo = 0; ///< the code's own addresses, inclusive
  uint8_t window = 0;                       ///< 0-7: MPR number
  uint8_t bank = 0;
  int line = 0;
};

/// Why a path ended otherwise than at a return, for the report of where tracing stopped.
enum class StopCause : uint8_t {
  UnknownWindow,   ///< a target in a window whose bank is not known
  UnstoredPointer, ///< a jump through a pointer that no traced code stored
  UnknownRamCall,  ///< a call or jump into RAM that holds nothing known
  Rejected,        ///< bytes that are evidence against code
  Limit,           ///< a per-address or per-path limit
  LoggedData,      ///< data of a code/data log
};

/// One path end of a StopCause: where, what the path knew, and what would let it go on.
struct PathStop {
  int32_t physical = -1; ///< the instruction's own address; -1 when it has none
  uint16_t logical = 0;
  StopCause cause = StopCause::UnknownWindow;
  Registers registers;   ///< known before the instruction
  uint16_t needed = 0;   ///< the pointer's address, or the target whose window is unknown
  int8_t window = -1;    ///< the window whose bank is unknown; -1: none
  std::string detail;    ///< one line, without a newline
};

struct TraceInput {
  const MemoryMap *map = nullptr;
  std::vector<EntryPoint> entries;
  std::vector<ExternalCall> externals;
  uint16_t trackedMemory = 0; ///< logical address of eight RAM bytes paths track; 0: none
  /// What an external call does beyond the rule above, for calls whose effect the caller knows
  /// (a CD's cd_read maps the bank it loads into): given the registers at the call, it changes
  /// those after it. May be empty.
  std::function<void(uint16_t target, const Registers &at, uint16_t returnAt, Registers &after)>
      externalEffect;
  std::vector<RoutineHint> routineHints;
  std::vector<WindowHint> windowHints;
  /// Called once for each (instruction, state) a path steps over, with what the path knew
  /// before it: the references and the texts are found from these. May be empty.
  std::function<void(int32_t physical, uint16_t logical, const Registers &before)> onInstruction;
  /// The image's own bytes are RAM (a CD's programs): stores change them, and `loaded` (when
  /// set) says which of them hold what was loaded; the others are read as not known.
  bool ownBytesWritable = false;
  std::function<bool(int32_t own)> loaded;
  /// Addresses of interrupt hooks outside the image (the System Card's VSYNC and HSYNC hooks):
  /// a pointer that traced code stored in one is followed as an interrupt handler.
  std::vector<uint16_t> interruptHooks;
};

/// A JSR or BSR to an external address, once per state it was reached with.
struct ExternalCallSite {
  uint16_t target = 0;
  uint16_t returnAt = 0; ///< logical address of the instruction after the call
  Registers registers;   ///< what the path knew at the call
};

/// Own bytes copied into RAM (a block transfer) in which code was found: they run at `runsAt`.
struct RamCode {
  int32_t own = 0; ///< the first byte, in its bank
  uint32_t size = 0;
  uint16_t runsAt = 0; ///< logical address of the first byte where it runs
};

struct TraceResult {
  std::vector<Routine> routines;         ///< in the order found; one per physical address
  std::vector<UnknownCall> unknownCalls; ///< one per logical address
  std::vector<std::string> warnings;     ///< one line each, without a newline
  std::vector<ExternalCallSite> externalCalls;
  /// Banks whose code was found through another window than the first: (page, window).
  std::vector<std::pair<int, uint8_t>> otherWindows;
  std::vector<PathStop> stops; ///< path ends that are not returns, in the order met
  std::vector<RamCode> ramCode; ///< in the order copied
  /// Lines of hints that did not apply (never reached, no such routine), for the report.
  std::vector<int> unusedHintLines;
  TraceStats stats;
};

/// Follows every entry point and marks the bytes found in `bytes` (whose own pages and memory
/// map are the image's). Marks already in `bytes` are kept: data marks end or drop paths.
TraceResult traceCode(const TraceInput &input, ByteMap &bytes);

} // namespace tarvolex
