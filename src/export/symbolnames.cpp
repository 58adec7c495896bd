#include "symbolnames.h"

#include <cctype>
#include <strings.h>

namespace tarvolex {

namespace {

// The assembler's functions and registers, compared without regard to case.
constexpr const char *kReservedWords[] = {"a",       "x",      "y",      "defined", "high",
                                          "low",     "page",   "bank",   "vram",    "pal",
                                          "countof", "sizeof", "linear", "overlay"};
// Symbols the assembler defines itself, compared exactly.
constexpr const char *kPredefined[] = {"MAGICKIT",   "DEVELO",     "CDROM",    "USING_NEWPROC",
                                       "_bss_end",   "_bank_base", "_nb_bank", "_call_bank",
                                       "leave_proc", "HUC",        "HUCC"};

bool isReserved(const std::string &name) {
  for (const char *word : kReservedWords) {
    if (strcasecmp(name.c_str(), word) == 0) {
      return true;
    }
  }
  for (const char *word : kPredefined) {
    if (name == word) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string makeSymbolName(std::string_view name) {
  std::string symbol;
  symbol.reserve(name.size() + 2);
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    symbol.push_back(std::isalnum(u) != 0 && u < 0x80 ? c : '_');
  }
  if (symbol.empty()) {
    symbol = "unnamed";
  }
  if (std::isdigit(static_cast<unsigned char>(symbol[0])) != 0) {
    symbol.insert(symbol.begin(), '_');
  }
  if (symbol.starts_with("___")) {
    symbol.insert(symbol.begin(), 'x');
  }
  if (symbol.size() > kSymbolCut) {
    symbol.resize(kSymbolCut);
  }
  if (isReserved(symbol)) {
    symbol.push_back('_');
  }
  return symbol;
}

std::string SymbolTable::define(const std::string &base, uint16_t value, bool mayShare,
                                bool *shared) {
  *shared = false;
  if (const auto found = values_.find(base); found == values_.end()) {
    values_.emplace(base, value);
    return base;
  } else if (mayShare && found->second == value) {
    *shared = true;
    return base;
  }
  for (unsigned n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (values_.find(candidate) == values_.end()) {
      values_.emplace(candidate, value);
      return candidate;
    }
  }
}

} // namespace tarvolex
