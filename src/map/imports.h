#pragma once
// What the user brings to a map from other tools: symbol files (-s), an emulator's code/data
// log (--cdl, --force), and the picture of the result (--svg). The command calls in at a few
// points: the options, before tracing (the log's marks, code symbols as entry points), the
// tracing itself (more passes from the log's code and from calls that a label explains), after
// the layout (imported names), the summary and the picture.
//
// Rules:
// - Code symbols (the assembler's code or function flag) are entry points, with the bank of the
//   symbol in the window of its address. Labels of the assembler's table form say no type: one
//   is an entry point when a call of the code found into a window whose bank is not known lands
//   on its logical address and on no other bank's label. An emulator's ROM label names the
//   routine found at its address; it is no entry point by itself (its bank's window is unknown).
// - Names: the first file given wins at one physical address, later names there are counted;
//   imported names replace generated ones; a name already given to another address is counted
//   and not written.
// - The log: bytes logged as code are decoded from the start of each run of them (an instruction
//   that would reach past the run is left out), marked as code and traced on from there, with the
//   bank in the window its code was found in, or else the window of a call into an unknown window
//   that lands on a subroutine entry the log has in this bank only, or else the window its own
//   absolute jumps and calls point into; bytes logged as data only are data, and a path of the
//   tracer that meets one ends there with a warning; bytes marked as subroutine entries get labels.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bytemap.h"
#include "sectionplan.h"
#include "memorymap.h"
#include "tracer.h"

namespace tarvolex {

struct ImportOptions {
  std::vector<std::string> symbolFiles;
  std::string codeDataLog;
  bool force = false;
  std::string picture;
};

class Imports {
public:
  explicit Imports(ImportOptions options);
  ~Imports();
  Imports(const Imports &) = delete;
  Imports &operator=(const Imports &) = delete;

  /// Reads the files, marks what the log says in `bytes` and adds the code symbols to the entry
  /// points. `romBytes` is the image's ROM size without header or padding. Returns 1, or 0 after
  /// reporting one error.
  int load(const MemoryMap &map, uint64_t romBytes, ByteMap &bytes, TraceInput &input);

  /// Traces from the entry points, then from the log's code and from the calls that a label
  /// explains; one result of all passes.
  TraceResult trace(const TraceInput &input, ByteMap &bytes);

  /// Gives the labels of `layout` the imported names and adds the other imported labels.
  void name(const ByteMap &bytes, MapLayout &layout);

  /// Lines for the summary (without newlines): per file, the log's coverage and what the
  /// tracer added.
  std::vector<std::string> summaryLines(const ByteMap &bytes) const;

  /// Writes the picture when --svg was given. Returns 1, or 0 after reporting.
  int writePicture(const ByteMap &bytes, const MapLayout &layout, const TraceResult &trace,
                   const std::string &title) const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace tarvolex
