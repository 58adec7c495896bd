/*
 * Cuts the text of an assembly source into lines and tokens, and records the names that lines
 * define and the names and addresses their operands use. parseSource drives it: it tokenizes a
 * line, finds the statement behind an optional definition, sizes it, then stores the definition
 * and the uses. For a bank file a running offset and logical address pass from line to line, so
 * one wrong size shifts the lines after it. Instruction sizes come from the bank's bytes, data
 * sizes from the directive's arguments. In other files nothing advances the offset, and labels get
 * no value.
 */
#include "htmlsource.h"

#include <cctype>
#include <cstring>

#include "memorymap.h"
#include "opcodes.h"

namespace tarvolex {

namespace {

// Accepts '.' and '@' as well, so a directive such as ".db" is scanned as one word. The cast is
// needed because the ctype functions are undefined for negative char values.
bool nameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '@';
}
bool nameChar(char c) { return nameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }
// Lines are split at '\n' only, so a file with CRLF endings leaves a '\r' at the end of a line; it
// counts as a blank here.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The value of a number token ("$c1a0", "%0101", "12"), or kNoValue.
uint32_t numberValue(std::string_view text) {
  if (text.empty()) {
    return kNoValue;
  }
  int base = 10;
  size_t i = 0;
  if (text[0] == '$') {
    base = 16;
    i = 1;
  } else if (text[0] == '%') {
    base = 2;
    i = 1;
  }
  // A lone "$" or "%" has no digits and must not read as zero.
  if (i == text.size()) {
    return kNoValue;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    // 99 stands for a character that is no digit in any base, so the one comparison below rejects
    // it along with a '2' in a binary number.
    const int digit = std::isdigit(c) != 0 ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
    if (digit >= base) {
      return kNoValue;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit, so the 64-bit product cannot overflow however long the token is.
    // The largest value accepted is 0xFFFFFFFE.
    if (value > 0xFFFFFFFEu) {
      return kNoValue;
    }
  }
  return static_cast<uint32_t>(value);
}

// Ignores the case of `a` only; `b` has to be given in lower case or nothing with letters matches.
bool sameWord(std::string_view a, const char *b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) {
      return false;
    }
  }
  return true;
}

// What an instruction does at its operand number `part` (0 first); `indirect`: the operand is
// a pointer the instruction reads.
Access accessOf(std::string_view mnemonic, unsigned part, bool indirect) {
  // The first three letters are enough for families whose mnemonic ends in a bit number: "bbr3"
  // gives "bbr" and "rmb7" gives "rmb".
  const std::string_view three = mnemonic.substr(0, 3);
  for (const char *jump :
       {"jmp", "jsr", "bra", "bsr", "beq", "bne", "bcc", "bcs", "bpl", "bmi", "bvc", "bvs"}) {
    if (sameWord(three, jump)) {
      return Access::Jump;
    }
  }
  if (sameWord(three, "bbr") || sameWord(three, "bbs")) {
    // In "bbs2 $20,loop" part 0 is the tested address and part 1 the branch target.
    return part == 0 ? Access::Read : Access::Jump;
  }
  for (const char *block : {"tii", "tdd", "tin", "tia", "tai"}) {
    if (sameWord(mnemonic, block)) {
      // Source, destination, length: the length gets Access::None, which makes parseSource drop a
      // plain number there instead of taking it for an address.
      return part == 0 ? Access::Read : (part == 1 ? Access::Write : Access::None);
    }
  }
  // Comes after the jumps, so "jmp [vector]" stays a Jump, and before the stores, because "sta
  // [$20],y" only reads the pointer at $20 itself.
  if (indirect) {
    return Access::Read;
  }
  for (const char *write : {"sta", "stx", "sty", "stz"}) {
    if (sameWord(mnemonic, write)) {
      return Access::Write;
    }
  }
  for (const char *modify :
       {"inc", "dec", "asl", "lsr", "rol", "ror", "tsb", "trb", "rmb", "smb"}) {
    if (sameWord(three, modify)) {
      return Access::Modify;
    }
  }
  return Access::Read;
}

