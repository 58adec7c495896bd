/*
 * Turns a laid-out ROM image into the text of a PCEAS project and puts the files on disk.
 * writeBankText walks one bank byte by byte, with cursors into position-sorted lists of pins,
 * rooms, labels' uses, comments, hints and texts, and passes plain data to DataWriter, which
 * gathers it into rows. The other writers build the main file, the equates, the section files and
 * the readme from the same ProjectInput, and share helpers such as bankFileName and buildCommand
 * so that their texts agree. ProjectFolder stages files under a temporary folder: open, then add
 * for the files, then commit; without a successful commit its destructor removes what was staged.
 */
#include "projectwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "linetemplates.h"
#include "listing.h"
#include "codereader.h"
#include "instruction.h"
#include "message.h"
#include "symbolnames.h"

namespace tarvolex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Writes the low 8 bits alone, as two digits; higher bits are dropped, which is what lets putHex4
// pass its value unmasked.
void putHex2(std::string &out, uint32_t value) {
  out.push_back(kDigits[(value >> 4) & 15]);
  out.push_back(kDigits[value & 15]);
}

void putHex4(std::string &out, uint32_t value) {
  putHex2(out, value >> 8);
  putHex2(out, value);
}

// `digits` is a minimum width, not a limit: hex(0x10000, 4) gives "10000". putGuard and the room's
// ".ds" count on that when a stretch ends at $10000.
std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Data bytes gathered into ".db" rows of up to 8, as the listing writes inc_data, or into one
// ".incbin" of a stretch of a bin_data section's file.
class DataWriter {
public:
  // Appends to the caller's string and keeps a reference to it. A row or .incbin may still be open
  // between calls, so the caller must call end() before it appends to that string itself, or its
  // text lands in the middle of a line.
  explicit DataWriter(std::string &out) : out_(out) {}

  // Ending the .incbin first keeps the rule that a row and an .incbin are not open together; the
  // eighth byte ends the row at once, so the ninth starts a new ".db".
  void byte(uint8_t value) {
    endIncbin();
    rowOf(Row::Bytes);
    out_.append(row_ == 0 ? "    .db $" : ",$");
    putHex2(out_, value);
    if (++row_ == 8) {
      endLine();
      row_ = 0;
    }
  }

  /// A data byte written as an expression (a part of a name's value), in a ".db" row.
  void expression(const std::string &expr) {
    endIncbin();
    // Counts as the same kind of row as byte(), so names and plain numbers can stand side by side,
    // for example ".db $12,name,$34", and together count towards the 8.
    rowOf(Row::Bytes);
    out_.append(row_ == 0 ? "    .db " : ",");
    out_ += expr;
    if (++row_ == 8) {
      endLine();
      row_ = 0;
    }
  }

  /// A data word written as a name, on a line of its own.
  void namedWord(const std::string &expr) {
    // Closes whatever is open, so the word gets its own directive, and row_ stays 0 for the item
    // that follows.
    end();
    out_ += "    .dw ";
    out_ += expr;
    endLine();
  }

  /// A 16-bit word, little-endian, in a ".dw" row of up to 4.
  void word(uint16_t value) {
    endIncbin();
    rowOf(Row::Words);
    out_.append(row_ == 0 ? "    .dw $" : ",$");
    putHex4(out_, value);
    // Four words are 8 bytes, as many as a full row of byte() holds.
    if (++row_ == 4) {
      endRow();
    }
  }

  /// A character of a text: in quotes where PCEAS takes it there, else as a number.
  void text(uint8_t value) {
    endIncbin();
    rowOf(Row::Text);
    // A quote would end the string, and the backslash and semicolon are kept out of it too; these
    // go out as numbers, as do control codes and bytes from $7F up.
    const bool plain =
        value >= 0x20 && value < 0x7F && value != '"' && value != '\\' && value != ';';
    if (row_ == 0) {
      out_ += "    .db ";
    }
    // quoted_ tells whether a string is open within the row. The bytes $41 $42 $00 $43 give .db
    // "AB",$00,"C": the first character opens the quotes, the zero closes them, and the next
    // character opens a new pair.
    if (plain) {
      if (!quoted_) {
        out_.append(row_ == 0 ? "\"" : ",\"");
        quoted_ = true;
      }
      out_.push_back(static_cast<char>(value));
    } else {
      if (quoted_) {
        out_.push_back('"');
        quoted_ = false;
      }
      out_.append(row_ == 0 ? "$" : ",$");
      putHex2(out_, value);
    }
    // Counts characters of the data, not of the line, so a row of numbers is wider than a row of
    // quoted text. endRow also closes a string that is still open.
    if (++row_ == 32) {
      endRow();
    }
  }

  /// A comment for the end of the row that the next byte starts.
  void comment(const std::string *text) {
    // The open row must be finished before the pointer is set, or endLine would put this comment
    // on the bytes before its address. Just the pointer is kept, so the text has to live until the
    // next line is ended.
    end();
    comment_ = text;
  }

  void incbin(const std::string *file, uint64_t offset) {
    endRow();
    // Called once per byte: a byte that follows directly in the same file lengthens the open
    // directive. Offsets 0, 1, 2 and then 8 give one .incbin of length 3 and a second one from
    // offset 8. Files are compared by pointer, so the caller must pass the same string object for
    // the same file.
    if (file_ == file && offset == offset_ + length_) {
      length_ += 1;
      return;
    }
    endIncbin();
    file_ = file;
    offset_ = offset;
    length_ = 1;
  }

