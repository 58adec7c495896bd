// mkmapcases: writes small programs of our own, each one pattern of control flow that
// tarvolex-map must follow to find all of a program's code: a return into the caller's window,
// stack loops, calls into RAM, copies into RAM, hooks and pointers kept in memory, tables of
// several kinds, a skip byte shared by two entries, CD loaders and overlays.
//
// Usage: mkmapcases <folder> [case...]
//
// Writes <case>.pce (cartridge cases) or <case>.iso (CD cases: a plain data track from
// cdfixture.h, record 1 the boot record, the program from record 2) for every case named, or
// for all; the tests know which bytes of each are code. Cartridge images are whole banks of $FF
// filler with the program over them, as an assembler writes them.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cdfixture.h"

namespace {

namespace fs = std::filesystem;
namespace cd = tarvolex::cdfixture;

constexpr uint32_t kBank = 0x2000;

// Opcodes the programs use.
// clang-format off
enum : uint8_t {
  ADCz = 0x65, ASLA = 0x0A, BEQ = 0xF0, BNE = 0xD0, BRA = 0x80, CLA = 0x62,
  CLI = 0x58, CLX = 0x82, CPXi = 0xE0, CSH = 0xD4, DECa = 0xCE, DECz = 0xC6, DEY = 0x88,
  INCA = 0x1A, INCa = 0xEE, INCz = 0xE6, INX = 0xE8, JMP = 0x4C, JMPi = 0x6C, JMPx = 0x7C,
  JSR = 0x20, LDAa = 0xAD, LDAax = 0xBD, LDAay = 0xB9, LDAi = 0xA9, LDAz = 0xA5, LDXi = 0xA2,
  LDYi = 0xA0, LDYz = 0xA4, ORAi = 0x09, PHA = 0x48, PHY = 0x5A, PLA = 0x68, PLY = 0x7A,
  RTI = 0x40, RTS = 0x60, SBCay = 0xF9, SEC = 0x38, SEI = 0x78, SMB4 = 0xC7, STAa = 0x8D,
  STAax = 0x9D, STAz = 0x85, STXa = 0x8E, STZax = 0x9E, STZz = 0x64, TAM = 0x53, TAX = 0xAA,
  TAY = 0xA8, TII = 0x73, TMA = 0x43, TXS = 0x9A
};
// clang-format on

// The mask of TAM/TMA for one mapping register.
constexpr uint8_t mpr(int n) { return static_cast<uint8_t>(1u << n); }

// The System Card's cd_read.
constexpr uint16_t kCdRead = 0xE009;

struct Label {
  uint32_t offset; // in the image or track
  uint16_t logical;
  uint8_t bank;
};

// A reference to a label resolved once every label is known.
struct Fixup {
  enum Kind { Word, Low, High, BankOf, Relative } kind;
  uint32_t at;       // offset of the field
  uint16_t next = 0; // logical address after the instruction (Relative)
  std::string label;
  int addend = 0;
};

struct Image {
  std::vector<uint8_t> bytes;
  std::map<std::string, Label> labels;
  std::vector<Fixup> fixups;
};

// Writes instructions and data into an image from one offset on, as seen at one logical
// address in one bank.
class Writer {
public:
  Writer(Image &image, uint32_t offset, uint16_t logical, uint8_t bank)
      : img_(image), offset_(offset), pc_(logical), bank_(bank) {}

  // Bank `bank` of a cartridge seen at `logical`.
  static Writer inBank(Image &image, uint8_t bank, uint16_t logical) {
    return Writer(image, bank * kBank + (logical & 0x1FFFu), logical, bank);
  }

  void label(const std::string &name) { img_.labels[name] = Label{offset_, pc_, bank_}; }

