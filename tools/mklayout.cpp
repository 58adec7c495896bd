// mklayout: writes cartridge images whose layout is known byte for byte, for the tests and the
// benchmark of tarvolex-map.
//
// Usage: mklayout [--header] [--big] <prefix>
//
// Writes <prefix>.pce, <prefix>.truth and <prefix>.routines:
// - .truth: one character per byte of the image's ROM (header excluded), in file order:
//   'C' first byte of an instruction that can be reached from the vectors, 'c' a later byte of
//   one; 'E'/'e' the same for code reached only from the entry point 05:6000; 'X'/'x' code that
//   no path can reach without running it (after a routine that does not return plainly);
//   'D' data; '.' filler ($FF).
// - .routines: "physical logical name" per routine entry a map must label (physical -1 for the
//   call into a window whose bank is not known), in hexadecimal.
//
// The image (8 banks of 8 KiB): the reset maps its banks with LDA #n / TAM #m and sets an
// interrupt hook; routines in banks 0, 1 and 2 are called directly, bank 3 through a far call
// (TMA / PHA / LDA #b / TAM / JSR / PLA / TAM), bank 4 through a trampoline in bank 0 that
// returns through a shared exit; a jump table; data tables and text between routines; a
// routine in bank 5 called through a window whose bank is read from RAM; a conditional branch
// that is always taken and whose other arm runs into data; a trap byte in real code; a routine
// that takes its text inline after the JSR. With --big the image is 2 MiB: banks 8 to 127 each
// hold a block of routines, tables and text reached through far calls, the rest is data
// (beyond the first 1 MiB, which is all the console sees).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBank = 0x2000;

struct Label {
  int bank;
  uint16_t logical;
};

struct Fixup {
  enum Kind { Word, Relative, BitRelative } kind;
  uint32_t at;       // image offset of the field
  uint16_t next = 0; // logical address after the instruction (relative kinds)
  std::string label;
};

struct Image {
  std::vector<uint8_t> rom;
  std::string truth;
  std::map<std::string, Label> labels;
  std::vector<Fixup> fixups;
  std::string routines;

  explicit Image(int banks)
      : rom(static_cast<size_t>(banks) * kBank, 0xFF),
        truth(static_cast<size_t>(banks) * kBank, '.') {}
};

// Writes into one bank as seen at one window; `reach` says how the code it writes is reached.
class Asm {
public:
  Asm(Image &image, int bank, uint16_t logical, char reach = 'C')
      : img_(image), bank_(bank), pc_(logical), reach_(reach) {}

  uint16_t pc() const { return pc_; }
  void reach(char kind) { reach_ = kind; }

  void label(const std::string &name) { img_.labels[name] = Label{bank_, pc_}; }
  // A routine entry the map must label.
  void routine(const std::string &name) {
    label(name);
    char line[64];
    std::snprintf(line, sizeof line, "%x %04x %s\n", physical(), pc_, name.c_str());
    img_.routines += line;
  }

