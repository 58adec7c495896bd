#pragma once
// Names as PCEAS takes them: a label of the listing that is no valid PCEAS symbol gets one
// that is, and no symbol of the project is defined twice.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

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
class SymbolTable {
public:
  /// A symbol for a definition wanting `base` (already valid) with `value`. A definition that
  /// may share (an equate) gets an existing symbol of the same name and value; otherwise the
  /// first of base, base_2, base_3, ... that is free. `shared` tells which happened.
  std::string define(const std::string &base, uint16_t value, bool mayShare, bool *shared);

  /// Room for `n` symbols.
  void reserve(size_t n) { values_.reserve(n); }

private:
  std::unordered_map<std::string, uint16_t> values_;
};

} // namespace tarvolex