  void op(std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) {
      put(b);
    }
  }
  void data(std::initializer_list<uint8_t> bytes) { op(bytes); }
  void text(const char *s) {
    for (; *s != 0; ++s) {
      put(static_cast<uint8_t>(*s));
    }
  }
  // An opcode with an absolute operand: a number, or a label (plus `addend`).
  void abs(uint8_t opcode, uint16_t address) {
    op({opcode, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
  }
  void abs(uint8_t opcode, const std::string &target, int addend = 0) {
    put(opcode);
    word(target, addend);
  }
  // An opcode with one immediate byte made from a label: its low or high byte, or its bank.
  void imm(uint8_t opcode, Fixup::Kind part, const std::string &target) {
    put(opcode);
    half(part, target);
  }
  // One byte of data made from a label: its low or high byte, or its bank.
  void half(Fixup::Kind part, const std::string &target) {
    img_.fixups.push_back(Fixup{part, offset_, 0, target});
    put(0);
  }
  void branch(uint8_t opcode, const std::string &target) {
    put(opcode);
    img_.fixups.push_back(Fixup{Fixup::Relative, offset_, static_cast<uint16_t>(pc_ + 1), target});
    put(0);
  }
  void word(const std::string &target, int addend = 0) {
    img_.fixups.push_back(Fixup{Fixup::Word, offset_, 0, target, addend});
    put(0);
    put(0);
  }
  // A block transfer of `length` bytes, from a number or from a label.
  void tii(uint16_t from, uint16_t to, uint16_t length) {
    op({TII, static_cast<uint8_t>(from), static_cast<uint8_t>(from >> 8)});
    op({static_cast<uint8_t>(to), static_cast<uint8_t>(to >> 8), static_cast<uint8_t>(length),
        static_cast<uint8_t>(length >> 8)});
  }
  void tii(const std::string &from, uint16_t to, uint16_t length) {
    abs(TII, from);
    op({static_cast<uint8_t>(to), static_cast<uint8_t>(to >> 8), static_cast<uint8_t>(length),
        static_cast<uint8_t>(length >> 8)});
  }

  uint16_t pc() const { return pc_; }

private:
  void put(uint8_t b) {
    if (offset_ >= img_.bytes.size()) {
      std::fprintf(stderr, "mkmapcases: a program runs past its image at $%04x\n", pc_);
      std::exit(1);
    }
    img_.bytes[offset_++] = b;
    ++pc_;
  }

  Image &img_;
  uint32_t offset_;
  uint16_t pc_;
  uint8_t bank_;
};

void resolve(Image &img) {
  for (const Fixup &f : img.fixups) {
    const auto found = img.labels.find(f.label);
    if (found == img.labels.end()) {
      std::fprintf(stderr, "mkmapcases: no label %s\n", f.label.c_str());
      std::exit(1);
    }
    const uint16_t value = static_cast<uint16_t>(found->second.logical + f.addend);
    switch (f.kind) {
    case Fixup::Word:
      img.bytes[f.at] = static_cast<uint8_t>(value);
      img.bytes[f.at + 1] = static_cast<uint8_t>(value >> 8);
      break;
    case Fixup::Low:
      img.bytes[f.at] = static_cast<uint8_t>(value);
      break;
    case Fixup::High:
      img.bytes[f.at] = static_cast<uint8_t>(value >> 8);
      break;
    case Fixup::BankOf:
      img.bytes[f.at] = found->second.bank;
      break;
    case Fixup::Relative: {
      const int distance = value - f.next;
      if (distance < -128 || distance > 127) {
        std::fprintf(stderr, "mkmapcases: branch to %s out of reach\n", f.label.c_str());
        std::exit(1);
      }
      img.bytes[f.at] = static_cast<uint8_t>(distance);
      break;
    }
    }
  }
}

// ---------------------------------------------------------------------------------------
// What cartridge programs share.

Image cartridge(int banks) { return Image{std::vector<uint8_t>(banks * kBank, 0xFF), {}, {}}; }

// The reset's first lines: interrupts off, full speed, the stack, I/O at $0000, RAM at $2000.
void powerOn(Writer &a) {
  a.label("reset");
  a.op({SEI});
  a.op({CSH});
  a.op({LDXi, 0xFF});
  a.op({TXS});
  a.op({LDAi, 0xFF});
  a.op({TAM, mpr(0)});
  a.op({LDAi, 0xF8});
  a.op({TAM, mpr(1)});
}

// The vectors at $FFF6 of bank 0: IRQ2, IRQ1, timer, NMI, reset.
void vectors(Image &img, const std::string &irq1 = "irq") {
  Writer v = Writer::inBank(img, 0, 0xFFF6);
  v.word("irq");
  v.word(irq1);
  v.word("irq");
  v.word("irq");
  v.word("reset");
}

// A loop on itself.
void forever(Writer &a) {
  a.label("forever");
  a.branch(BRA, "forever");
}

void rti(Writer &a, const std::string &name = "irq") {
  a.label(name);
  a.op({RTI});
}

// A one-byte routine put in RAM and called: its return comes back to a routine in bank 1
// whose window the callee's unknown mapping must not take away.
Image returnWindow() {
  Image img = cartridge(2);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAi, RTS});
  a.abs(STAa, 0x2200);
  a.op({LDAi, 1});
  a.op({TAM, mpr(5)});
  a.abs(JSR, "work");
  forever(a);
  a.label("via_ram");
  a.abs(JSR, 0x2200);
  a.op({RTS});
  rti(a);
  vectors(img);
  Writer b = Writer::inBank(img, 1, 0xA000);
  b.label("work");
  b.abs(JSR, "via_ram");
  b.op({LDAi, 0x12});
  b.abs(STAa, 0x2201);
  b.abs(JSR, "more");
  b.op({RTS});
  b.label("more");
  b.abs(INCa, 0x2201);
  b.op({RTS});
  return img;
}