  void op(std::initializer_list<uint8_t> bytes) {
    bool first = true;
    for (const uint8_t b : bytes) {
      put(b, first ? reach_ : static_cast<char>(reach_ + ('c' - 'C')));
      first = false;
    }
  }
  void abs(uint8_t opcode, const std::string &target) {
    const uint32_t at = physical() + 1;
    op({opcode, 0, 0});
    img_.fixups.push_back(Fixup{Fixup::Word, at, 0, target});
  }
  void abs(uint8_t opcode, uint16_t address) {
    op({opcode, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
  }
  void branch(uint8_t opcode, const std::string &target) {
    const uint32_t at = physical() + 1;
    op({opcode, 0});
    img_.fixups.push_back(Fixup{Fixup::Relative, at, pc_, target});
  }
  void bitBranch(uint8_t opcode, uint8_t zp, const std::string &target) {
    const uint32_t at = physical() + 2;
    op({opcode, zp, 0});
    img_.fixups.push_back(Fixup{Fixup::BitRelative, at, pc_, target});
  }

  void data(std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      put(b, 'D');
    }
  }
  void text(const char *s) {
    for (; *s != 0; ++s) {
      put(static_cast<uint8_t>(*s), 'D');
    }
    put(0, 'D');
  }
  void word(const std::string &target) {
    const uint32_t at = physical();
    data({0, 0});
    img_.fixups.push_back(Fixup{Fixup::Word, at, 0, target});
  }
  // Bytes that look like nothing in particular (a table of a game's levels, say).
  void noise(uint32_t count, uint32_t &seed) {
    for (uint32_t i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      put(static_cast<uint8_t>(seed >> 16), 'D');
    }
  }

private:
  uint32_t physical() const { return static_cast<uint32_t>(bank_) * kBank + (pc_ & 0x1FFF); }
  void put(uint8_t b, char kind) {
    img_.rom[physical()] = b;
    img_.truth[physical()] = kind;
    ++pc_;
  }

  Image &img_;
  int bank_;
  uint16_t pc_;
  char reach_;
};

// Opcodes used below.
enum : uint8_t {
  SEI = 0x78, CSH = 0xD4, CLD = 0xD8, CLI = 0x58, CLA = 0x62, SEC = 0x38, CLC = 0x18,
  LDAi = 0xA9, LDXi = 0xA2, LDYi = 0xA0, LDAa = 0xAD, LDAz = 0xA5, LDAax = 0xBD, LDAzy = 0xB1,
  STAa = 0x8D, STAz = 0x85, STAax = 0x9D, STZa = 0x9C, STZz = 0x64, INCz = 0xE6, DECz = 0xC6,
  CMPz = 0xC5, ADCz = 0x65, ADCi = 0x69, ASLA = 0x0A, TAX = 0xAA, TXS = 0x9A, TYA = 0x98,
  INY = 0xC8, DEX = 0xCA, TAM = 0x53, TMA = 0x43, PHA = 0x48, PLA = 0x68, JSR = 0x20,
  JMP = 0x4C, JMPi = 0x6C, JMPx = 0x7C, RTS = 0x60, RTI = 0x40, BSR = 0x44, BRA = 0x80,
  BEQ = 0xF0, BPL = 0x10, BCS = 0xB0, BNE = 0xD0, ST0 = 0x03, ST1 = 0x13, ST2 = 0x23,
  BBR0 = 0x0F
};

void resetAndBank0(Image &img, bool big) {
  Asm a(img, 0, 0xE000);
  a.routine("irq_reset");
  a.op({SEI});
  a.op({CSH});
  a.op({CLD});
  a.op({LDXi, 0xFF});
  a.op({TXS});
  a.op({LDAi, 0xFF});
  a.op({TAM, 0x01}); // I/O page
  a.op({LDAi, 0xF8});
  a.op({TAM, 0x02}); // RAM
  a.op({LDAi, 0x01});
  a.op({TAM, 0x40}); // bank 1 at $C000
  a.op({LDAi, 0x02});
  a.op({TAM, 0x20}); // bank 2 at $A000
  // The VDC interrupt goes through a hook in RAM.
  a.op({LDAi, 0}); // patched below: LDA #<vsync
  const uint32_t hookLo = static_cast<uint32_t>(a.pc() - 1 - 0xE000);
  a.abs(STAa, 0x2200);
  a.op({LDAi, 0});
  const uint32_t hookHi = static_cast<uint32_t>(a.pc() - 1 - 0xE000);
  a.abs(STAa, 0x2201);
  a.abs(JSR, "init_vdc");
  a.abs(JSR, "b2_sound");
  // Far call into bank 3.
  a.op({TMA, 0x10});
  a.op({PHA});
  a.op({LDAi, 0x03});
  a.op({TAM, 0x10});
  a.abs(JSR, "b3_entry");
  a.op({PLA});
  a.op({TAM, 0x10});
  a.abs(JSR, "tramp_b4");
  // Last of the calls that need the banks set above: it calls a routine that returns behind
  // its inline text, so what b1_init leaves in the MPRs is not known.
  a.abs(JSR, "b1_init");
  a.op({LDAi, 0x01});
  a.abs(JSR, "dispatch");
  a.abs(JSR, "check_flags");
  if (big) {
    for (int b = 8; b < 128; ++b) {
      a.op({LDAi, static_cast<uint8_t>(b)});
      a.op({TAM, 0x10});
      a.abs(JSR, 0x8000);
    }
  }
  // Bank 5 is mapped from a variable: the map cannot know it.
  a.abs(LDAa, 0x2010);
  a.op({TAM, 0x08});
  a.abs(JSR, 0x6000);
  a.op({CLI});
  a.label("main_loop");
  a.abs(JSR, "wait_vsync");
  a.branch(BRA, "main_loop");

  a.label("palette");
  a.data({0x00, 0x00, 0xFF, 0x01, 0x38, 0x00, 0x07, 0x00, 0xC0, 0x01, 0x3F, 0x00});
  a.text("TARVOLEX MAP TEST");

  a.routine("init_vdc");
  a.op({ST0, 0x05});
  a.op({ST1, 0x00});
  a.op({ST2, 0x00});
  a.data({0x33}); // a trap byte for a debugger: no instruction, run as a no-operation
  a.op({RTS});

  a.routine("wait_vsync");
  a.op({LDAz, 0x10});
  a.label("wait_loop");
  a.op({CMPz, 0x10});
  a.branch(BEQ, "wait_loop");
  a.op({RTS});

  a.routine("vsync");
  a.op({INCz, 0x10});
  a.op({PLA});
  a.op({RTI});
  img.rom[hookLo] = static_cast<uint8_t>(img.labels["vsync"].logical);
  img.rom[hookHi] = static_cast<uint8_t>(img.labels["vsync"].logical >> 8);

  a.routine("irq_1");
  a.op({PHA});
  a.abs(LDAa, 0x0000); // acknowledge the VDC
  a.abs(JMPi, 0x2200);
  a.routine("irq_2"); // irq_2, the timer and NMI share one RTI
  a.op({RTI});

  a.text("SCORE");
  a.routine("dispatch");
  a.op({ASLA});
  a.op({TAX});
  a.abs(JMPx, "jtab");
  a.label("jtab");
  a.word("jt0");
  a.word("jt1");
  a.word("jt2");
  a.data({0x00, 0x00}); // the end of the table
  a.text("LEVEL 1");
  a.routine("jt0");
  a.op({STZz, 0x20});
  a.op({RTS});
  a.routine("jt1");
  a.op({INCz, 0x20});
  a.op({RTS});
  a.routine("jt2");
  a.op({DECz, 0x20});
  a.op({RTS});

  // An always-taken branch: its other arm runs into data.
  a.routine("check_flags");
  a.op({SEC});
  a.branch(BCS, "check_done");
  a.data({0x0B, 0x1B, 0x2B, 0x3B, 0x4B, 0x5B});
  a.label("check_done");
  a.op({RTS});

  a.routine("tramp_b4");
  a.op({TMA, 0x40});
  a.op({PHA});
  a.op({LDAi, 0x04});
  a.op({TAM, 0x40});
  a.abs(JMP, "b4_entry");
  a.label("leave"); // reached by JMP only: a jump target, no routine entry
  a.op({PLA});
  a.op({TAM, 0x40});
  a.op({RTS});

  // The vectors.
  Asm v(img, 0, 0xFFF6);
  v.word("irq_2");
  v.word("irq_1");
  v.word("irq_2");
  v.word("irq_2");
  v.word("irq_reset");
}

void otherBanks(Image &img) {
  Asm b1(img, 1, 0xC000);
  b1.routine("b1_init");
  b1.op({LDXi, 0x03});
  b1.label("b1_loop");
  b1.abs(LDAax, "b1_table");
  b1.abs(STAax, 0x2040);
  b1.op({DEX});
  b1.branch(BPL, "b1_loop");
  b1.abs(JSR, "b1_helper");
  b1.abs(JSR, "print_inline");
  b1.text("HI");
  b1.reach('X');
  b1.op({RTS}); // reached at run time only, through the return address print_inline makes
  b1.reach('C');
  b1.label("b1_table");
  b1.data({0x10, 0x20, 0x30, 0x40});
  b1.routine("b1_helper");
  b1.op({CLA});
  b1.op({RTS});
  b1.text("PRESS RUN");
  // Takes its text after the JSR and returns behind it.
  b1.routine("print_inline");
  b1.op({PLA});
  b1.op({STAz, 0x30});
  b1.op({PLA});
  b1.op({STAz, 0x31});
  b1.op({LDYi, 0x01});
  b1.label("pi_loop");
  b1.op({LDAzy, 0x30});
  b1.branch(BEQ, "pi_done");
  b1.abs(STAa, 0x0002);
  b1.op({INY});
  b1.branch(BRA, "pi_loop");
  b1.label("pi_done");
  b1.op({TYA});
  b1.op({CLC});
  b1.op({ADCz, 0x30});
  b1.op({STAz, 0x30});
  b1.op({LDAz, 0x31});
  b1.op({ADCi, 0x00});
  b1.op({PHA});
  b1.op({LDAz, 0x30});
  b1.op({PHA});
  b1.op({RTS});

  Asm b2(img, 2, 0xA000);
  b2.routine("b2_sound");
  b2.op({LDAi, 0x10});
  b2.abs(STAa, 0x0800);
  b2.branch(BSR, "b2_tone");
  b2.op({RTS});
  b2.data({0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80});
  b2.routine("b2_tone");
  b2.abs(STZa, 0x0801);
  b2.bitBranch(BBR0, 0x20, "b2_quiet");
  b2.abs(STZa, 0x0804);
  b2.label("b2_quiet");
  b2.op({RTS});

  Asm b3(img, 3, 0x8000);
  b3.routine("b3_entry");
  b3.abs(JSR, "b3_work");
  b3.op({RTS});
  b3.text("BANK THREE");
  b3.routine("b3_work");
  b3.op({LDAi, 0x55});
  b3.op({STAz, 0x50});
  b3.op({RTS});

  Asm b4(img, 4, 0xC000);
  b4.label("b4_entry"); // reached by the trampoline's JMP
  b4.op({LDAi, 0x01});
  b4.op({STAz, 0x40});
  b4.abs(JMP, "leave");

  Asm b5(img, 5, 0x6000, 'E');
  b5.routine("b5_unknown");
  b5.op({LDAi, 0xAA});
  b5.op({STAz, 0x60});
  b5.op({RTS});

  Asm b6(img, 6, 0x8000);
  uint32_t seed = 6;
  b6.noise(0x1800, seed);
}

// A block of routines in a bank of its own, entered at $8000 through MPR4.
void workerBank(Image &img, int bank) {
  Asm a(img, bank, 0x8000);
  const std::string p = "w" + std::to_string(bank) + "_";
  a.routine(p + "entry");
  for (int i = 0; i < 6; ++i) {
    a.abs(JSR, p + std::to_string(i));
  }
  a.op({LDAz, 0x70});
  a.op({ASLA});
  a.op({TAX});
  a.abs(JMPx, p + "table");
  a.label(p + "table");
  for (int i = 0; i < 4; ++i) {
    a.word(p + "case" + std::to_string(i));
  }
  a.data({0x00, 0x00});
  uint32_t seed = static_cast<uint32_t>(bank);
  for (int i = 0; i < 6; ++i) {
    a.text("SOME TEXT BETWEEN ROUTINES");
    a.routine(p + std::to_string(i));
    a.op({LDXi, 0x08});
    a.label(p + std::to_string(i) + "_loop");
    a.abs(LDAax, p + "data");
    a.abs(STAax, static_cast<uint16_t>(0x2100 + 16 * i));
    a.op({DEX});
    a.branch(BNE, p + std::to_string(i) + "_loop");
    a.op({RTS});
    a.noise(200, seed);
  }
  for (int i = 0; i < 4; ++i) {
    a.routine(p + "case" + std::to_string(i));
    a.op({LDAi, static_cast<uint8_t>(i)});
    a.op({STAz, 0x71});
    a.op({RTS});
  }
  a.label(p + "data");
  a.noise(static_cast<uint32_t>(0xA000 - a.pc()), seed);
}

bool resolveFixups(Image &img) {
  for (const Fixup &f : img.fixups) {
    const auto found = img.labels.find(f.label);
    if (found == img.labels.end()) {
      std::fprintf(stderr, "mklayout: no label %s\n", f.label.c_str());
      return false;
    }
    const uint16_t target = found->second.logical;
    if (f.kind == Fixup::Word) {
      img.rom[f.at] = static_cast<uint8_t>(target);
      img.rom[f.at + 1] = static_cast<uint8_t>(target >> 8);
    } else {
      const int distance = target - f.next;
      if (distance < -128 || distance > 127) {
        std::fprintf(stderr, "mklayout: branch to %s out of reach\n", f.label.c_str());
        return false;
      }
      img.rom[f.at] = static_cast<uint8_t>(distance);
    }
  }
  return true;
}

bool writeFile(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mklayout: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char *argv[]) {
  bool header = false;
  bool big = false;
  std::string prefix;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--header") == 0) {
      header = true;
    } else if (std::strcmp(argv[i], "--big") == 0) {
      big = true;
    } else if (prefix.empty() && argv[i][0] != '-') {
      prefix = argv[i];
    } else {
      prefix.clear();
      break;
    }
  }
  if (prefix.empty()) {
    std::fputs("Usage : mklayout [--header] [--big] <prefix>\n", stderr);
    return 1;
  }
  Image img(big ? 256 : 8);
  resetAndBank0(img, big);
  otherBanks(img);
  if (big) {
    for (int b = 8; b < 128; ++b) {
      workerBank(img, b);
    }
    for (int b = 128; b < 256; ++b) {
      Asm a(img, b, 0x8000);
      uint32_t seed = static_cast<uint32_t>(b);
      a.noise(kBank, seed);
    }
  }
  if (!resolveFixups(img)) {
    return 1;
  }
  std::vector<uint8_t> file;
  if (header) {
    file.assign(512, 0);
  }
  file.insert(file.end(), img.rom.begin(), img.rom.end());
  // The call into the window whose bank is not known.
  img.routines += "-1 6000 unknown_bank\n";
  return writeFile(prefix + ".pce", file.data(), file.size()) &&
                 writeFile(prefix + ".truth", img.truth.data(), img.truth.size()) &&
                 writeFile(prefix + ".routines", img.routines.data(), img.routines.size())
             ? 0
             : 1;
}
