// mktexts: writes cartridge images whose texts are known, for the tests of the text finder of
// tarvolex-map and of the texts tarvolex-export writes.
//
// Usage: mktexts <ascii|sjis|table> <prefix>
//
// Writes <prefix>.pce (32 KiB: four banks), <prefix>.texts, <prefix>.edited.pce (the same
// image with "GAME OVER" made the longer "GAME IS OVER", which the filler after it makes room
// for; the same image in Shift-JIS) and, for "table", <prefix>.tbl:
// - .texts: "PHYSICAL LENGTH" in hexadecimal and decimal, one line per text a finder must
//   find, in physical order; every other byte of the image is no text.
// - .tbl: the table file of the game's own font (digits from $00, letters from $0A, the space
//   $24, "THE " as $80, a two-byte heart $F001, the line break $FE, the end code $FF).
//
// The program: the reset maps bank 1 at $C000 and bank 2 at $A000 and prints texts in every way
// a game points at them: an address loaded as an immediate pair into zero page (bank 1), an
// immediate pair in X and Y (bank 0), a far pointer with its bank in Y (bank 3, mapped at $6000
// by the routine that prints it, and led by a length byte and a colour code), a pointer table
// of words in bank 1 (three short texts), and an absolute operand (bank 2). A long text nobody
// points at stands in bank 2; so do what must stay data: a short text nobody points at, a run
// of one letter, a table of small numbers, and a referenced run of mostly control bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBank = 0x2000;

enum class Font { Ascii, ShiftJis, Table };

// The bytes of a text in the image's encoding: letters, digits, space and a few marks.
std::vector<uint8_t> encode(Font font, const std::string &text) {
  std::vector<uint8_t> out;
  if (font != Font::Table) {
    out.assign(text.begin(), text.end());
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.compare(i, 4, "THE ") == 0) {
      out.push_back(0x80);
      i += 3;
    } else if (c >= '0' && c <= '9') {
      out.push_back(static_cast<uint8_t>(c - '0'));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<uint8_t>(c - 'A' + 0x0A));
    } else if (c == ' ') {
      out.push_back(0x24);
    } else if (c == '!') {
      out.push_back(0x25);
    } else if (c == '.') {
      out.push_back(0x26);
    } else if (c == '\n') {
      out.push_back(0xFE);
    } else if (c == '@') { // the heart
      out.push_back(0xF0);
      out.push_back(0x01);
    } else {
      std::fprintf(stderr, "mktexts: no code for '%c'\n", c);
      std::exit(1);
    }
  }
  return out;
}

struct Image {
  std::vector<uint8_t> rom = std::vector<uint8_t>(4 * kBank, 0xFF);
  std::map<std::string, std::pair<uint32_t, uint16_t>> labels; // physical, logical
  struct Fixup {
    uint32_t at;
    std::string label;
    int part; // 0 word, 1 low byte, 2 high byte, 3 branch offset
  };
  std::vector<Fixup> fixups;
  std::vector<std::pair<uint32_t, size_t>> texts; // physical, length
};

class Asm {
public:
  Asm(Image &image, uint32_t bank, uint16_t logical) : img_(image), bank_(bank), pc_(logical) {}
  uint32_t physical() const { return bank_ * kBank + (pc_ & 0x1FFF); }
  void label(const std::string &name) { img_.labels[name] = {physical(), pc_}; }
  void op(std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      img_.rom[physical()] = b;
      ++pc_;
    }
  }
  void withWord(uint8_t opcode, const std::string &target) {
    op({opcode});
    img_.fixups.push_back({physical(), target, 0});
    op({0, 0});
  }
  void immediate(uint8_t opcode, const std::string &target, int part) {
    op({opcode});
    img_.fixups.push_back({physical(), target, part});
    op({0});
  }
  void branch(uint8_t opcode, const std::string &target) {
    op({opcode});
    img_.fixups.push_back({physical(), target, 3});
    op({0});
  }
  void word(const std::string &target) {
    img_.fixups.push_back({physical(), target, 0});
    op({0, 0});
  }
  void bytes(const std::vector<uint8_t> &data) {
    for (const uint8_t b : data) {
      op({b});
    }
  }
  // A text the finder must find: its bytes and the end code.
  void text(const std::vector<uint8_t> &data, uint8_t end) {
    img_.texts.emplace_back(physical(), data.size());
    bytes(data);
    op({end});
  }