// Four bytes reversed through the stack: one loop pushes, another pulls as many.
Image stackLoop() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.abs(JSR, "reverse");
  a.op({LDAi, 1});
  a.abs(STAa, 0x2208);
  forever(a);
  a.label("reverse");
  a.op({LDXi, 0});
  a.label("push");
  a.abs(LDAax, 0x2200);
  a.op({PHA});
  a.op({INX});
  a.op({CPXi, 4});
  a.branch(BNE, "push");
  a.op({LDXi, 0});
  a.label("pull");
  a.op({PLA});
  a.abs(STAax, 0x2204);
  a.op({INX});
  a.op({CPXi, 4});
  a.branch(BNE, "pull");
  a.op({RTS});
  rti(a);
  vectors(img);
  return img;
}

// A callee that runs from the end of the $A000 window into the bank mapped at $C000.
Image rejectedCallee() {
  Image img = cartridge(3);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAi, 1});
  a.op({TAM, mpr(5)});
  a.op({INCA});
  a.op({TAM, mpr(6)});
  a.abs(JSR, "split");
  a.op({LDAi, 2});
  a.abs(STAa, 0x2201);
  forever(a);
  rti(a);
  vectors(img);
  Writer b = Writer::inBank(img, 1, 0xBFFB);
  b.label("split");
  b.op({LDAi, 1});
  b.abs(STAa, 0x2200);
  Writer c = Writer::inBank(img, 2, 0xC000);
  c.op({RTS});
  return img;
}

// MPR4 kept in zero page while another bank is read through it.
Image mprInZeroPage() {
  Image img = cartridge(3);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAi, 1});
  a.op({TAM, mpr(4)});
  a.abs(JSR, "peek");
  a.abs(JSR, "far");
  forever(a);
  a.label("peek");
  a.op({TMA, mpr(4)});
  a.op({STAz, 0x10});
  a.op({LDAi, 2});
  a.op({TAM, mpr(4)});
  a.abs(LDAa, 0x8000);
  a.op({STAz, 0x11});
  a.op({LDAz, 0x10});
  a.op({TAM, mpr(4)});
  a.op({RTS});
  rti(a);
  vectors(img);
  Writer b = Writer::inBank(img, 1, 0x8000);
  b.label("far");
  b.op({INCz, 0x12});
  b.op({RTS});
  Writer c = Writer::inBank(img, 2, 0x8000);
  c.data({0x5A});
  return img;
}