  // Leaves nothing pending but a comment whose row has not started yet. It does nothing when no
  // row or .incbin is open, so it may be called freely.
  void end() {
    endRow();
    endIncbin();
  }

private:
  void endLine() {
    // A comment is used once: clearing it here keeps it off the lines that follow.
    if (comment_ != nullptr) {
      out_ += "\t; ";
      out_ += *comment_;
      comment_ = nullptr;
    }
    out_.push_back('\n');
  }
  enum class Row : uint8_t { Bytes, Words, Text };
  // A row holds one kind of item.
  void rowOf(Row kind) {
    // Changing the kind ends an open row, because row_ counts different items with different
    // limits: 8 bytes, 4 words or 32 characters.
    if (row_ != 0 && kind_ != kind) {
      endRow();
    }
    kind_ = kind;
  }
  void endRow() {
    // The quote has to be closed before endLine adds a comment or the line break.
    if (quoted_) {
      out_.push_back('"');
      quoted_ = false;
    }
    if (row_ != 0) {
      endLine();
      row_ = 0;
    }
  }
  void endIncbin() {
    if (file_ != nullptr) {
      // No blank may stand between the file name and the comma.
      out_ += "\t.incbin \"" + *file_ + "\",$" + hex(offset_, 4) + ",$" + hex(length_, 4);
      endLine();
      // A null file_ means that no .incbin is open; offset_ and length_ have no meaning then.
      file_ = nullptr;
    }
  }

  std::string &out_;
  // Waits for the end of the next line written; not owned.
  const std::string *comment_ = nullptr;
  // Items in the open row; 0 means that no row is open and the next item writes the directive.
  int row_ = 0;
  Row kind_ = Row::Bytes;
  bool quoted_ = false;
  const std::string *file_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

// A comment as lines of its own, above the line of its address.
void putCommentLines(std::string &out, const std::string &text) {
  // The text "a\nb" gives "; a" and "; b". An empty text still gives one "; " line, and so does
  // the empty piece after a final line break.
  size_t at = 0;
  for (;;) {
    const size_t end = text.find('\n', at);
    out += "; ";
    out.append(text, at, end == std::string::npos ? std::string::npos : end - at);
    out.push_back('\n');
    if (end == std::string::npos) {
      return;
    }
    at = end + 1;
  }
}

} // namespace

// Bank 31 gives "bank_1f.asm". writeMainText includes the files by this name, so whoever stores a
// bank's text must take the name from here.
std::string bankFileName(uint32_t bank) { return "bank_" + hex(bank, 2) + ".asm"; }

// Fills one entry per section, at the section's own index, so that writeBankText can look a file
// up by owner. An empty entry means that the section has no file; writeReadmeText tests for that.
void nameBinFiles(const std::vector<Section> &sections, const ExportLayout &layout,
                  std::vector<std::string> *names) {
  names->assign(sections.size(), std::string());
  // A data section has bytes unless it is one of those with none of their own.
  std::vector<bool> hasBytes(sections.size(), true);
  for (const uint32_t si : layout.outside) {
    hasBytes[si] = false;
  }
  std::set<std::string> taken;
  for (size_t si = 0; si < sections.size(); ++si) {
    if (sections[si].type != bin_data || !hasBytes[si]) {
      continue;
    }
    const std::string base = makeSymbolName(sections[si].name);
    std::string name = base + ".bin";
    // Different sections may end up with the same base name. Two that give "gfx" become gfx.bin
    // and gfx_2.bin, in section order, so the names come out the same on each run.
    for (unsigned n = 2; taken.count(name) != 0; ++n) {
      name = base + "_" + std::to_string(n) + ".bin";
    }
    taken.insert(name);
    (*names)[si] = name;
  }
}

namespace {

// The stretch a bank file is writing: from its ".org" on, up to the next fixed point.
struct Stretch {
  // False before the first ".org" and after a room, whose own guard has already closed the
  // stretch; no second guard is written then.
  bool open = false;
  uint32_t start = 0; ///< its first byte's offset in the bank
  uint32_t org = 0;   ///< that byte's logical address
  // The label on its first byte, which the guard's message shows; kNoLabelIndex when there is
  // none.
  uint32_t label = kNoLabelIndex;
};

// What stands at a fixed point, for the guard's message.
std::string fixedPointText(const ExportLayout &layout, const Pin *pin, size_t pos, bool bankEnd) {
  // Tested first, because the caller then passes no pin and a position that means nothing.
  if (bankEnd) {
    return "the end of the bank";
  }
  if (pin != nullptr) {
    switch (pin->reason) {
    case PinReason::Vectors:
      return "the interrupt vectors";
    case PinReason::Handler:
      return "a handler the vectors point at";
    case PinReason::Number:
      break;
    }
    return "a place referred to by number";
  }
  // No pin here: the address jumps or a room ends, so the point is named by the logical address
  // that starts there.
  return "the stretch from $" + hex(layout.logical[pos], 4);
}

// The check before a fixed point at bank offset `limit`: assembly fails, with a line naming the
// stretch, when the stretch's code or data has grown past it. A stretch in the last window
// that runs up to the bank's end ends at $10000, which "*" shows as $0000 and then wraps.
void putGuard(std::string &out, const ExportLayout &layout, uint32_t bank, const Stretch &stretch,
              uint32_t limit, const std::string &what) {
  // Turns the bank offset into a logical address. With org $C000, start $0000 and limit $0100 the
  // end is $C100 and the test is "* > $c100". With org $E000 and limit $2000 the end is $10000,
  // beyond what 16 bits show.
  const uint32_t end = stretch.org + (limit - stretch.start);
  // In the wrapped case a stretch that exactly fills the bank shows 0 and passes, while one that
  // is a byte too long shows 1, which lies below its own start and fails.
  out += end > 0xFFFF ? "\t.if (* > 0) && (* < $" + hex(stretch.org, 4) + ")\n"
                      : "\t.if * > $" + hex(end, 4) + "\n";
  out += "\t.fail \"bank $" + hex(bank, 2) + ": the stretch from $" + hex(stretch.org, 4);
  if (stretch.label != kNoLabelIndex) {
    out += " (";
    layout.appendSymbol(out, stretch.label);
    out += ")";
  }
  out += " has grown past $" + hex(end, 4) + ", " + what + "\"\n\t.endif\n";
}

} // namespace

