#pragma once
// The project's source read back the way PCEAS reads it, for the pages: what each line is, the
// address it starts at and the bytes it stands for, the name it defines and the names and
// numbers its operands use. Only the lines are read, so whatever a line of the export holds
// (names in operands, comments, strings) shows in the pages as it is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex {

/// One file of the project, as the export wrote it.
struct SourceFile {
  std::string name;               ///< "bank_03.asm", "equates.asm", ...
  std::string text;               ///< its whole text
  int32_t bank = -1;              ///< the bank a bank file holds, else -1
  const uint8_t *bytes = nullptr; ///< a bank file's 8 KiB as the image holds them
};

enum class TokenKind : uint8_t {
  Space,      ///< blanks, and what is none of the others
  Definition, ///< the name at the start of a label or equate line
  Mnemonic,
  Directive, ///< ".db", ".org", ...
  Name,      ///< a name in an operand
  Number,    ///< "$c1a0", "%0101", "12"
  String,    ///< a quoted string, quotes included
  Comment,   ///< from ';' to the end of the line
};

struct Token {
  TokenKind kind;
  uint32_t begin; ///< in the line
  uint32_t length;
};

/// The tokens of one line (no line feed), in order, covering every character of it.
void tokenizeLine(std::string_view line, std::vector<Token> &tokens);

enum class LineKind : uint8_t {
  Other,       ///< a comment, a blank line or a directive that places no byte (.bank, .include)
  Org,         ///< ".org": the address of what follows
  Label,       ///< a label line: the name of the address where it stands
  Equate,      ///< "name = value"
  Instruction, ///< an instruction: its bytes are the image's at its place
  Data,        ///< ".db", ".dw", ".incbin", ".ds"
};

/// How an operand reaches memory, for the pages that list reads and writes.
enum class Access : uint8_t { None, Read, Write, Modify, Jump };

constexpr uint32_t kNoValue = UINT32_MAX;

struct SourceLine {
  uint32_t begin = 0;  ///< in the file's text
  uint32_t length = 0; ///< without the line feed
  LineKind kind = LineKind::Other;
  bool text = false;    ///< a data line with a quoted string
  uint16_t logical = 0; ///< the address the line starts at (bank files)
  uint32_t offset = 0;  ///< bytes of the bank before the line (bank files)
  uint32_t size = 0;    ///< bytes the line stands for
  /// Bank files: the line whose anchor this line's address has (the first of the lines that
  /// start at one address), or UINT32_MAX for a line with no address (Other).
  uint32_t anchorLine = UINT32_MAX;
  /// Anchor lines: how many earlier anchor lines of the file have the same address (0 for the
  /// first), as a bank may show its bytes at one address twice.
  uint32_t repeat = 0;
};

/// A name or a number in an operand.
struct OperandUse {
  uint32_t line;
  uint32_t column;           ///< where its token starts in the line
  std::string_view name;     ///< the name, or empty for a number
  uint32_t value;            ///< a number's value, or kNoValue
  bool zeroPage;             ///< written "<..." or as the zero-page pointer of "[...]"
  Access access;             ///< what the instruction does there (None on data lines)
  std::string_view mnemonic; ///< the instruction's, or the directive's
};

struct Definition {
  uint32_t line;
  std::string_view name;
  uint32_t value; ///< an equate's number, a label's address, or kNoValue
  bool equate;
};

/// A file read back: its lines, definitions and uses, in line order. The views point into the
/// SourceFile's text, which must outlive this.
struct ParsedSource {
  std::vector<SourceLine> lines;
  std::vector<Definition> definitions;
  std::vector<OperandUse> uses;
  /// Bank files: where each ".org" starts a stretch, as (offset in the bank, logical address).
  std::vector<std::pair<uint32_t, uint16_t>> stretches;
  uint32_t bytes = 0; ///< bank files: bytes the lines stand for (8192 when all are read right)
};

/// Reads the file. A bank file's instructions take their length from the image's bytes, as the
/// export wrote the image's own instructions.
void parseSource(const SourceFile &file, ParsedSource *parsed);

/// The anchor of an address in a bank page: four hex digits, "-N" for the N+1st line there.
std::string anchorName(uint16_t logical, uint32_t repeat);

} // namespace tarvolex