// JMP (row+1,X) with X = 3 * n: the table is the operands of the row of JMPs after it. Bank 0
// is mapped at $4000 as well, so words read two bytes apart point into the filler.
Image jumpRow() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({CLA});
  a.op({TAM, mpr(2)});
  a.op({LDAz, 0x10});
  a.abs(JSR, "pick");
  forever(a);
  rti(a);
  a.label("pick");
  a.op({STAz, 0x11});
  a.op({ASLA});
  a.op({ADCz, 0x11});
  a.op({TAX});
  a.abs(JMPx, "row", 1);
  a.label("row");
  a.abs(JMP, "first");
  a.abs(JMP, "second");
  a.abs(JMP, "third");
  Writer t = Writer::inBank(img, 0, 0xFF40);
  const char *const names[] = {"first", "second", "third"};
  for (uint8_t i = 0; i < 3; ++i) {
    t.label(names[i]);
    t.op({LDAi, static_cast<uint8_t>(i + 1)});
    t.abs(STAa, 0x2200);
    t.op({RTS});
  }
  vectors(img);
  return img;
}

// The IRQ1 hook set from a table of handlers with an index the map cannot know.
Image hookFromTable() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAz, 0x10});
  a.op({ASLA});
  a.op({TAX});
  a.abs(LDAax, "handlers");
  a.abs(STAa, 0x2202);
  a.abs(LDAax, "handlers", 1);
  a.abs(STAa, 0x2203);
  a.op({CLI});
  forever(a);
  a.label("irq1");
  a.abs(JMPi, 0x2202);
  a.label("even");
  a.op({INCz, 0x11});
  a.op({RTI});
  a.label("odd");
  a.op({DECz, 0x11});
  a.op({RTI});
  rti(a);
  a.label("handlers");
  a.word("even");
  a.word("odd");
  a.text("HOOK");
  a.data({0});
  vectors(img, "irq1");
  return img;
}

// A JMP written into RAM as three constant bytes, then called.
Image ramTrampoline() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAi, JMP});
  a.abs(STAa, 0x2200);
  a.imm(LDAi, Fixup::Low, "work");
  a.abs(STAa, 0x2201);
  a.imm(LDAi, Fixup::High, "work");
  a.abs(STAa, 0x2202);
  a.abs(JSR, 0x2200);
  a.op({LDAi, 1});
  a.abs(STAa, 0x2210);
  forever(a);
  a.label("work");
  a.abs(INCa, 0x2211);
  a.op({RTS});
  rti(a);
  vectors(img);
  return img;
}

// A far pointer in RAM (bank, then address), each byte stored once; IRQ1 maps the bank from
// RAM and calls through the address.
Image farCallback() {
  Image img = cartridge(2);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.imm(LDAi, Fixup::BankOf, "callback");
  a.abs(STAa, 0x2210);
  a.imm(LDAi, Fixup::Low, "callback");
  a.abs(STAa, 0x2211);
  a.imm(LDAi, Fixup::High, "callback");
  a.abs(STAa, 0x2212);
  a.op({CLI});
  forever(a);
  a.label("irq1");
  a.op({PHA});
  a.op({TMA, mpr(5)});
  a.op({PHA});
  a.abs(LDAa, 0x2210);
  a.op({TAM, mpr(5)});
  a.abs(JSR, "call");
  a.op({PLA});
  a.op({TAM, mpr(5)});
  a.op({PLA});
  a.op({RTI});
  a.label("call");
  a.abs(JMPi, 0x2211);
  rti(a);
  vectors(img, "irq1");
  Writer b = Writer::inBank(img, 1, 0xA000);
  b.label("callback");
  b.op({INCz, 0x20});
  b.op({RTS});
  return img;
}