// Bytes of a quoted string as PCEAS assembles it: a character each, an escape once (\n, \e,
// \", and \x with one or two hex digits).
uint32_t stringBytes(std::string_view quoted) {
  // An unclosed string has no end quote to leave out, so its last character still counts. The size
  // test keeps a lone quote from passing as its own closing quote.
  const bool closed = quoted.size() >= 2 && quoted.back() == quoted.front();
  const size_t end = closed ? quoted.size() - 1 : quoted.size();
  uint32_t n = 0;
  for (size_t i = 1; i < end; ++i) {
    if (quoted[i] == '\\' && i + 1 < end) {
      ++i;
      if (quoted[i] == 'x') {
        // Takes at most two hex digits after \x: "\x41B" is the escape \x41 and the letter B, so 2
        // bytes.
        for (int digit = 0; digit < 2 && i + 1 < end &&
                            std::isxdigit(static_cast<unsigned char>(quoted[i + 1])) != 0;
             ++digit) {
          ++i;
        }
      }
    }
    ++n;
  }
  return n;
}

// The arguments of a directive, split at the commas outside strings, up to a comment.
std::vector<std::string_view> argumentTexts(std::string_view text) {
  std::vector<std::string_view> args;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // One step past the end acts as a ';', so the last argument is stored by the same branch as
    // the others. Empty text gives a single empty argument, which callers must expect.
    const char c = i < text.size() ? text[i] : ';';
    if (quote != 0) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',' || c == ';') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
      if (c == ';') {
        break;
      }
    }
  }
  return args;
}

// A sum of numbers and '*' (the address `here`), or kNoValue for anything else (a name, a
// product): enough for the lengths and addresses the export writes.
uint32_t evaluate(std::string_view text, uint16_t here) {
  // Operands and signs must alternate, and `operand` tells which is due. With `here` at $ff00,
  // "$ff63-*" adds $ff63, then subtracts $ff00, and gives $63, or 99.
  int64_t sum = 0;
  int sign = 1;
  bool operand = true; // an operand comes next
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (blank(c)) {
      ++i;
    } else if (!operand && (c == '+' || c == '-')) {
      sign = c == '+' ? 1 : -1;
      operand = true;
      // A sign is accepted only after an operand, so a leading minus as in "-5" yields kNoValue.
      ++i;
    } else if (operand && c == '*') {
      sum += sign * int64_t{here};
      operand = false;
      any = true;
      ++i;
    } else if (operand &&
               (c == '$' || c == '%' || std::isdigit(static_cast<unsigned char>(c)) != 0)) {
      size_t end = i + 1;
      while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])) != 0) {
        ++end;
      }
      const uint32_t value = numberValue(text.substr(i, end - i));
      if (value == kNoValue) {
        return kNoValue;
      }
      sum += sign * int64_t{value};
      operand = false;
      any = true;
      i = end;
    } else {
      return kNoValue;
    }
  }
  // Refuses an empty text, a trailing sign as in "5+", a negative sum and one too large for the
  // result.
  return any && !operand && sum >= 0 && sum < kNoValue ? static_cast<uint32_t>(sum) : kNoValue;
}

} // namespace

