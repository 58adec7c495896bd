#pragma once
// Names as PCEAS takes them: a label of the listing that is no valid PCEAS symbol gets one
// that is, and no symbol of the project is defined twice.

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

namespace tarvolex {

/// Longest name PCEAS takes; names are cut shorter to leave room for a "_N" to tell them apart.
constexpr size_t kAssemblerSymbolMax = 126;
constexpr size_t kSymbolCut = 118;

/// `name` made a valid PCEAS global symbol: letters, digits and '_' only (others become '_'),
/// not starting with a digit (then "_" is put in front) or with "___" (the assembler strips such
/// prefixes), not a register (a, x, y), one of its functions (high, low, bank, ...) or one of
/// its predefined symbols (then "_" is put after), at most kSymbolCut characters, never empty.
std::string makeSymbolName(std::string_view name);

/// The symbols of one project: each name defined once, with the value it is defined as.
/// The table keeps views of the names: each must stay where it is while the table is used.
class SymbolTable {
public:
  /// Defines `symbol` (holding a valid base name) with `value`. A definition that may share
  /// (an equate) takes an existing symbol of the same name and value; otherwise the first of
  /// base, base_2, base_3, ... that is free, written into `symbol`. Returns true when shared.
  bool define(std::string &symbol, uint16_t value, bool mayShare);

  /// Room for `n` symbols.
  void reserve(size_t n);

private:
  struct Entry {
    std::string_view name;
    uint16_t value = 0;
    uint32_t next = 2; ///< as a base name: the N its next base_N tries first
  };
  /// The slot of `name`: one holding its entry, or a free one.
  uint64_t *find(std::string_view name, uint32_t hash);
  void grow();

  /// Open addressing, a power of 2 in size, at most half full: 0 for a free slot, else the
  /// name's hash in the high half and its entry's index + 1 in the low half, so that a probe
  /// reads one small table and an entry only for a matching hash.
  std::vector<uint64_t> slots_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<std::string>> renamed_; ///< names of the form base_N, kept here
};

} // namespace tarvolex
