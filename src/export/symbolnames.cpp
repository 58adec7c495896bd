/*
 * Turns label text into names the assembler takes, and keeps a table in which no name is defined
 * twice. makeSymbolName settles only the form of a name, so "a-b" and "a+b" both become "a_b";
 * telling such names apart is left to SymbolTable::define. The table hashes a name to a slot, the
 * slot leads to an entry, and the entry locates the characters in one shared pool. Entries are not
 * removed, so symbol numbers stay good, while slot pointers and name views can go stale when a
 * definition makes the storage grow.
 */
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

// Bounds the shortcut in makeSymbolName: a longer reserved word needs a larger value here, and one
// with a digit in it would slip past the shortcut's other test.
constexpr size_t kLongestReserved = 13; // "USING_NEWPROC"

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
  // Most names, the generated ones among them, are valid as they are: checked at once.
  bool valid = !name.empty() && name.size() <= kSymbolCut &&
               std::isdigit(static_cast<unsigned char>(name[0])) == 0 && !name.starts_with("___");
  for (size_t i = 0; valid && i < name.size(); ++i) {
    const auto u = static_cast<unsigned char>(name[i]);
    valid = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
  }
  // No reserved word holds a digit, as generated names do.
  if (valid && (name.size() > kLongestReserved ||
                name.find_first_of("0123456789") != std::string_view::npos)) {
    return std::string(name);
  }
  std::string symbol;
  symbol.reserve(name.size() + 2);
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Works byte by byte, so a two-byte UTF-8 letter becomes "__".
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
  // The cut follows the prefixes so that they count towards the limit. The "_" added below cannot
  // exceed it, since reserved words are far shorter.
  if (symbol.size() > kSymbolCut) {
    symbol.resize(kSymbolCut);
  }
  // Tested on the finished text, because replacing characters can produce a reserved word:
  // "-bss-end" becomes "_bss_end", then "_bss_end_".
  if (isReserved(symbol)) {
    symbol.push_back('_');
  }
  return symbol;
}

namespace {

uint32_t hashName(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325u; // FNV-1a
  for (const char c : name) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

} // namespace

void SymbolTable::reserve(size_t n) {
  entries_.reserve(n);
  pool_.reserve(n * 10);
  size_t size = 16;
  while (size < 2 * n) {
    size *= 2;
  }
  // The slot depends on the table's size, so a larger table is filled anew from the stored names.
  // A smaller request leaves the slots alone.
  if (size > slots_.size()) {
    slots_.assign(size, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string_view text = name(static_cast<uint32_t>(i));
      const uint32_t hash = hashName(text);
      *find(text, hash) = (uint64_t{hash} << 32) | (i + 1);
    }
  }
}

void SymbolTable::prefetch(std::string_view text) const {
  if (!slots_.empty()) {
    const size_t mask = slots_.size() - 1;
    // Must compute the same slot as find(), or the wrong memory is fetched; results would not
    // change.
    __builtin_prefetch(&slots_[(hashName(text) * size_t{0x9E3779B1u}) >> 7 & mask]);
  }
}

// Linear probing that needs a non-empty table with a free slot, or the loop would not end. The
// pointer returned holds only until the slots are reallocated.
uint64_t *SymbolTable::find(std::string_view text, uint32_t hash) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = (hash * size_t{0x9E3779B1u}) >> 7 & mask;; i = (i + 1) & mask) {
    uint64_t &slot = slots_[i];
    if (slot == 0 || (static_cast<uint32_t>(slot >> 32) == hash &&
                      name(static_cast<uint32_t>((slot & 0xFFFFFFFFu) - 1)) == text)) {
      return &slot;
    }
  }
}

uint32_t SymbolTable::lookup(std::string_view text) const {
  if (slots_.empty()) {
    return kNoSymbol;
  }
  const uint32_t hash = hashName(text);
  const uint64_t slot = *const_cast<SymbolTable *>(this)->find(text, hash);
  return slot == 0 ? kNoSymbol : static_cast<uint32_t>((slot & 0xFFFFFFFFu) - 1);
}

uint32_t SymbolTable::add(uint64_t *slot, std::string_view text, uint32_t hash, uint16_t value) {
  const auto symbol = static_cast<uint32_t>(entries_.size());
  entries_.push_back(
      {static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(text.size()), 2, value});
  pool_.append(text);
  *slot = (uint64_t{hash} << 32) | (symbol + 1);
  return symbol;
}

uint32_t SymbolTable::define(std::string_view base, uint16_t value, bool mayShare,
                             bool *shared) {
  *shared = false;
  // Growing comes before find(), since it would invalidate the slot found. With 16 slots, the
  // seventh entry still fits; the next call finds 2 * (7 + 2) = 18 > 16 and doubles to 32.
  if (2 * (entries_.size() + 2) > slots_.size()) {
    reserve(slots_.empty() ? 8 : slots_.size());
  }
  uint32_t hash = hashName(base);
  uint64_t *slot = find(base, hash);
  if (*slot == 0) {
    return add(slot, base, hash, value);
  }
  const auto existing = static_cast<uint32_t>((*slot & 0xFFFFFFFFu) - 1);
  if (mayShare && entries_[existing].value == value) {
    *shared = true;
    return existing;
  }
  // Many definitions may want one base (a target's generated name in many banks): each goes
  // on from the N the one before it took.
  std::string candidate;
  // If "foo" exists and "foo_2" was defined as a name of its own, the search passes it, takes
  // "foo_3" and leaves 4 as the next N for "foo".
  for (uint32_t n = entries_[existing].next;; ++n) {
    candidate.assign(base);
    candidate += '_';
    candidate += std::to_string(n);
    hash = hashName(candidate);
    slot = find(candidate, hash);
    if (*slot == 0) {
      entries_[existing].next = n + 1;
      return add(slot, candidate, hash, value);
    }
  }
}

} // namespace tarvolex