// The tokens cover the line from start to end without gaps or overlaps, as offsets into it. The
// caller's vector is emptied and refilled, so pointers to earlier tokens end here.
void tokenizeLine(std::string_view line, std::vector<Token> &tokens) {
  tokens.clear();
  const auto size = static_cast<uint32_t>(line.size());
  uint32_t i = 0;
  const auto add = [&tokens](TokenKind kind, uint32_t begin, uint32_t end) {
    if (end > begin) {
      tokens.push_back(Token{kind, begin, end - begin});
    }
  };
  bool headSeen = false; // the mnemonic, the directive or the '=' of the statement
  // Column 0 alone decides: a word there is a Definition, even one that starts with '.', so
  // statements have to be indented.
  if (size != 0 && nameStart(line[0])) {
    while (i < size && nameChar(line[i])) {
      ++i;
    }
    add(TokenKind::Definition, 0, i);
  }
  while (i < size) {
    const uint32_t start = i;
    const char c = line[i];
    if (c == ';') {
      add(TokenKind::Comment, start, size);
      return;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < size && line[i] != c) {
        // Steps over an escaped quote. A backslash at the very end moves one place only, which
        // keeps `i` within the line.
        i += line[i] == '\\' && i + 1 < size ? 2 : 1;
      }
      i = i < size ? i + 1 : size;
      add(TokenKind::String, start, i);
      continue;
    }
    if (nameStart(c)) {
      while (i < size && nameChar(line[i])) {
        ++i;
      }
      TokenKind kind = TokenKind::Name;
      // The first word after the definition is the statement and later ones are operands. After an
      // '=' there is no statement word, so in "size = count" the word "count" becomes a Name.
      if (!headSeen) {
        kind = c == '.' ? TokenKind::Directive : TokenKind::Mnemonic;
        headSeen = true;
      }
      add(kind, start, i);
      continue;
    }
    if (c == '$' || c == '%' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
      ++i;
      // Takes letters beyond the base too, so "12zz" stays one Number, which numberValue then
      // rejects.
      while (i < size && std::isalnum(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
      }
      add(TokenKind::Number, start, i);
      continue;
    }
    headSeen = headSeen || c == '=';
    ++i;
    while (i < size && blank(line[i]) && blank(c)) {
      ++i;
    }
    // Neighbouring blanks and marks make one token.
    if (!tokens.empty() && tokens.back().kind == TokenKind::Space &&
        tokens.back().begin + tokens.back().length == start) {
      // A Space token can therefore hold several marks: in "lda #<name" the text " #<" is one
      // token, and parseSource walks its characters one by one.
      tokens.back().length += i - start;
    } else {
      add(TokenKind::Space, start, i);
    }
  }
}

// Four lower-case hex digits, high digit first. The first anchor at $c1a0 is "c1a0"; `repeat` 1
// gives "c1a0-2", so the suffix counts from 2.
std::string anchorName(uint16_t logical, uint32_t repeat) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(4, '0');
  for (int d = 0; d < 4; ++d) {
    name[static_cast<size_t>(d)] = kDigits[(logical >> (12 - 4 * d)) & 15];
  }
  if (repeat != 0) {
    name += '-';
    name += std::to_string(repeat + 1);
  }
  return name;
}