// Replaces `out` with the whole text of one bank. The lists it reads must be sorted by position:
// each cursor starts at the bank's first byte by binary search and from there moves forward alone.
void writeBankText(const ProjectInput &input, uint32_t bank, std::string &out) {
  const ExportLayout &layout = *input.layout;
  const std::vector<Section> &sections = *input.sections;
  const size_t base = size_t{bank} * kPageSize;
  out.clear();
  out += "; bank $" + hex(bank, 2) + " of " + input.imageName + ", image bytes $" + hex(base, 5) +
         "-$" + hex(base + kPageSize - 1, 5) + "\n\t.bank $" + hex(bank, 2) + "\n";
  // Pairs compare by position first, so a second value of 0 finds the earliest entry at or after
  // the bank's start.
  auto named = std::lower_bound(layout.named.begin(), layout.named.end(),
                                std::make_pair(static_cast<uint32_t>(base), uint32_t{0}));
  auto pin = std::lower_bound(layout.pins.begin(), layout.pins.end(), base,
                              [](const Pin &p, size_t at) { return p.pos < at; });
  auto room = std::lower_bound(layout.rooms.begin(), layout.rooms.end(), base,
                               [](const Room &r, size_t at) { return r.start < at; });
  const uint8_t *bytes = romBankBytes(*input.map, bank);
  // The references of this bank, met in position order.
  const NamedReference *ref = nullptr;
  const NamedReference *refEnd = nullptr;
  if (input.references != nullptr) {
    const LargeVector<NamedReference> &all = input.references->refs;
    ref = std::lower_bound(all.data(), all.data() + all.size(), static_cast<uint32_t>(base),
                           [](const NamedReference &r, uint32_t at) { return r.at < at; });
    refEnd = all.data() + all.size();
  }
  DataWriter data(out);
  CodeReader reader(input.map);
  std::string line;
  // A logical address is 16 bits and cannot equal -1, so the first line written gets an ".org".
  int32_t expected = -1;
  uint32_t rowOwner = kNoSection;
  std::string pendingHigh; // the high half of a word split over two data bytes
  std::string expression;
  Stretch stretch;
  // Static, so that the reference below has an empty list to refer to when the input brings none.
  static const std::vector<std::pair<uint32_t, std::string>> kNoComments;
  const auto &comments = input.comments != nullptr ? *input.comments : kNoComments;
  auto comment = std::lower_bound(
      comments.begin(), comments.end(), static_cast<uint32_t>(base),
      [](const std::pair<uint32_t, std::string> &c, uint32_t at) { return c.first < at; });
  static const std::vector<DataKindRange> kNoKinds;
  const auto &kinds = input.dataKinds != nullptr ? *input.dataKinds : kNoKinds;
  // Searches by the end of the ranges, not by their start, so a range that began in the bank
  // before and reaches into this one is found.
  auto kindRange = std::lower_bound(
      kinds.begin(), kinds.end(), static_cast<uint32_t>(base),
      [](const DataKindRange &r, uint32_t at) { return r.position + r.size <= at; });
  // Has no value when the input brings no texts, so input.texts must be tested before it is used.
  std::vector<ExportText>::const_iterator nextText;
  if (input.texts != nullptr) {
    nextText =
        std::lower_bound(input.texts->texts.begin(), input.texts->texts.end(), base,
                         [](const ExportText &t, size_t at) { return size_t{t.position} < at; });
  }
  // Each turn writes one item. Items of several bytes move `o` on to their last byte themselves,
  // and the loop's own step then reaches the next item.
  for (uint32_t o = 0; o < kPageSize; ++o) {
    const size_t pos = base + o;
    const ByteKind kind = layout.kind[pos];
    if (kind == ByteKind::Operand) {
      continue;
    }
    const uint16_t logical = layout.logical[pos];
    // Drops references at bytes that were written without them, such as those of a bin_data
    // section, so that the cursor cannot get stuck on one.
    while (ref != refEnd && ref->at < pos) {
      ++ref;
    }
    const Pin *pinned = nullptr;
    while (pin != layout.pins.end() && pin->pos < pos) {
      ++pin;
    }
    if (pin != layout.pins.end() && pin->pos == pos) {
      pinned = &*pin;
      ++pin;
    }
    // A pin forces an ".org" even where the address simply runs on, so that growth before it
    // cannot move it. `expected` is wider than 16 bits: after a byte at $FFFF it is $10000, which
    // matches no address, so a wrap to $0000 starts a new stretch as well.
    if (logical != expected || pinned != nullptr) {
      data.end();
      if (stretch.open) {
        // The guard must come before the ".org", since "*" still shows how far the old stretch
        // reached there.
        putGuard(out, layout, bank, stretch, o, fixedPointText(layout, pinned, pos, false));
      }
      out += "\t.org $";
      putHex4(out, logical);
      out.push_back('\n');
      // From here on putGuard measures from this offset and address.
      stretch = Stretch{true, o, logical, layout.labelAtOf(pos)};
    }
    // The comment of this line's address (an instruction's, of any of its bytes): above a
    // label line or when it has several lines, else at the end of the line.
    const std::string *inlineComment = nullptr;
    // A cheap test first, so that the instruction's size is looked up just for the lines that may
    // have a comment.
    if (comment != comments.end() && comment->first < pos + 7) { // no line holds more bytes
      const uint32_t lineBytes =
          kind == ByteKind::Instruction
              ? kPlans.opcode[reader.bytes(static_cast<uint64_t>(layout.physicalOf(pos)))[0]].size
              : 1u;
      while (comment != comments.end() && comment->first < pos + lineBytes) {
        // Both cases need lines above the item, so the open data row is ended first and the text
        // goes straight to `out`.
        if (layout.labelAtOf(pos) != kNoLabelIndex ||
            comment->second.find('\n') != std::string::npos) {
          data.end();
          putCommentLines(out, comment->second);
        } else {
          inlineComment = &comment->second;
        }
        ++comment;
      }
    }
    if (const uint32_t label = layout.labelAtOf(pos); label != kNoLabelIndex) {
      // A label stands at the address reached so far, so the bytes gathered before it must be
      // written first.
      data.end();
      layout.appendSymbol(out, label);
      out += ":\n";
    }
    if (room != layout.rooms.end() && room->start == pos) {
      // The room up to the next fixed point, which gets an ".org" of its own.
      data.end();
      const auto limit = static_cast<uint32_t>(room->end - base);
      // The pin cursor is already past this position, so it can be compared with the room's end to
      // find the reason for the next fixed point.
      const Pin *next = pin != layout.pins.end() && pin->pos == room->end ? &*pin : nullptr;
      // Comes before the ".ds" because that one fills "end minus *": once the stretch has grown
      // past the end, there is no room left to fill.
      putGuard(out, layout, bank, stretch, limit,
               fixedPointText(layout, next, room->end, limit == kPageSize));
      // The comments of its bytes stand above it.
      if (inlineComment != nullptr) {
        putCommentLines(out, *inlineComment);
      }
      // The loop jumps over the room's bytes, so their comments are used up here; otherwise they
      // would turn up at the line after the room.
      for (; comment != comments.end() && comment->first < room->end; ++comment) {
        putCommentLines(out, comment->second);
      }
      // The size is written as an expression, not as a number, so the room shrinks as the code
      // before it grows. A stretch at $E000 that is filled up to $FFF6 gives ".ds $fff6-*",
      // followed by the fill value.
      out += "\t.ds $" + hex(stretch.org + (limit - stretch.start), 4) + "-*, $";
      putHex2(out, room->value);
      out.push_back('\n');
      ++room;
      // The guard is written already, so the next ".org" must not add another; `expected` is reset
      // so that this ".org" is written even though the address runs on.
      stretch.open = false;
      expected = -1;
      o = limit - 1;
      continue;
    }
    // A text of strings.txt that starts here, unless a hint says what its bytes are or puts a
    // comment inside it: the user's word stands.
    const ExportText *textHere = nullptr;
    if (input.texts != nullptr && kind == ByteKind::Data) {
      while (nextText != input.texts->texts.end() && nextText->position < pos) {
        ++nextText; // one that a stretch of room took
      }
      if (nextText != input.texts->texts.end() && nextText->position == pos) {
        // The bytes that end the text belong to it: a text of 10 characters with one end byte
        // covers 11 bytes.
        const uint32_t end = nextText->position + nextText->length + nextText->endLength;
        // A search of its own, because kindRange moves on just when plain data is written and may
        // still lie far behind this position.
        const auto hinted = std::lower_bound(
            kinds.begin(), kinds.end(), static_cast<uint32_t>(pos),
            [](const DataKindRange &r, uint32_t at) { return r.position + r.size <= at; });
        // `hinted` is the first range that ends after this byte, so one that starts at or past
        // `end` does not touch the text. The comment cursor has passed this position already; what
        // it points at next must also lie beyond the text.
        if ((hinted == kinds.end() || hinted->position >= end) &&
            (comment == comments.end() || comment->first >= end)) {
          textHere = &*nextText;
        }
      }
    }
    if (inlineComment != nullptr && kind != ByteKind::Instruction) {
      if (textHere != nullptr) {
        data.end();
        putCommentLines(out, *inlineComment); // a text may take several lines
      } else {
        // Starts a new row, so that the comment stands on the line that begins with its address.
        // An instruction's comment is added after its text instead.
        data.comment(inlineComment);
      }
    }
    if (kind == ByteKind::Instruction) {
      data.end();
      const uint8_t *code = reader.bytes(static_cast<uint64_t>(layout.physicalOf(pos)));
      const LinePlan &plan = kPlans.opcode[code[0]];
      const size_t lineStart = out.size();
      uint32_t name = kNoLabelIndex;
      // This cursor moves on a match alone, so layout.named must hold positions at which an
      // instruction line starts; any other entry would hold up the names after it.
      if (named != layout.named.end() && named->first == pos) {
        name = named->second;
        ++named;
      }
      // Most lines straight from their plan, as the listing writes them.
      char text[kFixedLineRoom];
      const NamedReference *first = ref;
      // Gathers the references to all bytes of the instruction, from its opcode on; first up to
      // ref is then the run that belongs to this line.
      while (ref != refEnd && ref->at < pos + plan.size) {
        ++ref;
      }
      if (ref != first) {
        const std::string target = name != kNoLabelIndex ? layout.symbolText(name) : "";
        // An instruction with references is formatted in full first, and its operands are then
        // replaced in the finished text, so the planned lines below cannot be used for it.
        formatInstruction(decodeBytes(code, logical),
                          name != kNoLabelIndex ? target.c_str() : nullptr, line);
        substituteOperands(line, pce_opcode[code[0]].type, static_cast<uint32_t>(pos), first,
                           static_cast<size_t>(ref - first), *input.references, layout);
        out += line;
      } else if (plan.simple) {
        out.append(text, static_cast<size_t>(putPlannedLine(text, plan, code) - text));
      } else if (plan.plain && plan.branch != BranchKind::None && !plan.showsRegister) {
        // The plan gives the line up to the target, which follows as a name or, when the layout
        // has none for it, as the decoded number.
        out.append(text, static_cast<size_t>(putPlannedLine(text, plan, code) - text));
        if (name != kNoLabelIndex) {
          layout.appendSymbol(out, name);
        } else {
          const Instruction ins = decodeBytes(code, logical);
          out.push_back('$');
          putHex4(out, ins.target);
        }
        out.push_back('\n');
      } else {
        const std::string target = name != kNoLabelIndex ? layout.symbolText(name) : "";
        formatInstruction(decodeBytes(code, logical),
                          name != kNoLabelIndex ? target.c_str() : nullptr, line);
        out += line;
      }
      // The formatted text already ends with a line break, which has to come off so that the
      // comment joins the same line.
      if (inlineComment != nullptr && out.size() > lineStart && out.back() == '\n') {
        out.pop_back();
        out += "\t; ";
        out += *inlineComment;
        out.push_back('\n');
      }
      expected = logical + plan.size;
      // The loop's step adds the last one: for a 3-byte instruction `o` moves by 2 here and by 1
      // there.
      o += plan.size - 1u;
    } else {
      const uint32_t owner = layout.ownerOf(pos);
      if (textHere != nullptr) {
        data.end();
        writeText(*input.texts, *textHere, bytes + o, out);
        const uint32_t total = textHere->length + textHere->endLength;
        expected = logical + static_cast<int32_t>(total);
        o += total - 1;
        // The text wrote its bytes around DataWriter, so the owner is noted here for the data that
        // follows.
        rowOwner = owner;
        ++nextText;
        continue;
      }
      // A row holds the bytes of one section, or of none: where one ends shows.
      if (owner != rowOwner) {
        data.end();
        rowOwner = owner;
      }
      if (owner != kNoSection && sections[owner].type == bin_data) {
        const auto start = static_cast<uint32_t>(
            sectionPhysicalAddress(sections[owner].bank, sections[owner].org));
        // The offset counts from the section's first byte, which is also where writeBinBytes
        // starts the file: the byte $10 after the start is read from file offset $10. Bytes that
        // another section owns do not get here, so they split the section into several .incbin
        // lines.
        data.incbin(&input.binFiles[owner], static_cast<uint32_t>(layout.physicalOf(pos)) - start);
      } else if (ref != refEnd && ref->at == pos &&
                 !((ref->kind == ReferenceKind::Abs || ref->kind == ReferenceKind::Dw) &&
                   room != layout.rooms.end() && room->start == pos + 1)) {
        // The reference is taken off the list here, for a single byte as well as for a word.
        const NamedReference &r = *ref++;
        const bool whole = r.kind == ReferenceKind::Abs || r.kind == ReferenceKind::Dw;
        const bool pinnedNext = pin != layout.pins.end() && pin->pos == pos + 1;
        // A word goes on one line when both its bytes are data of one stretch; otherwise
        // each byte is written as its part of the value.
        if (whole && !pinnedNext && o + 1 < kPageSize && layout.kind[pos + 1] == ByteKind::Data &&
            layout.ownerOf(pos + 1) == owner && layout.labelAtOf(pos + 1) == kNoLabelIndex &&
            layout.logical[pos + 1] == static_cast<uint16_t>(logical + 1) &&
            (comment == comments.end() || comment->first != pos + 1)) {
          // append adds to the string, so what the last reference left must go first.
          expression.clear();
          input.references->append(expression, r, layout);
          data.namedWord(expression);
          expected = logical + 2;
          // The second byte is part of this line and must not be visited again.
          ++o;
          continue;
        }
        // A word split over two bytes: its low half here, its high half next.
        NamedReference part = r;
        // The copy is changed, not the shared list, so that one reference can be written as its
        // low part and then as its high part.
        if (whole) {
          part.kind = ReferenceKind::DbLo;
        }
        expression.clear();
        input.references->append(expression, part, layout);
        data.expression(expression);
        // The high half is kept for the next data byte of this bank. At the bank's last byte
        // nothing is kept, since pendingHigh does not outlive this call.
        if (whole && o + 1 < kPageSize) {
          part.kind = ReferenceKind::DbHi;
          pendingHigh.clear();
          input.references->append(pendingHigh, part, layout);
        }
      } else if (!pendingHigh.empty()) {
        data.expression(pendingHigh);
        pendingHigh.clear();
      } else {
        // Ranges that ended earlier are passed here; bytes that were written in another form did
        // not move the cursor.
        while (kindRange != kinds.end() && kindRange->position + kindRange->size <= pos) {
          ++kindRange;
        }
        const bool inRange = kindRange != kinds.end() && kindRange->position <= pos;
        const HintHolds holds = inRange ? kindRange->holds : HintHolds::Bytes;
        // A word takes two bytes that stand together on one line: of one section, neither a
        // label nor a comment nor an .org between them.
        const size_t next = pos + 1;
        // Words are counted from the range's start: a range of 5 bytes at $100 gives words at $100
        // and $102 and a single byte at $104. The order of the tests matters: the first holds just
        // inside a range, so kindRange may be read after it, and the bank's end is tested before
        // the layout is read at `next`.
        const bool pair = (holds == HintHolds::Words || holds == HintHolds::Pointers) &&
                          (pos - kindRange->position) % 2 == 0 &&
                          next < kindRange->position + kindRange->size && o + 1 < kPageSize &&
                          layout.kind[next] == ByteKind::Data && layout.ownerOf(next) == owner &&
                          layout.labelAtOf(next) == kNoLabelIndex &&
                          layout.logical[next] == static_cast<uint16_t>(logical + 1) &&
                          (comment == comments.end() || comment->first != next) &&
                          (pin == layout.pins.end() || pin->pos != next) &&
                          (room == layout.rooms.end() || room->start != next);
        if (pair) {
          // The low byte comes first: $34 $12 gives $1234.
          data.word(static_cast<uint16_t>(bytes[o] | (bytes[o + 1] << 8)));
          expected = logical + 2;
          ++o;
          continue;
        }
        if (holds == HintHolds::Text) {
          data.text(bytes[o]);
        } else {
          data.byte(bytes[o]);
        }
      }
      // Reached by the forms that write a single byte; the longer ones set `expected` themselves
      // and skip this line.
      expected = logical + 1;
    }
  }
  data.end();
  // A room that runs to the bank's end has closed the stretch and written this guard already.
  if (stretch.open) {
    putGuard(out, layout, bank, stretch, kPageSize, fixedPointText(layout, nullptr, 0, true));
  }
}