private:
  Image &img_;
  uint32_t bank_;
  uint16_t pc_;
};

enum : uint8_t {
  SEI = 0x78,
  CSH = 0xD4,
  CLD = 0xD8,
  LDAi = 0xA9,
  LDXi = 0xA2,
  LDYi = 0xA0,
  TAM = 0x53,
  TXS = 0x9A,
  STAz = 0x85,
  JSR = 0x20,
  BRA = 0x80,
  RTS = 0x60,
  RTI = 0x40,
  LDAzy = 0xB1,
  BEQ = 0xF0,
  STAa = 0x8D,
  INY = 0xC8,
  BNE = 0xD0,
  TYA = 0x98,
  STXz = 0x86,
  STYz = 0x84,
  LDAax = 0xBD,
  INX = 0xE8,
  CPXi = 0xE0,
  CLX = 0x82
};

// The bytes of the Shift-JIS texts: "ゲームオーバー", half-width "ｽﾀｰﾄ", "ありがとうございました".
const std::vector<uint8_t> kGameOverSjis = {0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, 0x83,
                                            0x49, 0x81, 0x5B, 0x83, 0x6F, 0x81, 0x5B};
const std::vector<uint8_t> kStartKana = {0xBD, 0xC0, 0xB0, 0xC4};
const std::vector<uint8_t> kThanksSjis = {0x82, 0xA0, 0x82, 0xE8, 0x82, 0xAA, 0x82, 0xC6,
                                          0x82, 0xA4, 0x82, 0xB2, 0x82, 0xB4, 0x82, 0xA2,
                                          0x82, 0xDC, 0x82, 0xB5, 0x82, 0xBD};

