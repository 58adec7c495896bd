#pragma once
// A reference of the image (an operand or data byte that holds an address or a bank number) and
// the references file: plain text that tarvolex-map writes and a user may edit, and that
// tarvolex-export reads. This part knows nothing of the tracer, so the export can take it alone.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex {

/// The references file's name in the map's folder, beside sections.cfg.
constexpr const char *kReferencesFile = "references.txt";

enum class ReferenceKind : uint8_t {
  Abs,     ///< a two-byte absolute operand
  Zp,      ///< a one-byte zero-page operand
  ImmLo,   ///< an immediate operand: the low byte of the address
  ImmHi,   ///< an immediate operand: the high byte
  ImmBank, ///< an immediate operand: the bank number of the target
  Dw,      ///< a data word
  DbLo,    ///< a data byte: the low byte
  DbHi,    ///< a data byte: the high byte
  DbBank,  ///< a data byte: the bank number
};
constexpr int kReferenceKindCount = 9;

/// The kind's name in the references file ("abs", "imm_lo", ...).
const char *referenceKindName(ReferenceKind kind);

/// Banks that are no part of an image: the RAM and the hardware page.
constexpr uint8_t kRamBank = 0xF8;
constexpr uint8_t kHardwareBank = 0xFF;

/// Whether a target's bank is one of the image's: below $f8, as the definitions files give
/// $f8-$fb to RAM and the map writes $ff for the hardware, even for a card with more banks.
inline bool imageBank(uint32_t bank, uint32_t banks) { return bank < banks && bank < 0xF8; }

struct Reference {
  /// The first byte the reference is written in, as a position in the image file (bank *
  /// $2000 + offset).
  uint32_t at = 0;
  ReferenceKind kind = ReferenceKind::Abs;
  /// The bank it points into: a bank of the image (in file order), kRamBank or kHardwareBank.
  uint8_t bank = 0;
  /// The address the bytes say, in the window the reference uses; for a bank number, an
  /// address in the bank (what the bank's section starts at, when nothing better is known).
  uint16_t logical = 0;

  bool operator==(const Reference &) const = default;
};

/// The byte position in the image of the target of a reference into the image.
inline uint32_t targetPosition(const Reference &r) {
  return (uint32_t{r.bank} << 13) | (r.logical & 0x1FFFu);
}

/// Whether the bytes of the image at `r.at` hold what the reference says (its low byte, high
/// byte, bank, word or zero-page byte). `bytes` are the image's, in file order.
bool referenceFitsBytes(const Reference &r, const uint8_t *bytes, size_t size);

/// For the texts: every physical address of the image that some reference points at, with the
/// positions of the bytes that point at it.
std::map<uint32_t, std::vector<uint32_t>> referrersByTarget(const std::vector<Reference> &refs);

/// The text of the references file. `image` is named in its first comment line; `listedAt` gives
/// per bank of the image the logical address its first byte is listed at (each line's first
/// column shows the byte's address there).
std::string referencesText(const std::vector<Reference> &refs, const std::string &image,
                           const std::vector<uint16_t> &listedAt);

/// Reads a references file's text for an image of `banks` banks: the references in position
/// order, each line number in `lines` (may be null). On a bad line, returns false with `*line`
/// its number and `*error` what is wrong with it; nothing is added then.
/// `text` may be a piece of a file whose first line is `firstLine`; `text` must end at a line's
/// end.
bool parseReferences(std::string_view text, uint32_t banks, std::vector<Reference> *refs,
                     std::vector<int> *lines, int *line, std::string *error, int firstLine = 1);

/// For references read in pieces and put together in position order: false, with the later of
/// two lines that claim one byte and why, when two do.
bool findSharedBytes(const std::vector<Reference> &refs, const std::vector<int> &lines, int *line,
                     std::string *error);

} // namespace tarvolex
