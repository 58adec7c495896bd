#pragma once
// References: the operands and data bytes that hold an address (or a bank number) the map can
// prove, found from what the tracer knew at each instruction, and the text of the references
// file that tarvolex-map writes and tarvolex-export reads.
//
// What counts as proven:
// - an absolute operand in any mode (indexed, indirect, TST, both addresses of a block
//   transfer; not the targets of JSR and JMP, which are named already) whose window holds a
//   known bank at that instruction: an own bank of the image, RAM ($F8-$FB) or the hardware
//   page ($FF); a zero-page operand is RAM unless MPR1 is known to hold something else;
// - immediate pairs: the two halves of an address loaded as immediates and stored to
//   consecutive bytes (through an index too, where the path knows it), or held in two
//   registers at a call, when the bytes they go to are read as a pointer ([zp], [zp],Y, [zp,X],
//   JMP [abs]), when the routine called keeps them as one, or when the address is a routine, a
//   label, an instruction or the start of a data stretch (not a window's first byte); a bank
//   number loaded as an immediate and mapped with TAM, or stored beside such a pair; a pair
//   read as a pointer where the path knows its bytes and the window's bank means that bank
//   (two such banks: neither);
// - words of data: the vectors, jump tables, words read in halves (`LDA table,X` beside
//   `LDA table+1,X`) that point at such places or are stored as a pointer read as one, and runs
//   of at least three words that each point at a routine or label in one window.
// Where no path knows a window's bank but all that know it have the same one, that one. A
// reference seen with different banks in different paths is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytemap.h"
#include "referencefile.h"
#include "sectionplan.h"
#include "tracer.h"

namespace tarvolex {

/// Collects what the tracer reports and then proves the references. Give observer() to
/// TraceInput::onInstruction; after the trace, call finish().
class ReferenceFinder {
public:
  explicit ReferenceFinder(const ByteMap &bytes);
  ~ReferenceFinder();
  ReferenceFinder(const ReferenceFinder &) = delete;
  ReferenceFinder &operator=(const ReferenceFinder &) = delete;

  /// The function to give TraceInput::onInstruction; it refers to this object.
  std::function<void(int32_t, uint16_t, const Registers &)> observer();

  /// The references, ordered by position and kind, one per position. `layout` gives the
  /// labels and the data starts that count as evidence, and where each bank is listed.
  std::vector<Reference> finish(const TraceResult &trace, const MapLayout &layout);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace tarvolex