// main.asm and the readme both quote this command, so a change to the options belongs here. The
// sf2 flag must go with builtBanks, which works out the size that the command produces.
const char *buildCommand(const ProjectInput &input) {
  return input.sf2 ? "pceas --raw --sf2 main.asm" : "pceas --raw main.asm";
}

uint32_t builtBanks(const ProjectInput &input) {
  uint32_t banks = input.layout->banks;
  if (input.sf2) {
    banks = std::max<uint32_t>(banks, 256);
    // Rounds up to whole pages of 64 banks, 512 KiB: 257 banks become 320, while 256 stay 256.
    // Without sf2 the layout's own count stands.
    banks = (banks + 63) / 64 * 64;
  }
  return banks;
}

// equates.asm is included before the banks, so its names are defined before a bank's lines use
// them. The banks follow in ascending order.
void writeMainText(const ProjectInput &input, std::string &out) {
  out = "; Rebuilds " + input.imageName + " (" + std::to_string(input.imageBytes) + " bytes" +
        (input.header ? ", without its 512-byte header" : "") + ") with PCEAS:\n;   " +
        buildCommand(input) + "\n; writes main.pce. See README.txt.\n\n"
        "\t.include \"equates.asm\"\n";
  for (uint32_t bank = 0; bank < input.layout->banks; ++bank) {
    out += "\t.include \"" + bankFileName(bank) + "\"\n";
  }
}

