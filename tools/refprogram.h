#pragma once
// A small program of our own, written from one description as a 16 KiB cartridge image, once
// as it is and once with N bytes inserted at a chosen point (in code, in a text, in a table):
// everything after the point in its bank moves by N, and every address that the program uses
// as one follows it, while the bank's filler shrinks so that the vectors stay where they are.
// The references tests export the first image, insert the same bytes into its source, and
// expect PCEAS to assemble exactly the second.
//
// Bank 0 runs at $E000 and holds the code and the vectors; bank 1 is data, read through both
// $C000 (MPR6) and $6000 (MPR3). What the code does with it, each a kind of reference:
// - an immediate pair stored to zero page and read through it ([zp],Y);
// - an address passed in X (low) and A (high) to a routine that keeps it as a pointer;
// - a far pointer: low, high and its bank stored side by side, the bank mapped with TAM;
// - a table of text pointers read with `LDA ptrs,X` / `LDA ptrs+1,X`;
// - a jump table read with `JMP [jtab,X]`;
// - indexed data (`LDA widths,Y`), a block transfer from bank 1 to RAM (TII);
// - the hardware (VDC) and RAM variables;
// - a constant that looks like an address in bank 1 but is a number handed to arithmetic: it
//   must not move.

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace refprogram {

constexpr size_t kBankSize = 0x2000;

/// Where bytes may be inserted: a point of the description, with the bytes to insert there.
struct Insertion {
  std::string point; ///< "code", "text" or "table"; empty: none
  std::vector<uint8_t> bytes;
};

class Builder {
public:
  explicit Builder(Insertion insertion) : insertion_(std::move(insertion)) {}

  void bank(int b) { bank_ = b; }
  void label(const std::string &name) {
    labels_[name] = {bank_, banks_[static_cast<size_t>(bank_)].size()};
  }
  /// A label `delta` bytes ahead of where the description is.
  void label(const std::string &name, size_t delta) {
    labels_[name] = {bank_, banks_[static_cast<size_t>(bank_)].size() + delta};
  }
  /// The insertion point: the inserted bytes go here when it is this one.
  void point(const std::string &name) {
    label("point_" + name);
    if (insertion_.point == name) {
      for (const uint8_t b : insertion_.bytes) {
        emit({b});
      }
    }
  }
  void emit(std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      banks_[static_cast<size_t>(bank_)].push_back(b);
    }
  }
  void text(const std::string &s) {
    for (const char c : s) {
      emit({static_cast<uint8_t>(c)});
    }
  }
  enum class Part { Low, High, Word, Bank };
  /// A byte (or word) of `name`'s address seen through the window at `base`.
  void ref(Part part, const std::string &name, uint16_t base) {
    fixes_.push_back(Fix{bank_, banks_[static_cast<size_t>(bank_)].size(), part, name, base});
    emit({0});
    if (part == Part::Word) {
      emit({0});
    }
  }
  /// The offset of a label in its bank, as far as the description has gone.
  size_t offset(const std::string &name) const { return labels_.at(name).second; }

  /// The image: both banks filled up with $FF, the vectors in bank 0's last ten bytes.
  std::vector<uint8_t> image(const std::array<std::string, 5> &vectors) {
    for (int v = 0; v < 5; ++v) {
      bank(0);
      const size_t at = kBankSize - 10 + 2 * static_cast<size_t>(v);
      fixes_.push_back(Fix{0, at, Part::Word, vectors[static_cast<size_t>(v)], 0xE000});
    }
    std::vector<uint8_t> out(2 * kBankSize, 0xFF);
    for (size_t b = 0; b < 2; ++b) {
      if (banks_[b].size() > kBankSize - (b == 0 ? 10 : 0)) {
        throw std::length_error("bank overflow");
      }
      std::copy(banks_[b].begin(), banks_[b].end(), out.begin() + static_cast<long>(b * kBankSize));
    }
    for (const Fix &f : fixes_) {
      const auto &[bank, offset] = labels_.at(f.name);
      const uint16_t value = static_cast<uint16_t>(f.base + offset);
      uint8_t *at = out.data() + static_cast<size_t>(f.bank) * kBankSize + f.at;
      switch (f.part) {
      case Part::Low:
        at[0] = static_cast<uint8_t>(value);
        break;
      case Part::High:
        at[0] = static_cast<uint8_t>(value >> 8);
        break;
      case Part::Word:
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        break;
      case Part::Bank:
        at[0] = static_cast<uint8_t>(bank);
        break;
      }
    }
    return out;
  }

private:
  struct Fix {
    int bank;
    size_t at;
    Part part;
    std::string name;
    uint16_t base;
  };
  Insertion insertion_;
  int bank_ = 0;
  std::array<std::vector<uint8_t>, 2> banks_;
  std::map<std::string, std::pair<int, size_t>> labels_;
  std::vector<Fix> fixes_;
};