// A far callback kept as a bank and an offset within the bank, as a C library keeps it: the
// reset stores bank 1 and the offset $1234 of its callback beside it, the handler maps the bank
// at $A000 and jumps through the offset. The offset is no address code runs at (the hardware
// page); the bank's other code, called at $A000, says where it runs. A second pointer, whose
// bank byte gets two values, stays a word of the hardware page that holds no code.
Image farOffset() {
  Image img = cartridge(2);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAi, 0x01});
  a.op({TAM, mpr(5)});
  a.abs(JSR, "setup");
  a.op({LDAi, 0x01});
  a.abs(STAa, 0x2210);
  a.op({LDAi, 0x34});
  a.abs(STAa, 0x2211);
  a.op({LDAi, 0x12});
  a.abs(STAa, 0x2212);
  a.op({LDAi, 0x00});
  a.abs(STAa, 0x2220);
  a.op({LDAi, 0x01});
  a.abs(STAa, 0x2220);
  a.op({LDAi, 0x40});
  a.abs(STAa, 0x2221);
  a.op({LDAi, 0x12});
  a.abs(STAa, 0x2222);
  a.op({CLI});
  forever(a);
  a.label("irq1");
  a.op({PHA});
  a.op({TMA, mpr(5)});
  a.op({PHA});
  a.abs(LDAa, 0x2210);
  a.op({TAM, mpr(5)});
  a.abs(JSR, "call");
  a.abs(LDAa, 0x2220);
  a.op({TAM, mpr(5)});
  a.abs(JSR, "other");
  a.op({PLA});
  a.op({TAM, mpr(5)});
  a.op({PLA});
  a.op({RTI});
  a.label("call");
  a.abs(JMPi, 0x2211);
  a.label("other");
  a.abs(JMPi, 0x2221);
  rti(a);
  vectors(img, "irq1");
  Writer b = Writer::inBank(img, 1, 0xA000);
  b.label("setup");
  b.op({STZz, 0x20});
  b.op({RTS});
  Writer c = Writer::inBank(img, 1, 0xB234);
  c.op({INCz, 0x20});
  c.op({RTS});
  return img;
}

// Two entries, one body: the second chip's entry loads X = $10 and skips the first chip's
// CLX with a BEQ that X makes never taken.
Image skipByte() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.abs(JSR, "vdc_clear");
  a.abs(JSR, "sgx_clear");
  a.op({LDAi, 1});
  a.abs(STAa, 0x2200);
  a.abs(JSR, "done");
  forever(a);
  a.label("sgx_clear");
  a.op({LDXi, 0x10});
  a.data({BEQ});
  a.label("vdc_clear");
  a.op({CLX});
  a.abs(STZax, 0x0002);
  a.op({RTS});
  a.label("done");
  a.abs(INCa, 0x2201);
  a.op({RTS});
  rti(a);
  vectors(img);
  return img;
}

// A C runtime's start-up: a routine of bank 1 copied into RAM patches the table address it is
// given into its own loads, and each word it reads into the operand of its own JSR.
Image patchedRamCalls() {
  Image img = cartridge(2);
  // The routine, stored in bank 1 at offset $0200 and run at $2200.
  Writer r(img, kBank + 0x0200, 0x2200, 1);
  r.label("calls");
  r.abs(STAa, "lo", 1);
  r.abs(STXa, "lo", 2);
  r.abs(STAa, "hi", 1);
  r.abs(STXa, "hi", 2);
  r.label("next");
  r.op({DEY});
  r.label("hi");
  r.abs(LDAay, 0xFFFF);
  r.abs(STAa, "call", 2);
  r.op({DEY});
  r.label("lo");
  r.abs(LDAay, 0xFFFF);
  r.abs(STAa, "call", 1);
  r.op({PHY});
  r.label("call");
  r.abs(JSR, 0xFFFF);
  r.op({PLY});
  r.branch(BNE, "next");
  r.op({RTS});
  const uint16_t length = static_cast<uint16_t>(r.pc() - 0x2200);

  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAi, 1});
  a.op({TAM, mpr(4)});
  a.tii(0x8200, 0x2200, length);
  a.abs(JSR, "init");
  a.abs(JSR, "main");
  forever(a);
  rti(a);
  vectors(img);

  Writer b = Writer::inBank(img, 1, 0x8000);
  b.label("init");
  b.imm(LDAi, Fixup::Low, "ctors");
  b.imm(LDXi, Fixup::High, "ctors");
  b.op({LDYi, 4});
  b.abs(JMP, "calls");
  b.label("ctor1");
  b.abs(INCa, 0x2300);
  b.op({RTS});
  b.label("ctor2");
  b.abs(INCa, 0x2301);
  b.op({RTS});
  b.label("main");
  b.op({LDAi, 1});
  b.abs(STAa, 0x2302);
  b.op({RTS});
  b.label("ctors");
  b.word("ctor1");
  b.word("ctor2");
  return img;
}