void writeEquatesText(const ProjectInput &input, std::string &out) {
  out = "; Names that stand on no line of the project: labels of the label file and section names\n"
        "; whose address is no line start here, and branch or jump targets inside an instruction,\n"
        "; outside the image or in another bank.\n\n";
  const ExportLayout &layout = *input.layout;
  for (uint32_t index = 0; index < layout.labels.size(); ++index) {
    const LabelUse &use = layout.labels[index];
    // Labels that are not equates are left out: defining them here as well as on their own line
    // would define them twice.
    if (use.equate) {
      layout.appendSymbol(out, index);
      out += " = $";
      putHex4(out, use.value);
      out.push_back('\n');
    }
  }
  if (input.references != nullptr && !input.references->equates.empty()) {
    out += "\n; Names of the hardware and of the RAM that the code uses (zp_XX and ram_XXXX until\n"
           "; a label file names them).\n";
    // Already finished lines, added as they are.
    out += input.references->equates;
  }
}

void writeBinBytes(const ProjectInput &input, const Section &section, std::string &out) {
  const auto start = static_cast<uint64_t>(sectionPhysicalAddress(section.bank, section.org));
  // A negative size counts as 0 and gives an empty file instead of a huge unsigned length.
  const auto size = static_cast<uint64_t>(std::max<int64_t>(section.size, 0));
  out.resize(size);
  // Reads the section's whole range through the map, including bytes that an earlier section owns,
  // so that offsets in the file stay equal to offsets in the section.
  for (uint64_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>(readByte(input.map, start + i) & 0xFF);
  }
}