void parseSource(const SourceFile &file, ParsedSource *parsed) {
  parsed->lines.clear();
  parsed->definitions.clear();
  parsed->uses.clear();
  parsed->stretches.clear();
  const std::string_view text = file.text;
  const bool bankFile = file.bank >= 0 && file.bytes != nullptr;
  // One counter for each 16-bit address, so indexing with `logical` cannot leave the vector. Other
  // files have no anchors and get an empty one.
  std::vector<uint16_t> seen(bankFile ? 0x10000 : 0, 0); // anchor lines per address
  std::vector<Token> tokens;
  uint32_t offset = 0;
  uint16_t logical = 0;
  uint32_t lastAnchor = UINT32_MAX;
  size_t at = 0;
  while (at < text.size()) {
    // The last line may lack its '\n'. A '\n' at the very end of the text adds no empty line after
    // it.
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(at, end - at);
    SourceLine out;
    out.begin = static_cast<uint32_t>(at);
    out.length = static_cast<uint32_t>(line.size());
    out.logical = logical;
    out.offset = offset;
    const auto index = static_cast<uint32_t>(parsed->lines.size());
    tokenizeLine(line, tokens);
    const auto word = [&line](const Token &t) { return line.substr(t.begin, t.length); };

    // The statement: what follows a definition (and its ':'), up to the comment.
    size_t head = 0;
    // Points into `tokens`, as `statement` does, so both hold only until the next line is
    // tokenized.
    const Token *definition = nullptr;
    if (!tokens.empty() && tokens[0].kind == TokenKind::Definition) {
      definition = &tokens[0];
      head = 1;
    }
    while (head < tokens.size() && tokens[head].kind == TokenKind::Space) {
      ++head;
    }
    const Token *statement =
        head < tokens.size() && tokens[head].kind != TokenKind::Comment ? &tokens[head] : nullptr;
    bool equate = false;
    if (definition != nullptr && tokens.size() > 1) {
      // The '=' sits in the Space token right after the name; the other form is a directive,
      // ".equ" or ".set".
      equate = (tokens[1].kind == TokenKind::Space &&
                word(tokens[1]).find('=') != std::string_view::npos) ||
               (statement != nullptr && statement->kind == TokenKind::Directive &&
                (sameWord(word(*statement), ".equ") || sameWord(word(*statement), ".set")));
    }
    if (definition != nullptr) {
      // Provisional: an instruction, data or .org after the label on the same line replaces this
      // kind below.
      out.kind = equate ? LineKind::Equate : LineKind::Label;
    }
    std::string_view mnemonic;
    if (statement != nullptr && !equate) {
      const std::string_view w = word(*statement);
      if (statement->kind == TokenKind::Mnemonic) {
        out.kind = LineKind::Instruction;
        mnemonic = w;
        // The size is that of the opcode at the current offset, not of the operand text, so text
        // and bytes must stay in step. A 3-byte opcode at $c000 puts the next line at $c003. The
        // bound keeps the lookup inside the page.
        if (bankFile && offset < kPageSize) {
          out.size = pce_opcode[file.bytes[offset]].size;
        }
      } else if (statement->kind == TokenKind::Directive) {
        mnemonic = w;
        // An argument's value, as PCEAS computes it here ("$ff63-*" is the room up to $ff63).
        const std::vector<std::string_view> texts =
            argumentTexts(line.substr(tokens[head].begin + tokens[head].length));
        // A missing argument gives kNoValue, the same as one that cannot be evaluated, so callers
        // need one test only.
        const auto argNumber = [&](size_t a) {
          return a < texts.size() ? evaluate(texts[a], logical) : kNoValue;
        };
        if (sameWord(w, ".org")) {
          out.kind = LineKind::Org;
          const uint32_t value = argNumber(0);
          if (value != kNoValue) {
            // Moves the logical address but not the offset: the bytes go on without a gap. The
            // pair stored below marks where the new numbering begins.
            logical = static_cast<uint16_t>(value);
            out.logical = logical;
            if (bankFile) {
              parsed->stretches.emplace_back(offset, logical);
            }
          }
          // The next line must start its own anchor, not join one from before the .org.
          lastAnchor = UINT32_MAX;
        } else if (sameWord(w, ".db") || sameWord(w, ".byte") || sameWord(w, ".dw") ||
                   sameWord(w, ".word")) {
          out.kind = LineKind::Data;
          const uint32_t unit = sameWord(w, ".dw") || sameWord(w, ".word") ? 2 : 1;
          for (std::string_view arg : texts) {
            while (!arg.empty() && blank(arg.front())) {
              arg.remove_prefix(1);
            }
            while (!arg.empty() && blank(arg.back())) {
              arg.remove_suffix(1);
            }
            const bool quoted = arg.size() >= 2 && (arg.front() == '"' || arg.front() == '\'') &&
                                arg.back() == arg.front();
            // Only byte directives spread a string over its characters: .db "AB",0 is 3 bytes,
            // while each argument of .dw counts 2.
            if (quoted && unit == 1) {
              out.size += stringBytes(arg);
              out.text = true;
            } else if (!arg.empty()) {
              out.size += unit;
            }
          }
        } else if (sameWord(w, ".incbin")) {
          out.kind = LineKind::Data;
          // The third argument is the length. Without a readable one the line counts as 0 bytes
          // and later addresses do not move.
          const uint32_t length = argNumber(2);
          out.size = length != kNoValue ? length : 0;
        } else if (sameWord(w, ".ds")) {
          out.kind = LineKind::Data;
          const uint32_t length = argNumber(0);
          out.size = length != kNoValue ? length : 0;
        }
      }
    }

    // Bank files: the anchor of the line's address.
    if (bankFile && out.kind != LineKind::Other && out.kind != LineKind::Org &&
        out.kind != LineKind::Equate) {
      const SourceLine *last = lastAnchor != UINT32_MAX ? &parsed->lines[lastAnchor] : nullptr;
      // A label on its own line has size 0, so the instruction below it has the same offset and
      // address and shares the label's anchor. The offset is compared as well because an .org can
      // bring an address back for other bytes.
      if (last != nullptr && last->offset == offset && last->logical == logical) {
        out.anchorLine = lastAnchor;
      } else {
        out.anchorLine = index;
        // Stores how many earlier anchors had this address, then counts this one: 0 for the first,
        // 1 for the second.
        out.repeat = seen[logical]++;
        lastAnchor = index;
      }
    }

    if (definition != nullptr) {
      uint32_t value = kNoValue;
      if (equate) {
        // A plain number; an expression has no value here.
        for (size_t t = 1; t < tokens.size(); ++t) {
          if (tokens[t].kind == TokenKind::Number) {
            value = numberValue(word(tokens[t]));
            const bool last = t + 1 == tokens.size() || tokens[t + 1].kind == TokenKind::Comment ||
                              (tokens[t + 1].kind == TokenKind::Space && t + 2 >= tokens.size());
            value = last ? value : kNoValue;
            break;
          }
          if (tokens[t].kind != TokenKind::Space && tokens[t].kind != TokenKind::Directive) {
            break;
          }
        }
      } else if (bankFile) {
        // `logical` has not yet moved past this line, so the label gets the address at which its
        // own statement starts.
        value = logical;
      }
      parsed->definitions.push_back(Definition{index, word(*definition), value, equate});
    }

    // The names and numbers of the operands, one per comma-separated part.
    if (out.kind == LineKind::Instruction || out.kind == LineKind::Data) {
      unsigned part = 0;
      bool immediate = false;
      bool zeroPage = false;
      bool indirect = false;
      bool taken = false;
      for (size_t t = head + 1; t < tokens.size() && tokens[t].kind != TokenKind::Comment; ++t) {
        const Token &token = tokens[t];
        const std::string_view w = word(token);
        if (token.kind == TokenKind::Space) {
          for (const char c : w) {
            if (c == ',') {
              ++part;
              // `indirect` is left set on purpose of the syntax "[$20],y", where the bracket
              // belongs to the whole operand; the other flags hold for one part only.
              immediate = zeroPage = taken = false;
            } else if (c == '#') {
              immediate = true;
            } else if (c == '<') {
              zeroPage = true;
            } else if (c == '[' || c == '(') {
              indirect = true;
            }
          }
          continue;
        }
        if (token.kind != TokenKind::Name && token.kind != TokenKind::Number) {
          continue;
        }
        const bool isName = token.kind == TokenKind::Name;
        // `taken` means the part already has its address, so in "lda table+2" the 2 is skipped.
        if (!isName && (immediate || taken || out.kind == LineKind::Data)) {
          continue; // a number that is no address
        }
        // Register names are not symbols: in "lda table,x" only "table" is a use.
        if (isName && (sameWord(w, "x") || sameWord(w, "y") || sameWord(w, "a"))) {
          continue;
        }
        OperandUse use{};
        use.line = index;
        use.column = token.begin;
        use.name = isName ? w : std::string_view();
        use.value = isName ? kNoValue : numberValue(w);
        // A number below $100 inside brackets counts as zero page even without the '<' mark.
        use.zeroPage = zeroPage || (indirect && use.value != kNoValue && use.value < 0x100);
        // Immediate operands, data and further names in a part get None. Such names are still
        // stored as uses; numbers with None are not.
        use.access = out.kind == LineKind::Instruction && !immediate && !taken
                         ? accessOf(mnemonic, part, indirect)
                         : Access::None;
        use.mnemonic = mnemonic;
        taken = true;
        // A number is an address only where the instruction reaches memory (not a length).
        if (isName || (use.value != kNoValue && use.access != Access::None)) {
          parsed->uses.push_back(use);
        }
      }
    }

    if (bankFile) {
      // Done last, since the anchor, the definition and the .ds or .incbin lengths above need the
      // address at the line's start. The logical address wraps from $ffff to 0; the offset does
      // not.
      offset += out.size;
      logical = static_cast<uint16_t>(logical + out.size);
    }
    parsed->lines.push_back(out);
    at = end + 1;
  }
  // The sum of the line sizes, which stays 0 for a file that is no bank file.
  parsed->bytes = offset;
}

} // namespace tarvolex
