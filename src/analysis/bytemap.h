#pragma once
// The per-byte map of the image's own bytes: what each byte is (instruction start, operand,
// data, not known) and why (the evidence that said so). The tracer fills it, the writers and the
// summary read it. Callers with evidence of their own (symbol files, code/data logs) pre-mark
// bytes before tracing; a mark only replaces a weaker one.

#include <array>
#include <cstdint>
#include <vector>

#include "memorymap.h"

namespace tarvolex {

enum class ByteKind : uint8_t {
  Unknown = 0,   ///< nothing says what it is; written as data
  CodeStart = 1, ///< first byte of an instruction
  Operand = 2,   ///< a later byte of an instruction
  Data = 3,      ///< known not to be an instruction byte
};

/// Where a mark comes from, weakest first: a mark replaces one of a lower rank only.
enum class ByteSource : uint8_t {
  None = 0,
  Traced = 1,      ///< on a followed path (an undefined opcode on it is Data, Traced)
  JumpTable = 2,   ///< the words of a jump table, or a routine reached through one
  Vector = 3,      ///< the interrupt vector table
  Entry = 4,       ///< an entry point named by the caller
  CodeDataLog = 5, ///< an emulator's record of executed bytes and read bytes
  SymbolFile = 6,  ///< the assembler's symbols
  User = 7,        ///< what the user said
};
constexpr int kByteSourceCount = 8;

/// Evidence of this rank or stronger is taken as given: a path that meets such data ends there
/// (keeping what it found), weaker data found by the tracer itself makes the path suspect.
constexpr ByteSource kExternalEvidence = ByteSource::CodeDataLog;

/// Window a page's code was first seen in; kNoWindow before that.
constexpr uint8_t kNoWindow = 0xFF;

class ByteMap {
public:
  /// `ownPages` are the physical pages that hold the image's own bytes, in the order of the
  /// image file; every other page that shows the same bytes (a mirror) is folded onto the first
  /// of them. The map must outlive this object.
  ByteMap(const MemoryMap *map, const std::vector<int> &ownPages);

  /// The physical address of the own byte that `physical` shows, or -1 when it shows none.
  int32_t canonical(uint32_t physical) const {
    const uint32_t page = physical >> 13;
    if (page >= kPageCount || canonicalPage_[page] < 0) {
      return -1;
    }
    return (int32_t{canonicalPage_[page]} << 13) | static_cast<int32_t>(physical & 0x1FFF);
  }

  ByteKind kind(int32_t own) const { return static_cast<ByteKind>(cell(own) & 0x03); }
  ByteSource source(int32_t own) const { return static_cast<ByteSource>((cell(own) >> 2) & 0x07); }
  /// The operand of a branch never taken that is also the first byte of another instruction
  /// (or may become one): neither is the middle of the other.
  bool skipped(int32_t own) const { return (cell(own) & kSkippedBit) != 0; }
  void markSkipped(int32_t own) { cellRef(own) |= kSkippedBit; }

  /// Marks an own byte unless a stronger mark is there; returns whether it was marked.
  bool mark(int32_t own, ByteKind kind, ByteSource source);
  /// Clears a mark of the tracer (Traced or JumpTable), used when a path is dropped.
  void unmark(int32_t own);

  /// Counts a new tracing state at an own address; false once `limit` states were counted.
  bool countVisit(int32_t own, uint8_t limit);
  uint8_t visits(int32_t own) const {
    return visits_[static_cast<size_t>(slot_[own >> 13]) * kPageSize + (own & 0x1FFF)];
  }

  /// The window (0-7) the page's code was first found in, or kNoWindow.
  uint8_t window(int page) const { return window_[page]; }
  /// Records the window code was found in; returns false when the page has another already.
  bool noteWindow(int page, uint8_t window);

  const std::vector<int> &ownPages() const { return ownPages_; }
  const MemoryMap *memoryMap() const { return map_; }

private:
  static constexpr uint8_t kSkippedBit = 0x20;
  uint8_t cell(int32_t own) const {
    return cells_[static_cast<size_t>(slot_[own >> 13]) * kPageSize + (own & 0x1FFF)];
  }
  uint8_t &cellRef(int32_t own) {
    return cells_[static_cast<size_t>(slot_[own >> 13]) * kPageSize + (own & 0x1FFF)];
  }

  const MemoryMap *map_;
  std::vector<int> ownPages_;
  std::array<int16_t, kPageCount> canonicalPage_{};
  std::array<int16_t, kPageCount> slot_{};
  std::array<uint8_t, kPageCount> window_{};
  std::vector<uint8_t> cells_;  ///< kind in bits 0-1, source in bits 2-4, bit 5 skipped
  std::vector<uint8_t> visits_; ///< tracing states counted per byte
};

/// Pages of a loaded cartridge image, in file order: for each 8 KiB of the ROM block, the first
/// page of 0x00-0x7F that shows it (so at most the first 1 MiB).
std::vector<int> cartridgeOwnPages(const MemoryMap *map);

} // namespace tarvolex