void writeReadmeText(const ProjectInput &input, std::string &out) {
  const ExportLayout &layout = *input.layout;
  const std::vector<Section> &sections = *input.sections;
  // Three sizes are compared below: the image's own bytes, these whole banks, and what PCEAS
  // writes once it has padded them. Each paragraph about padding appears just when its two sizes
  // differ.
  const uint64_t laidOut = uint64_t{layout.banks} * kPageSize;
  const uint64_t rebuilt = uint64_t{builtBanks(input)} * kPageSize;
  // The underline is as long as the title: 18 is the length of "PCEAS project for ", and the
  // image's name adds its own.
  out = "PCEAS project for " + input.imageName + "\n" +
        std::string(18 + input.imageName.size(), '=') + "\n\n";
  out += std::string("How to rebuild\n--------------\n\n    ") + buildCommand(input) +
         "\n\n"
         "run in this folder writes main.pce: the image's " +
         std::to_string(input.imageBytes) + " bytes" +
         (input.header ? "\n(the 512-byte header that the image file had is not part of it)" : "") +
         ".\n";
  if (input.sf2) {
    out += "The image holds more than 1 MiB: --sf2 builds it with the Street Fighter II mapper,\n"
           "whose banks $40-$7F show one of the 512 KiB pages from bank $40 on. The banks past\n"
           "$7F are no bank of the definitions files (there, banks $f8-$fb are RAM): they are\n"
           "written as data, bank_80.asm and on, and no name of a label file lands in them.\n";
  }
  if (laidOut != input.imageBytes) {
    out += "The image is no whole number of 8 KiB banks: main.pce holds " +
           std::to_string(laidOut) +
           " bytes,\nthe image's bytes followed by $ff up to the end of its last bank, as tarvolex\n"
           "sees the image.\n";
  }
  if (rebuilt != laidOut) {
    out += "PCEAS pads a card built with --sf2 to 2 MiB at least and to a multiple of 512 KiB:\n"
           "main.pce holds " +
           std::to_string(rebuilt) + " bytes, the image's followed by $ff.\n";
  }
  out += "\nFiles\n-----\n\n"
         "main.asm      includes the other files in order\n"
         "equates.asm   names defined as numbers (name = $xxxx)\n"
         "bank_NN.asm   bank $NN of the image: its 8 KiB in order, each stretch after an .org\n"
         "              with its logical address\n";
  for (size_t si = 0; si < sections.size(); ++si) {
    if (!input.binFiles[si].empty()) {
      // Pads to column 14, in line with the fixed names above; a longer name gets a single blank
      // so that it does not run into its description.
      out += input.binFiles[si] +
             std::string(input.binFiles[si].size() < 14 ? 14 - input.binFiles[si].size() : 1, ' ') +
             "the bytes of the bin_data section " + sections[si].name + "\n";
    }
  }
  out += "\nRoom, pins and guards\n---------------------\n\n"
         "Filler (a run of 32 or more bytes of one value, of no section or of an inc_data\n"
         "section) is written as room: `.ds $xxxx-*, $vv` fills up to the next fixed point, so\n"
         "the stretch before it may grow into it and the room shrinks. These stay where the image\n"
         "has them, each after an .org of its own: every bank's start, the stretch after a room,\n"
         "the interrupt vectors ($fff6 of bank $00) and the handlers they point at, and every\n"
         "place an operand refers to by a number or an equate (a table read with `LDA $e277,Y`\n"
         "cannot move, as the number does not). Before each such .org a guard\n\n"
         "    .if * > $fff6\n"
         "    .fail \"bank $00: the stretch from $e277 (text) has grown past $fff6, ...\"\n"
         "    .endif\n\n"
         "fails assembly, naming the stretch, once its code or data has grown past that point:\n"
         "make room there (shorten something, or move it to a room elsewhere) and assemble again.\n";
  out += "\nWhat differs from tarvolex's listings, and why\n"
         "----------------------------------------------\n\n"
         "- `.bank $xx` is written in hexadecimal with a `$`: PCEAS reads a plain number as\n"
         "  decimal. There is one file per bank of the image, not one per section, and every\n"
         "  byte of the image is in it once: bytes no section covers are written as .db rows,\n"
         "  filler as room (see above).\n"
         "- Where sections overlap, the bytes belong to the first of them in the definitions\n"
         "  file. A code section's last instruction that runs past the section's end is written\n"
         "  whole when no section has the bytes it runs into; otherwise, like every instruction\n"
         "  whose bytes are not all its section's, it is written as .db.\n"
         "- An instruction that runs from one bank into the next is written as .db, as the banks\n"
         "  are separate stretches of the project.\n"
         "- TAM and TMA whose mask is not exactly one bit are written as .db: PCEAS takes the\n"
         "  number of one mapping register and makes its one-bit mask.\n"
         "- A branch whose target wraps around $ffff/$0000 is written as .db: PCEAS does not\n"
         "  wrap.\n"
         "- A branch or jump target is written with the name the listing gives it only where\n"
         "  PCEAS gives that name the target's value, from where the name is defined; otherwise\n"
         "  it is written as its number. Names are defined by label lines where a label's\n"
         "  physical address is assembled, else in equates.asm with the label's logical address.\n"
         "- bin_data sections are included with .incbin from a file that holds exactly their\n"
         "  bytes (the listing's file has one more byte, a newline).\n"
         "- Names that PCEAS does not take as symbols, or that are defined twice, are changed\n"
         "  (list below).\n\n";
  out += "Figures\n-------\n\n";
  out += "banks:                 " + std::to_string(layout.banks) + "\n";
  out += "instruction lines:     " + std::to_string(layout.instructions) + "\n";
  // Indexed by AsBytes, so the texts must stay in the order of that enum, and a new value before
  // Count needs a text here.
  static constexpr const char *kReasons[] = {"instructions whose bytes are not all their section's",
                                             "instructions that run into the next bank",
                                             "TAM/TMA whose mask is not one bit",
                                             "branches whose target wraps around"};
  for (int r = 0; r < static_cast<int>(AsBytes::Count); ++r) {
    if (layout.asBytes[r] != 0) {
      out +=
          "written as .db:        " + std::to_string(layout.asBytes[r]) + " " + kReasons[r] + "\n";
    }
  }
  out += "bytes of sections:     " + std::to_string(layout.sectionBytes) + "\n";
  // Counted from the rebuilt size, so the padding after the image is part of this figure.
  out += "bytes of no section:   " + std::to_string(rebuilt - layout.sectionBytes) + "\n";
  out += "targets as numbers:    " + std::to_string(layout.numberTargets) + "\n";
  out += "bytes of room:         " + std::to_string(layout.roomBytes) + "\n";
  out += "pinned places:         " + std::to_string(layout.pins.size()) + "\n";
  if (input.texts != nullptr && (!input.texts->texts.empty() || input.texts->asBytes != 0)) {
    out += "texts as text:         " + std::to_string(input.texts->texts.size()) + "\n";
    out += "texts as bytes:        " + std::to_string(input.texts->asBytes) +
           " (of strings.txt, not all data of one stretch)\n";
  }
  if (!layout.outside.empty()) {
    out += "\nSections with no bytes of their own (outside the image, or covered by earlier "
           "sections):\n";
    for (const uint32_t si : layout.outside) {
      out += "  " + sections[si].name + "\n";
    }
  }
  std::string renamed;
  // layout.labels and the label file's entries run in parallel: index i means the same label in
  // both.
  for (uint64_t i = 0; i < layout.labels.size(); ++i) {
    const LabelUse &use = layout.labels[i];
    const char *name = labelName(input.labels, input.labels->entries[i].name);
    // Skips labels without a symbol and generated ones without a suffix; for the rest, a symbol
    // that differs from the label file's name is listed.
    if (use.symbol == kNoSymbol || (use.symbol == kGeneratedSymbol && use.suffix == 0)) {
      continue;
    }
    const std::string symbol = layout.symbolText(static_cast<uint32_t>(i));
    if (symbol != name) {
      renamed += "  " + std::string(name) + " -> " + symbol + "\n";
    }
  }
  if (!renamed.empty()) {
    out += "\nNames changed:\n" + renamed;
  }
}

