#pragma once
// From the per-byte map and the names found to what the definitions files say: the sections
// (every own byte in exactly one, in physical order), their ids, and the labels. This reads the
// classification, not the tracer, so that any evidence that marked the ByteMap shows here.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytemap.h"
#include "section.h"
#include "tracer.h"

namespace tarvolex {

struct LabelEntry {
  std::string name;
  int32_t physical = -1; ///< -1: known by its logical address only
  uint16_t logical = 0;
  bool target = false; ///< a branch or jump target only, not a routine entry
};

struct BankFigures {
  int page = 0;
  uint16_t org = 0;         ///< logical address of the bank's first byte in its window
  bool windowKnown = false; ///< whether code was found in it (else the org is a choice)
  uint32_t codeBytes = 0;
  uint32_t dataBytes = 0;
  uint32_t routines = 0;
};

struct MapLayout {
  std::vector<Section> sections;  ///< in physical order of the own pages
  std::vector<LabelEntry> labels; ///< physical ones first
  std::vector<BankFigures> banks; ///< in the order of the own pages
  std::vector<RamCode> ramCode;   ///< own bytes copied into RAM in which code was found
  bool idsExhausted = false;      ///< no conflict-free id was left for some section
};

/// Branch and jump targets in another window than their instruction's, as the tracer's paths
/// resolved them: logical address -> the own physical addresses it stood for, first found first.
using FarTargets = std::unordered_map<uint16_t, std::vector<int32_t>>;

/// An observer for TraceInput::onInstruction that collects the FarTargets of the paths traced
/// over `bytes` into `out`; both must outlive the trace.
std::function<void(int32_t, uint16_t, const Registers &)> farTargetObserver(const ByteMap &bytes,
                                                                            FarTargets &out);

/// Routine names say bank and address: sub_03_a010; a call into a window whose bank is not known
/// gets sub_xx_a010. Section names: code_03_a010, data_03_a000. Listing files: bank_03.asm.
/// Code sections get ids such that no two with one id make a generated label (l%04x_%02d) for one
/// logical address at two physical addresses.
/// `far` (may be null) says which bytes a jump from another window reached; without it the
/// label of such a target goes to the bytes a section or a bank seen in that window shows there.
MapLayout planLayout(const ByteMap &bytes, const TraceResult &trace,
                     const std::vector<ExternalCall> &externals, const FarTargets *far = nullptr);

} // namespace tarvolex
