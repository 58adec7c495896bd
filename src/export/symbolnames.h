#pragma once
// Names as PCEAS takes them: a label of the listing that is no valid PCEAS symbol gets one
// that is, and no symbol of the project is defined twice.

#include <cstdint>
#include <string>
#include <string_view>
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

constexpr uint32_t kNoSymbol = UINT32_MAX;

/// The symbols of one project: each name defined once, with the value it is defined as. The
/// table keeps the names; a symbol is known by its number.
class SymbolTable {
public:
  /// Defines a symbol for `base` (a valid name) with `value`. A definition that may share (an
  /// equate) takes an existing symbol of the same name and value (`*shared` is set then);
  /// otherwise the first of base, base_2, base_3, ... that is free. Returns the symbol.
  uint32_t define(std::string_view base, uint16_t value, bool mayShare, bool *shared);

  /// The symbol of that name, or kNoSymbol.
  uint32_t lookup(std::string_view name) const;
  /// The value symbol `symbol` is defined as.
  uint16_t value(uint32_t symbol) const { return entries_[symbol].value; }
  /// For a base name: the N of its next base_N, which the caller has taken when `took`.
  uint32_t nextSuffix(uint32_t symbol) const { return entries_[symbol].next; }

  std::string_view name(uint32_t symbol) const {
    const Entry &e = entries_[symbol];
    return {pool_.data() + e.offset, e.length};
  }

  /// Room for `n` symbols.
  void reserve(size_t n);
  /// The symbols defined.
  size_t size() const { return entries_.size(); }

  /// Starts fetching the slot where `base` would be looked up: define() on many names goes
  /// faster when each is asked for a few names ahead.
  void prefetch(std::string_view base) const;

private:
  struct Entry {
    uint32_t offset = 0; ///< of the name in pool_
    uint32_t length = 0;
    uint32_t next = 2; ///< as a base name: the N its next base_N tries first
    uint16_t value = 0;
  };
  /// The slot of `name`: one holding its entry, or a free one.
  uint64_t *find(std::string_view name, uint32_t hash);
  uint32_t add(uint64_t *slot, std::string_view name, uint32_t hash, uint16_t value);

  /// Open addressing, a power of 2 in size, at most half full: 0 for a free slot, else the
  /// name's hash in the high half and its entry's index + 1 in the low half, so that a probe
  /// reads one small table and an entry only for a matching hash.
  std::vector<uint64_t> slots_;
  std::vector<Entry> entries_;
  std::string pool_; ///< the names, one after another
};

} // namespace tarvolex