void build(Image &img, Font font, bool edited) {
  const uint8_t end = font == Font::Table ? 0xFF : 0x00;
  const auto enc = [font](const std::string &text) { return encode(font, text); };

  Asm a(img, 0, 0xE000);
  a.label("reset");
  a.op({SEI, CSH, CLD, LDXi, 0xFF, TXS});
  a.op({LDAi, 0xFF, TAM, 0x01, LDAi, 0xF8, TAM, 0x02});
  a.op({LDAi, 0x01, TAM, 0x40, LDAi, 0x02, TAM, 0x20});
  // An immediate pair into zero page: the text in bank 1.
  a.immediate(LDAi, "game_over", 1);
  a.op({STAz, 0x20});
  a.immediate(LDAi, "game_over", 2);
  a.op({STAz, 0x21});
  a.withWord(JSR, "print");
  // An immediate pair in X and Y: the text in bank 0.
  a.immediate(LDXi, "push_run", 1);
  a.immediate(LDYi, "push_run", 2);
  a.withWord(JSR, "print_xy");
  // A far pointer: low in X, high in A, bank in Y.
  a.immediate(LDXi, "far_text", 1);
  a.immediate(LDAi, "far_text", 2);
  a.op({LDYi, 0x03});
  a.withWord(JSR, "print_far");
  // The menu through its pointer table, and the clock through an absolute operand.
  a.withWord(JSR, "menu");
  a.withWord(JSR, "clock");
  a.immediate(LDAi, "controls", 1);
  a.op({STAz, 0x20});
  a.immediate(LDAi, "controls", 2);
  a.op({STAz, 0x21});
  a.withWord(JSR, "print");
  a.label("loop");
  a.op({BRA, 0xFE});

  // print: the text at ($20) to the VDC's data port, up to its end code.
  a.label("print");
  a.op({LDYi, 0x00});
  a.label("print_next");
  a.op({LDAzy, 0x20, 0xC9, end}); // LDA [$20],Y / CMP #end
  a.branch(BEQ, "print_done");
  a.op({STAa, 0x02, 0x00, INY});
  a.branch(BNE, "print_next");
  a.label("print_done");
  a.op({RTS});
  a.label("print_xy");
  a.op({STXz, 0x20, STYz, 0x21});
  a.withWord(0x4C, "print"); // JMP print
  // print_far: bank Y at $6000, then the text at X/A, after its length byte.
  a.label("print_far");
  a.op({STXz, 0x20, STAz, 0x21, TYA, TAM, 0x08, 0xE6, 0x20}); // ... / INC <$20
  a.withWord(0x4C, "print");
  a.label("irq");
  a.op({RTI});
  a.label("push_run");
  if (font == Font::ShiftJis) {
    a.text(kStartKana, end);
  } else {
    a.text(enc("PUSH RUN"), end);
  }

  // Bank 1 at $C000: the menu's routine and table, and the texts they print.
  Asm b(img, 1, 0xC000);
  b.label("menu");
  b.op({CLX});
  b.label("menu_next");
  b.op({LDAax});
  b.word("menu_table");
  b.op({STAz, 0x20, INX, LDAax});
  b.word("menu_table+1");
  b.op({STAz, 0x21, INX});
  b.op({0xDA}); // PHX
  b.withWord(JSR, "print");
  b.op({0xFA, CPXi, 0x06}); // PLX / CPX #6
  b.branch(BNE, "menu_next");
  b.op({RTS});
  b.label("menu_table");
  b.word("menu_new");
  b.word("menu_load");
  b.word("menu_save");
  b.label("menu_new");
  b.text(enc("NEW!"), end);
  b.label("menu_load");
  b.text(enc("LOAD"), end);
  b.label("menu_save");
  b.text(enc("SAVE"), end);
  b.label("game_over");
  if (font == Font::ShiftJis) {
    b.text(kGameOverSjis, end);
  } else {
    const std::string over = edited ? "GAME IS OVER" : "GAME OVER";
    b.text(enc(font == Font::Table ? over + "@" : over), end);
  }

  // Bank 2 at $A000: the clock and the data around it.
  Asm c(img, 2, 0xA000);
  c.label("clock");
  c.op({CLX});
  c.label("clock_next");
  c.op({LDAax});
  c.word("clock_text");
  c.branch(BEQ, "clock_done");
  c.op({STAa, 0x02, 0x00, INX});
  c.branch(BNE, "clock_next");
  c.label("clock_done");
  c.op({RTS});
  c.label("clock_text");
  c.text(enc("TIME 99"), end);
  // A text nobody points at, long enough to hold by itself.
  if (font == Font::ShiftJis) {
    c.text(kThanksSjis, end);
  } else {
    c.text(enc(font == Font::Table ? "THE END\nTHANKS FOR PLAYING" : "Thanks for playing!"), end);
  }
  // What stays data: a short text, a run of one letter, small numbers, and control bytes.
  c.bytes(enc("BYE"));
  c.op({end});
  c.op({0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x00});
  c.op({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x00});
  c.label("controls");
  c.op({0x01, 0x02, 0x03, 0x41, 0x04, 0x42, 0x05, 0x43, 0x06, 0x44, 0x07, end});

  // Bank 3, seen at $6000 by print_far: a length byte, a colour code, the score line.
  Asm d(img, 3, 0x6000);
  d.op({0x00, 0x00, 0x00, 0x00});
  // The table's font has codes for $01-$1F: its score line has no colour code.
  std::vector<uint8_t> score;
  if (font != Font::Table) {
    score.push_back(0x1B);
  }
  const std::vector<uint8_t> line = enc(font == Font::Table ? "SCORE 000" : "SCORE 000\n");
  score.insert(score.end(), line.begin(), line.end());
  d.label("far_text");
  d.op({static_cast<uint8_t>(score.size() + 1)});
  d.text(score, end);

  // The vectors.
  Asm v(img, 0, 0xFFF6);
  for (const char *name : {"irq", "irq", "irq", "irq", "reset"}) {
    v.word(name);
  }

  for (const Image::Fixup &f : img.fixups) {
    std::string name = f.label;
    int plus = 0;
    if (const size_t p = name.find('+'); p != std::string::npos) {
      plus = std::stoi(name.substr(p + 1));
      name = name.substr(0, p);
    }
    const auto it = img.labels.find(name);
    if (it == img.labels.end()) {
      std::fprintf(stderr, "mktexts: no label %s\n", name.c_str());
      std::exit(1);
    }
    const auto value = static_cast<uint16_t>(it->second.second + plus);
    if (f.part == 3) {
      const uint16_t next = static_cast<uint16_t>(img.labels.at(name).second); // target
      const auto from = static_cast<int>((f.at & 0x1FFF) + 1);
      const int delta = (next & 0x1FFF) - from;
      if (delta < -128 || delta > 127) {
        std::fprintf(stderr, "mktexts: branch to %s out of reach\n", name.c_str());
        std::exit(1);
      }
      img.rom[f.at] = static_cast<uint8_t>(delta);
    } else if (f.part == 0) {
      img.rom[f.at] = static_cast<uint8_t>(value);
      img.rom[f.at + 1] = static_cast<uint8_t>(value >> 8);
    } else {
      img.rom[f.at] = static_cast<uint8_t>(f.part == 1 ? value : value >> 8);
    }
  }
}