// A pointer in RAM from a table of low bytes and a table of high bytes under one index.
Image splitTable() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDYz, 0x20});
  a.abs(LDAay, "low");
  a.abs(STAa, 0x2100);
  a.abs(LDAay, "high");
  a.abs(STAa, 0x2101);
  a.abs(JSR, "run");
  forever(a);
  a.label("run");
  a.abs(JMPi, 0x2100);
  const char *const tests[] = {"test1", "test2", "test3"};
  for (uint16_t i = 0; i < 3; ++i) {
    a.label(tests[i]);
    a.abs(INCa, static_cast<uint16_t>(0x2200 + i));
    a.op({RTS});
  }
  rti(a);
  a.label("low");
  for (const char *test : tests) {
    a.half(Fixup::Low, test);
  }
  a.label("high");
  for (const char *test : tests) {
    a.half(Fixup::High, test);
  }
  vectors(img);
  return img;
}

// A jump by RTS into a word of a table (the address less one) pushed high byte first.
Image rtsTable() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAz, 0x20});
  a.op({ASLA});
  a.op({TAY});
  a.abs(JSR, "dispatch");
  a.abs(INCa, 0x2200);
  forever(a);
  a.label("dispatch");
  a.abs(LDAay, "table", 1);
  a.op({PHA});
  a.abs(LDAay, "table");
  a.op({PHA});
  a.op({RTS});
  a.label("draw1");
  a.abs(INCa, 0x2201);
  a.op({RTS});
  a.label("draw2");
  a.abs(INCa, 0x2202);
  a.op({RTS});
  rti(a);
  a.label("table");
  a.word("draw1", -1);
  a.word("draw2", -1);
  vectors(img);
  return img;
}

// A callee that for a length of zero drops its return address (PLA, PLA, RTS to its caller's
// caller) and otherwise returns plainly.
Image earlyDrop() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  powerOn(a);
  a.op({LDAz, 0x20});
  a.abs(JSR, "copy");
  a.abs(INCa, 0x2200);
  forever(a);
  a.label("copy");
  a.abs(JSR, "params");
  a.tii(0xE000, 0x2300, 0x0010);
  a.abs(INCa, 0x2201);
  a.op({RTS});
  a.label("params");
  a.abs(STAa, 0x2210);
  a.op({ORAi, 0});
  a.branch(BNE, "go");
  a.op({PLA});
  a.op({PLA});
  a.label("go");
  a.op({RTS});
  rti(a);
  vectors(img);
  return img;
}

// The IRQ1 hook holds a default handler, then two handlers that set each other in turn, each
// pointer stored as its low and its high byte one after the other.
Image hookPairs() {
  Image img = cartridge(1);
  Writer a = Writer::inBank(img, 0, 0xE000);
  const auto setHook = [&a](const std::string &handler) {
    a.imm(LDAi, Fixup::Low, handler);
    a.abs(STAa, 0x2202);
    a.imm(LDAi, Fixup::High, handler);
    a.abs(STAa, 0x2203);
  };
  powerOn(a);
  a.abs(JSR, "clear_hook");
  setHook("first");
  a.op({CLI});
  forever(a);
  a.label("clear_hook");
  setHook("idle");
  a.op({RTS});
  a.label("irq1");
  a.abs(JMPi, 0x2202);
  rti(a, "idle");
  a.label("first");
  setHook("second");
  a.op({RTI});
  a.label("second");
  setHook("first");
  a.op({RTI});
  rti(a);
  vectors(img, "irq1");
  return img;
}

// ---------------------------------------------------------------------------------------
// CD programs, written into a data track of cdfixture.h's (record 0 filler, record 1 the boot
// record, the records it loads zeros, the others filler text).

// A track whose boot record loads `boot.records` records from record 2 at $4000 and runs
// them there, MPR2-6 = $80-$84, unless `boot` says otherwise.
Image disc(const cd::Boot &boot) { return Image{cd::makeDisc("case", boot, {}).data, {}, {}}; }

