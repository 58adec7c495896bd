#pragma once
// The hints file: what the user learnt of an image, kept across runs. Sectioned like the label
// definitions file (each section a name, its place given by `physical` and `logical`, so a
// label file reads as a hints file), with more keys: a comment in double quotes, what the
// address holds, a routine's properties, the bank a window holds over a range, and for a CD
// the program the hint is for. The commands read it; none writes it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex {

/// What a hint says the address holds (`holds = ...`).
enum class HintHolds : uint8_t {
  Nothing,  ///< not said
  Routine,  ///< a routine entry: code is followed from there
  Code,     ///< `size` bytes of code
  Bytes,    ///< `size` bytes of data (`data` says the same)
  Words,    ///< data: 16-bit words
  Pointers, ///< data: 16-bit addresses of code or data
  Text,     ///< data: characters
};

/// The word of `holds` that gives this value ("routine", ...), for messages.
const char *holdsName(HintHolds holds);

/// Whether a data kind (bytes, words, pointers, text).
inline bool holdsData(HintHolds h) {
  return h == HintHolds::Bytes || h == HintHolds::Words || h == HintHolds::Pointers ||
         h == HintHolds::Text;
}

constexpr int32_t kHintNoAddress = -1;

struct Hint {
  int line = 0;                      ///< line of the section's heading
  std::string name;                  ///< empty for a section named "-": a hint that names nothing
  int32_t physical = kHintNoAddress; ///< -1: any bank (by logical address only)
  uint16_t logical = 0;
  std::string comment; ///< empty when none
  HintHolds holds = HintHolds::Nothing;
  uint32_t size = 0; ///< bytes from `physical` for code, data and a window's range
  // A routine's properties.
  bool neverReturns = false;
  uint8_t inlineBytes = 0;
  bool keepsMprs = false;
  int32_t table = -1; ///< logical address of the table it jumps through; -1: none
  uint16_t tableWords = 0;
  // The bank a window holds while the code in [physical, physical + size) runs.
  int8_t window = -1; ///< MPR 0-7; -1: none
  uint8_t bank = 0;
  // CD images: the program the hint is for, or the ISO offset of the byte.
  std::string program;    ///< "boot", "overlay1", ...; empty: not said
  int64_t isoOffset = -1; ///< -1: not said

  /// Whether it says anything of a routine's behaviour (returns, inline, keeps_mprs, table).
  bool routineProperties() const {
    return neverReturns || inlineBytes != 0 || keepsMprs || tableWords != 0;
  }
};

struct HintsFile {
  std::vector<Hint> hints; ///< in the order of the file
};

/// The map's own generated name forms: sub_BB_AAAA (and sub_xx_AAAA), loc_BB_AAAA, lAAAA_NN and
/// section names code_BB_AAAA / data_BB_AAAA. Such names are made again by every run, so a file that
/// holds them does not give user names.
bool isGeneratedName(std::string_view name);

/// Reads a hints file. Returns 1, or 0 after reporting one error naming the file and the line.
int readHintsFile(const char *path, HintsFile *out);

/// The same for text in memory; `name` stands for the file in messages.
int readHintsText(std::string_view text, const char *name, HintsFile *out);

} // namespace tarvolex
