#pragma once
// Symbol files that other tools write: the assembler's two forms and the emulator's label
// files. Each symbol becomes a name with its addresses; the form is told from the content.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "labels.h"
#include "memorymap.h"

namespace tarvolex {

enum class SymbolFormat : uint8_t {
  kPceasTable,       ///< "Bank<TAB>Addr<TAB>Label" lines
  kPceasSections,    ///< the [symbols] section of the sectioned form: "bb:aaaa flags f:l:c name"
  kMesenLabels,      ///< "Type:ADDR[-END]:label[:comment]" lines
  kLabelDefinitions, ///< tarvolex's label definitions file: [name], physical = P, logical = L
};

/// A short name of the form for summaries ("PCEAS table", ...).
const char *symbolFormatName(SymbolFormat format);

constexpr int32_t kNoLogicalAddress = -1;
constexpr int64_t kNoRomOffset = -1;

struct ImportedSymbol {
  std::string name;                      ///< a valid assembler symbol (see isValidSymbol)
  int32_t physical = kNoPhysicalAddress; ///< bank << 13 | offset, or kNoPhysicalAddress
  int32_t logical = kNoLogicalAddress;   ///< the CPU address, when the file tells it
  bool code = false;                     ///< the file says it is code (an entry point)
  int64_t romOffset = kNoRomOffset;      ///< for labels given as an offset in the ROM bytes:
                                         ///< physical is set by placeRomOffsets
  uint32_t line = 0;                     ///< line of the file it came from
};

struct SymbolFile {
  SymbolFormat format = SymbolFormat::kPceasTable;
  std::vector<ImportedSymbol> symbols; ///< in the order of the file
  uint32_t constants = 0;              ///< skipped: constants, which have no address in memory
  uint32_t locals = 0;                 ///< skipped: local labels
  uint32_t otherTypes = 0; ///< skipped: emulator labels of memories the map has no place for
  uint32_t unnamed = 0;    ///< skipped: emulator entries that hold only a comment
  uint32_t renamed = 0;    ///< names that were no valid symbol and were made one
  uint32_t unplaced = 0;   ///< dropped by placeRomOffsets: offsets the image does not show
  uint32_t beyondImage = 0; ///< dropped by the map: in ROM banks the image does not have
  uint32_t generated = 0;  ///< skipped: names of the map's own forms in a label definitions file
};

/// A name the listings can carry: a letter or '_', then letters, digits, '_' or '.', at most
/// 63 characters (the label definitions file keeps no more).
bool isValidSymbol(std::string_view name);

/// `name` made a valid symbol: other characters become '_', a leading digit or '.' gets a '_'
/// in front, and it is cut after 63 characters; an empty name stays empty.
std::string makeValidSymbol(std::string_view name);

/// Reads a symbol file of any of the forms. Returns 1, or 0 after reporting one error that
/// names the file and the line that failed (or why the file cannot be read).
int readSymbolFile(const char *path, SymbolFile *out);

/// The same for text already in memory; `name` stands for the file in messages.
int readSymbolText(std::string_view text, const char *name, SymbolFile *out);

/// Gives the symbols that were given as ROM offsets the physical address that shows them in
/// `map` (see physicalOfRomOffset); those the image does not show are dropped and counted in
/// `unplaced`.
void placeRomOffsets(SymbolFile *file, const MemoryMap &map);

} // namespace tarvolex