cd::Boot oneRecord() {
  cd::Boot boot;
  boot.records = 1;
  return boot;
}

// Record `n` of the track seen at `logical` in `bank`.
Writer inRecord(Image &img, size_t n, uint16_t logical, uint8_t bank) {
  return Writer(img, static_cast<uint32_t>(n * cd::kRecord), logical, bank);
}

// The boot program puts an RTS in RAM that nothing loaded and calls it.
Image cdCallIntoRam() {
  Image img = disc(oneRecord());
  Writer a = inRecord(img, 2, 0x4000, 0x80);
  a.op({SEI});
  a.op({CSH});
  a.op({LDAi, RTS});
  a.abs(STAa, 0x2600);
  a.abs(JSR, 0x2600);
  a.op({LDAi, 1});
  a.abs(STAa, 0x2601);
  forever(a);
  return img;
}

// The boot program loads an overlay (record 3) with cd_read into bank $83 at $A000 and calls
// it; the overlay calls a routine of the boot program that the boot program never calls.
Image overlayCallsBoot() {
  Image img = disc(oneRecord());
  Writer a = inRecord(img, 2, 0x4000, 0x80);
  a.op({SEI});
  a.op({CSH});
  a.op({STZz, 0xFC}); // _cl, _ch, _dl: record 3
  a.op({STZz, 0xFD});
  a.op({LDAi, 3});
  a.op({STAz, 0xFE});
  a.op({LDAi, 5}); // _dh: into the bank of _bl through MPR5
  a.op({STAz, 0xFF});
  a.op({LDAi, 0x83}); // _bl
  a.op({STAz, 0xFA});
  a.op({LDAi, 1}); // _al: one record
  a.op({STAz, 0xF8});
  a.abs(JSR, kCdRead);
  a.abs(JSR, "overlay");
  forever(a);
  a.label("shared");
  a.op({LDAi, 1});
  a.abs(STAa, 0x2200);
  a.op({RTS});
  Writer o = inRecord(img, 3, 0xA000, 0x83);
  o.label("overlay");
  o.abs(JSR, "shared");
  o.op({LDAi, 2});
  o.abs(STAa, 0x2201);
  o.op({RTS});
  return img;
}

// The boot program copies its own record with TII into bank $68 at $C000 and goes on in the
// copy, at an offset that only the copy runs.
Image copiedBank() {
  Image img = disc(oneRecord());
  Writer a = inRecord(img, 2, 0x4000, 0x80);
  a.op({SEI});
  a.op({CSH});
  a.op({LDAi, 0x68});
  a.op({TAM, mpr(6)});
  a.tii(0x4000, 0xC000, 0x0800);
  a.abs(JMP, "copied");
  Writer c(img, static_cast<uint32_t>(2 * cd::kRecord + 0x10), 0xC010, 0x68);
  c.label("copied");
  c.op({LDAi, 1});
  c.abs(STAa, 0x2200);
  c.abs(JSR, "wait");
  forever(c);
  c.label("wait");
  c.abs(DECa, 0x2200);
  c.branch(BNE, "wait");
  c.op({RTS});
  return img;
}

// A VSYNC stub copied into RAM at $2600 and set as the System Card's VSYNC hook, which bit 4
// of irq_m lets the System Card call.
Image cdVsyncHook() {
  Image img = disc(oneRecord());
  Writer a = inRecord(img, 2, 0x4000, 0x80);
  a.op({SEI});
  a.op({CSH});
  a.tii("stub", 0x2600, 4);
  a.op({LDAi, 0x00});
  a.abs(STAa, 0x2208); // vsync_hook
  a.op({LDAi, 0x26});
  a.abs(STAa, 0x2209);
  a.op({SMB4, 0xF5}); // irq_m
  a.op({CLI});
  forever(a);
  a.label("stub");
  a.abs(JSR, "on_vsync");
  a.op({RTS});
  a.label("on_vsync");
  a.abs(INCa, 0x2300);
  a.op({RTS});
  return img;
}