// ---------------------------------------------------------------------------------------------

ProjectFolder::~ProjectFolder() {
  // Covers each early return of the caller: a folder that was not committed leaves no staged files
  // behind.
  if (!committed_) {
    discard();
  }
}

// Chooses between two ways. A folder that does not exist yet is staged beside its place and
// renamed whole; an existing one gets a staging folder inside it, and commit moves the files one
// by one. Both keep the staged files under the same parent as their destination or within it.
bool ProjectFolder::open(const std::string &dir) {
  dir_ = dir;
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      TARVOLEX_ERROR("Unable to create the project folder %s : %s", dir.c_str(),
                     std::strerror(errno));
      return false;
    }
    // A new folder is made whole beside its place and renamed into it at the end.
    std::string path = dir;
    // Without this "out/" would give an empty last part. A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    const size_t slash = path.rfind('/');
    // "a/b" gives the parent "a", "/b" gives "/", and a plain "b" gives ".".
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Such a path has no last part of its own from which to name a sibling, or to rename onto, so
    // the folder is made directly and the files are staged inside it as for an existing one.
    if (base.empty() || base == "." || base == "..") {
      if (mkdir(dir.c_str(), 0777) != 0) {
        TARVOLEX_ERROR("Unable to create the project folder %s : %s", dir.c_str(),
                       std::strerror(errno));
        return false;
      }
      // Lets discard remove the folder again if the export does not finish.
      createdDir_ = true;
    } else {
      std::string pattern = parent + "/." + base + ".tarvolex-export-XXXXXX";
      // mkdtemp replaces the X's in the string itself, so `pattern` holds the real path
      // afterwards.
      if (mkdtemp(pattern.data()) == nullptr) {
        TARVOLEX_ERROR("Unable to create the project folder %s : %s", dir.c_str(),
                       std::strerror(errno));
        return false;
      }
      staging_ = pattern;
      wholeDir_ = true;
      return true;
    }
  } else if (!S_ISDIR(info.st_mode)) {
    TARVOLEX_ERROR("Unable to use the project folder %s : %s", dir.c_str(), std::strerror(ENOTDIR));
    return false;
  }
  std::string pattern = dir + "/.tarvolex-export-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    TARVOLEX_ERROR("Unable to write into the project folder %s : %s", dir.c_str(),
                   std::strerror(errno));
    // Removes the folder that mkdir may have made just above; staging_ is still empty, so nothing
    // else is touched.
    discard();
    return false;
  }
  staging_ = pattern;
  return true;
}