/// The program, with `insertion` applied. `points` gets each insertion point's bank and offset
/// in the image without insertion.
inline std::vector<uint8_t>
program(const Insertion &insertion,
        std::map<std::string, std::pair<int, size_t>> *points = nullptr) {
  using P = Builder::Part;
  Builder b(insertion);
  const auto abs = [&](uint8_t opcode, const std::string &name, uint16_t base) {
    b.emit({opcode});
    b.ref(P::Word, name, base);
  };
  b.bank(0);
  b.label("reset");
  b.emit({0x78, 0xD4, 0xA2, 0xFF, 0x9A}); // SEI, CSH, LDX #$FF, TXS
  b.emit({0xA9, 0xFF, 0x53, 0x01});       // MPR0 = hardware
  b.emit({0xA9, 0xF8, 0x53, 0x02});       // MPR1 = RAM
  b.emit({0xA9});
  b.ref(P::Bank, "text1", 0); // LDA #bank(text1)
  b.emit({0x53, 0x40});       // TAM #$40: bank 1 at $C000
  b.emit({0xA9});
  b.ref(P::Bank, "font", 0);              // LDA #bank(font)
  b.emit({0x53, 0x08});                   // TAM #$08: bank 1 at $6000
  b.emit({0xA9, 0x05, 0x8D, 0x00, 0x00}); // LDA #5, STA $0000 (VDC_AR)
  b.emit({0xAD, 0x00, 0x00});             // LDA $0000 (VDC_SR)
  b.emit({0x9C, 0x40, 0x22});             // STZ $2240 (a RAM variable)
  // A block transfer of the font into RAM, through $6000.
  b.emit({0x73});
  b.ref(P::Word, "font", 0x6000);
  b.emit({0x00, 0x23, 0x10, 0x00}); // TII font, $2300, 16
  // An immediate pair stored to zero page and read through it.
  b.emit({0xA9});
  b.ref(P::Low, "text1", 0xC000);
  b.emit({0x85, 0x20});
  b.emit({0xA9});
  b.ref(P::High, "text1", 0xC000);
  b.emit({0x85, 0x21});
  abs(0x20, "show", 0xE000); // JSR show
  // An address in X and A, kept by the routine as a pointer.
  b.emit({0xA2});
  b.ref(P::Low, "text2", 0xC000);
  b.emit({0xA9});
  b.ref(P::High, "text2", 0xC000);
  abs(0x20, "print", 0xE000); // JSR print
  // A table of pointers read in two halves.
  b.emit({0xA2, 0x02});      // LDX #2
  abs(0xBD, "ptrs", 0xC000); // LDA ptrs,X
  b.emit({0x85, 0x20});
  b.emit({0xBD});
  b.ref(P::Word, "ptrs_hi", 0xC000); // LDA ptrs+1,X
  b.emit({0x85, 0x21});
  abs(0x20, "show", 0xE000);
  // Indexed data.
  b.emit({0xA0, 0x03});        // LDY #3
  abs(0xB9, "widths", 0xC000); // LDA widths,Y
  b.emit({0x8D, 0x00, 0x22});  // STA $2200
  // A jump table.
  b.emit({0xA2, 0x00}); // LDX #0
  abs(0x20, "dispatch", 0xE000);
  // A number handed to arithmetic: it points into text1, but is no address.
  b.emit({0xA2, 0x03, 0xA9, 0xC0}); // LDX #$03, LDA #$C0
  abs(0x20, "arith", 0xE000);
  // A far pointer: low, high and bank side by side; the callee maps the bank.
  b.emit({0xA9});
  b.ref(P::Low, "font", 0x6000);
  b.emit({0x85, 0x24});
  b.emit({0xA9});
  b.ref(P::High, "font", 0x6000);
  b.emit({0x85, 0x25});
  b.emit({0xA9});
  b.ref(P::Bank, "font", 0);
  b.emit({0x85, 0x26});
  abs(0x20, "show_far", 0xE000);
  b.point("code");
  b.label("forever");
  b.emit({0x80, 0xFE}); // BRA forever
  b.label("show");
  b.emit({0xA0, 0x00, 0xB1, 0x20, 0x60}); // LDY #0, LDA [$20],Y, RTS
  b.label("print");
  b.emit({0x86, 0x22, 0x85, 0x23, 0xB2, 0x22, 0x60}); // STX <$22, STA <$23, LDA [$22], RTS
  b.label("show_far");
  b.emit({0xA5, 0x26, 0x53, 0x08, 0xB2, 0x24, 0x60}); // LDA <$26, TAM #$08, LDA [$24], RTS
  b.label("arith");
  b.emit({0x86, 0x28, 0x18, 0x65, 0x28, 0x85, 0x29, 0x60}); // STX, CLC, ADC, STA, RTS
  b.label("dispatch");
  abs(0x7C, "jtab", 0xE000); // JMP [jtab,X]
  b.label("jtab");
  b.ref(P::Word, "h1", 0xE000);
  b.ref(P::Word, "h2", 0xE000);
  b.ref(P::Word, "h3", 0xE000);
  b.label("h1");
  b.emit({0xE6, 0x30, 0x60}); // INC <$30, RTS
  b.label("h2");
  b.emit({0xC6, 0x30, 0x60}); // DEC <$30, RTS
  b.label("h3");
  b.emit({0x64, 0x30, 0x60}); // STZ <$30, RTS
  b.label("irq");
  b.emit({0x40}); // RTI

  b.bank(1);
  b.label("text1");
  b.text("HEL");
  b.point("text");
  b.text("LO WORLD");
  b.emit({0});
  b.label("text2");
  b.text("GAME OVER");
  b.emit({0});
  b.label("ptrs");
  b.label("ptrs_hi", 1); // ptrs+1, where the high halves are read
  b.ref(P::Word, "text1", 0xC000);
  b.ref(P::Word, "text2", 0xC000);
  b.point("table");
  b.label("widths");
  b.emit({8, 16, 24, 32});
  b.label("font");
  for (int i = 0; i < 16; ++i) {
    b.emit({static_cast<uint8_t>(0x11 * i)});
  }
  if (points != nullptr) {
    for (const char *name : {"code", "text", "table"}) {
      const std::string label = std::string("point_") + name;
      (*points)[name] = {name == std::string("code") ? 0 : 1, b.offset(label)};
    }
  }
  return b.image({"irq", "irq", "irq", "irq", "reset"});
}

} // namespace refprogram