// A boot record that loads nothing and runs a loader of its own at $3090: it reads where the
// program lies from a directory in the record, loads it with cd_read into bank $68 through
// MPR6, maps that bank at $4000 and jumps there.
Image cdLoaderInRecord() {
  cd::Boot boot;
  boot.record = 0;
  boot.records = 0;
  boot.load = 0;
  boot.execute = 0x0090; // with nothing loaded: an offset in the record
  Image img = disc(boot);
  Writer a(img, static_cast<uint32_t>(cd::kRecord + 0x90), 0x3090, 0xF8);
  a.op({SEI});
  a.op({LDYi, 1}); // the program is file 1 of the directory
  a.abs(LDAay, "start", 1);
  a.op({SEC});
  a.abs(SBCay, "start");
  a.op({STAz, 0xF8}); // _al: records up to the next file's start
  a.op({LDAi, 0x68});
  a.op({STAz, 0xFA}); // _bl
  a.op({STZz, 0xFC}); // _cl
  a.abs(LDAay, "high");
  a.op({STAz, 0xFD}); // _ch
  a.abs(LDAay, "start");
  a.op({STAz, 0xFE}); // _dl
  a.op({LDAi, 6});
  a.op({STAz, 0xFF}); // _dh: through MPR6
  a.abs(JSR, kCdRead);
  a.op({LDAi, 0x68});
  a.op({TAM, mpr(2)});
  a.abs(JMP, 0x4000);
  Writer d(img, static_cast<uint32_t>(cd::kRecord + 0x400), 0x3400, 0xF8);
  d.label("start"); // each file's first record: low bytes, then high bytes
  d.data({0, 2, 3});
  d.label("high");
  d.data({0, 0, 0});

  Writer m = inRecord(img, 2, 0x4000, 0x68);
  m.op({CSH});
  m.abs(JSR, "show");
  m.op({LDAi, 1});
  m.abs(STAa, 0x2200);
  forever(m);
  m.label("show");
  m.op({LDAi, 2});
  m.abs(STAa, 0x2201);
  m.op({RTS});
  return img;
}

struct Case {
  const char *name;
  Image (*make)();
  bool cd; ///< the image is a CD's data track
};

const Case g_Cases[] = {
    {"1-return-window", returnWindow, false},
    {"2-stack-loop", stackLoop, false},
    {"3-cd-call-into-ram", cdCallIntoRam, true},
    {"3b-cart-rejected-callee", rejectedCallee, false},
    {"4-overlay-calls-boot", overlayCallsBoot, true},
    {"5-copied-bank", copiedBank, true},
    {"6-cd-vsync-hook", cdVsyncHook, true},
    {"7-mpr-in-zero-page", mprInZeroPage, false},
    {"8-jump-row", jumpRow, false},
    {"9-hook-from-table", hookFromTable, false},
    {"10-ram-trampoline", ramTrampoline, false},
    {"11-far-callback", farCallback, false},
    {"12-cd-loader-in-record", cdLoaderInRecord, true},
    {"13-skip-byte", skipByte, false},
    {"14-patched-ram-calls", patchedRamCalls, false},
    {"15-split-table", splitTable, false},
    {"16-rts-table", rtsTable, false},
    {"17-early-drop", earlyDrop, false},
    {"18-hook-pairs", hookPairs, false},
    {"far-offset", farOffset, false},
};

bool writeFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkmapcases: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 2) {
    std::fputs("Usage : mkmapcases <folder> [case...]\n", stderr);
    return 1;
  }
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "mkmapcases: cannot create %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const bool all = argc == 2;
  std::set<std::string> wanted(argv + 2, argv + argc);
  bool ok = true;
  for (const Case &c : g_Cases) {
    if (!all && wanted.erase(c.name) == 0) {
      continue;
    }
    Image img = c.make();
    resolve(img);
    ok = ok && writeFile(folder / (std::string(c.name) + (c.cd ? ".iso" : ".pce")), img.bytes);
  }
  for (const std::string &name : wanted) {
    std::fprintf(stderr, "mkmapcases: no case %s\n", name.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}