int ProjectFolder::write(const std::string &name, const std::string &content,
                         bool *opening) const {
  const std::string path = staging_ + "/" + name;
  *opening = true;
  // The "x" makes fopen fail if the file exists, so staging the same name twice is an error and
  // does not overwrite the first file.
  File file(std::fopen(path.c_str(), "wbx"));
  if (!file) {
    // The result 0 means success to add, so a failed open must give a nonzero code even when errno
    // was not set.
    return errno != 0 ? errno : EIO;
  }
  *opening = false;
  std::fwrite(content.data(), 1, content.size(), file.get());
  // `opening` is false by now, so report words an error from here as a failed write.
  return closeOutputFile(file);
}

void ProjectFolder::report(const std::string &name, int error, bool opening) const {
  const std::string path = staging_ + "/" + name;
  if (opening) {
    TARVOLEX_ERROR("Can't open %s : %s", path.c_str(), std::strerror(error));
  } else {
    TARVOLEX_ERROR("Failed to write %s : %s", path.c_str(), std::strerror(error));
  }
}

bool ProjectFolder::add(const std::string &name, const std::string &content) {
  // Comes before the write, so it has run even when the file is created but not filled.
  expect(name);
  bool opening = false;
  if (const int error = write(name, content, &opening); error != 0) {
    report(name, error, opening);
    return false;
  }
  return true;
}

bool ProjectFolder::commit() {
  if (wholeDir_) {
    // The permissions mkdir would give the folder; mkdtemp gives them to the owner alone.
    const mode_t mask = umask(0);
    // The mask can be read just by setting it, so it is put back at once. A mask of 022 then gives
    // the folder 0755.
    umask(mask);
    chmod(staging_.c_str(), 0777 & ~mask);
    // If something has appeared at the destination meanwhile, such as a folder with files in it,
    // the rename fails; committed_ stays false and the staged folder is removed later.
    if (std::rename(staging_.c_str(), dir_.c_str()) != 0) {
      TARVOLEX_ERROR("Failed to move %s to %s : %s", staging_.c_str(), dir_.c_str(),
                     std::strerror(errno));
      return false;
    }
    committed_ = true;
    return true;
  }
  // A folder in the way of a file would stop the renames halfway: refused before the first.
  for (const std::string &name : names_) {
    const std::string to = dir_ + "/" + name;
    struct stat info {};
    // lstat does not follow links: a link to a folder does not count as a folder here, and the
    // rename replaces the link itself.
    if (lstat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      TARVOLEX_ERROR("Unable to write %s : %s", to.c_str(), std::strerror(EISDIR));
      return false;
    }
  }
  for (const std::string &name : names_) {
    const std::string from = staging_ + "/" + name;
    const std::string to = dir_ + "/" + name;
    // Replaces an older file of the same name; other files in the folder stay as they are. If one
    // rename fails, the files moved before it remain in place.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      TARVOLEX_ERROR("Failed to move %s to %s : %s", from.c_str(), to.c_str(),
                     std::strerror(errno));
      return false;
    }
  }
  // Set before the staging folder is removed: the files are in place by then, so the result of
  // rmdir does not change the outcome.
  committed_ = true;
  rmdir(staging_.c_str());
  return true;
}

void ProjectFolder::discard() {
  if (!staging_.empty()) {
    // Removes the files listed in names_; names that were not written or have moved already just
    // make unlink fail, which is ignored. rmdir removes an empty folder alone, so a staged file
    // missing from names_ would keep it.
    for (const std::string &name : names_) {
      unlink((staging_ + "/" + name).c_str());
    }
    rmdir(staging_.c_str());
    // With the path cleared and createdDir_ reset, a second call, such as the destructor's after a
    // failed open, does nothing.
    staging_.clear();
  }
  if (createdDir_) {
    rmdir(dir_.c_str());
    createdDir_ = false;
  }
}

} // namespace tarvolex