const char *kTable = "; the font of mktexts' table image\n"
                     "00=0\n01=1\n02=2\n03=3\n04=4\n05=5\n06=6\n07=7\n08=8\n09=9\n"
                     "0A=A\n0B=B\n0C=C\n0D=D\n0E=E\n0F=F\n10=G\n11=H\n12=I\n13=J\n14=K\n15=L\n"
                     "16=M\n17=N\n18=O\n19=P\n1A=Q\n1B=R\n1C=S\n1D=T\n1E=U\n1F=V\n20=W\n21=X\n"
                     "22=Y\n23=Z\n24= \n25=!\n26=.\n"
                     "80=THE \n"
                     "F001=\xE2\x99\xA5\n"
                     "*FE\n"
                     "/FF\n";

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 3 || (std::strcmp(argv[1], "ascii") != 0 && std::strcmp(argv[1], "sjis") != 0 &&
                    std::strcmp(argv[1], "table") != 0)) {
    std::fprintf(stderr, "usage: mktexts <ascii|sjis|table> <prefix>\n");
    return 1;
  }
  const Font font = std::strcmp(argv[1], "ascii") == 0  ? Font::Ascii
                    : std::strcmp(argv[1], "sjis") == 0 ? Font::ShiftJis
                                                        : Font::Table;
  Image img;
  build(img, font, false);
  Image edited;
  build(edited, font, true);
  const std::string prefix = argv[2];
  std::ofstream(prefix + ".edited.pce", std::ios::binary)
      .write(reinterpret_cast<const char *>(edited.rom.data()),
             static_cast<std::streamsize>(edited.rom.size()));
  std::ofstream rom(prefix + ".pce", std::ios::binary);
  rom.write(reinterpret_cast<const char *>(img.rom.data()),
            static_cast<std::streamsize>(img.rom.size()));
  std::ofstream texts(prefix + ".texts");
  std::sort(img.texts.begin(), img.texts.end());
  for (const auto &[physical, length] : img.texts) {
    char line[32];
    std::snprintf(line, sizeof line, "%06x %zu\n", physical, length);
    texts << line;
  }
  if (font == Font::Table) {
    std::ofstream(prefix + ".tbl") << kTable;
  }
  return rom && texts ? 0 : 1;
}
