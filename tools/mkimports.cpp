// mkimports: writes a 32 KiB cartridge image of our own and the files other tools would give
// about it, for the tests of tarvolex-map's -s, --cdl and --svg and the README's picture.
//
// Usage: mkimports <directory>
//
// Written there: image.pce; table.sym (the assembler's table form), sections.sym (its
// [symbols] form), labels.mlb (an emulator's label file with every type), log.cdl (a code/data
// log with its header), log-raw.cdl (the same without it), log-badcrc.cdl (a log of another
// ROM), log-short.cdl (the first half of log-raw.cdl) and notsymbols.txt (text of no symbol
// format).
//
// The image: bank 0 at $E000 (the reset maps bank 1 at $A000, calls it, calls $C000 with an
// unknown bank in MPR6 (bank 2's routine), calls a routine that returns past the inline text
// after its JSR, and jumps through a RAM hook into bank 3 at $8000, which nothing else names).
// Bank 1: a loop over a text and a helper, and a font. Bank 2: a routine and a text. Bank 3: the
// hook's code, routines that only computed jumps reach, and their tiles. The table form names a
// routine of bank 1 that nothing calls and bank 1's font; the [symbols] form gives vdc_select a
// compiler's alias first and names a routine in a bank past $ff.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "cdl.h"

namespace {

constexpr size_t kBank = 0x2000;
constexpr size_t kBanks = 4;

struct Image {
  std::vector<uint8_t> rom = std::vector<uint8_t>(kBank * kBanks, 0xFF);
  std::vector<uint8_t> log = std::vector<uint8_t>(kBank * kBanks, 0);

  // Places bytes at bank:offset and logs each with `flag` (0: not logged).
  void put(size_t bank, size_t offset, std::initializer_list<uint8_t> bytes, uint8_t flag) {
    size_t at = bank * kBank + offset;
    for (const uint8_t b : bytes) {
      log[at] = flag;
      rom[at++] = b;
    }
  }
  void text(size_t bank, size_t offset, const std::string &s, uint8_t flag) {
    for (size_t i = 0; i <= s.size(); ++i) {
      rom[bank * kBank + offset + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
      log[bank * kBank + offset + i] = flag;
    }
  }
  void flag(size_t bank, size_t offset, uint8_t more) { log[bank * kBank + offset] |= more; }
};

constexpr uint8_t C = tarvolex::kLoggedCode;
constexpr uint8_t D = tarvolex::kLoggedData;

Image build() {
  Image im;
  // Bank 0 at $E000. What the log holds: the reset's code and the inline text, the vectors.
  im.put(0, 0x000, {0x78, 0xD4, 0xA2, 0xFF, 0x9A}, C); // reset: SEI, CSH, LDX #$FF, TXS
  im.put(0, 0x005, {0xA9, 0xFF, 0x53, 0x01}, C);       // LDA #$FF, TAM #$01: I/O
  im.put(0, 0x009, {0xA9, 0xF8, 0x53, 0x02}, C);       // LDA #$F8, TAM #$02: RAM
  im.put(0, 0x00D, {0xA9, 0x01, 0x53, 0x20}, C);       // LDA #$01, TAM #$20: bank 1 at $A000
  im.put(0, 0x011, {0x20, 0x00, 0xA0}, C);             // JSR $A000
  im.put(0, 0x014, {0xA5, 0x08, 0x53, 0x40}, C);       // LDA <$08, TAM #$40: a bank from RAM
  im.put(0, 0x018, {0x20, 0x00, 0xC0}, C);             // JSR $C000
  im.put(0, 0x01B, {0x20, 0x30, 0xE0}, C);             // JSR print_inline
  im.put(0, 0x01E, {0x48, 0x49, 0x00}, D);             // "HI", 0: skipped by print_inline
  im.put(0, 0x021, {0x6C, 0x00, 0x20}, C);             // JMP ($2000): the RAM hook
  im.put(0, 0x024, {0x40}, 0);                         // irq: RTI
  im.put(0, 0x030, {0x60}, 0);                         // print_inline (its stack work left out)
  for (size_t v = 0; v < 5; ++v) {
    const uint16_t target = v == 4 ? 0xE000 : 0xE024;
    im.put(0, 0x1FF6 + 2 * v, {static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8)},
           D);
  }
  // Bank 1 at $A000, not in the log: the tracer finds it.
  im.put(1, 0x000, {0xA0, 0x00}, 0);             // draw: LDY #0
  im.put(1, 0x002, {0xB9, 0x20, 0xA0}, 0);       // LDA hello_text,Y
  im.put(1, 0x005, {0x8D, 0x02, 0x00}, 0);       // STA $0002
  im.put(1, 0x008, {0xC8, 0xC0, 0x05, 0xD0, 0xF5}, 0); // INY, CPY #5, BNE $A002
  im.put(1, 0x00D, {0x20, 0x14, 0xA0, 0x60}, 0); // JSR vdc_select, RTS
  im.put(1, 0x014, {0x03, 0x05, 0x60}, 0);       // vdc_select: ST0 #5, RTS
  im.text(1, 0x020, "HELLO", 0);
  im.put(1, 0x040, {0xA9, 0x07, 0x20, 0x14, 0xA0, 0x60}, 0); // unused: LDA #7, JSR vdc_select, RTS
  // Bank 2 at $C000: a routine behind an unknown MPR6, logged as a subroutine; its text too.
  im.put(2, 0x000, {0xA9, 0x01, 0x8D, 0x01, 0x20, 0x60}, C); // LDA #1, STA $2001, RTS
  im.flag(2, 0x000, tarvolex::kLoggedSubroutine);
  im.text(2, 0x100, "BANK TWO", D);
  // Bank 3 at $8000: reached through the hook only; all of it logged.
  im.put(3, 0x000, {0xEE, 0x02, 0x20}, C);       // hook_routine: INC $2002
  im.put(3, 0x003, {0x20, 0x10, 0x80}, C);       // JSR clear_flag
  im.put(3, 0x006, {0x80, 0xFE}, C);             // BRA $8006
  im.put(3, 0x010, {0xA9, 0x00, 0x85, 0x10, 0x60}, C); // clear_flag: LDA #0, STA <$10, RTS
  im.put(3, 0x020, {0x64, 0x10, 0x60}, C);       // computed_routine: STZ <$10, RTS
  im.put(3, 0x030, {0xA9, 0x05, 0x8D}, C);       // LDA #5, STA $2200, RTS: the log ends inside
  im.put(3, 0x033, {0x00, 0x22, 0x60}, 0);       // the STA (it stopped before the store ran)
  // Bank 3 from $8400: 64 small routines that a computed jump runs (all logged), and from $9000
  // 2 KiB of tiles they read (logged as data); bank 1 from $A800: 1 KiB of a font, not logged.
  for (size_t r = 0; r < 64; ++r) {
    const auto n = static_cast<uint8_t>(r);
    im.put(3, 0x400 + 8 * r, {0xA9, n, 0x8D, n, 0x22, 0x60}, C); // LDA #n, STA $22nn, RTS
    im.flag(3, 0x400 + 8 * r, tarvolex::kLoggedSubroutine);
  }
  for (size_t i = 0; i < 0x800; ++i) {
    im.put(3, 0x1000 + i, {static_cast<uint8_t>((i * 7) ^ (i >> 3))}, D);
  }
  for (size_t i = 0; i < 0x400; ++i) {
    im.put(1, 0x800 + i, {static_cast<uint8_t>((i * 13) ^ (i >> 2))}, 0);
  }
  im.flag(3, 0x010, tarvolex::kLoggedSubroutine);
  im.flag(3, 0x020, tarvolex::kLoggedSubroutine);
  im.flag(3, 0x006, tarvolex::kLoggedJumpTarget);
  return im;
}

const char *const kTable = "Bank\tAddr\tLabel\n"
                           "----\t----\t-----\n"
                           "   -\t0001\tSCREEN_WIDTH\t\t\n"
                           "  00\te000\treset\t\t\t\n"
                           "  00\te030\tprint_inline\t\t\n"
                           "  00\te03c\t\t.done\t\n"
                           "  01\ta000\tdraw\t\t\t\n"
                           "  01\ta014\tvdc_select\t\t\n"
                           "  01\ta040\tunused_routine\t\t\n"
                           "  01\ta800\tfont\t\t\t\n"
                           "  02\tc000\tfar_routine\t\t\n"
                           "  f8\t2000\thook_vector\t\t\n";

const char *const kSections = "; symbols of image.pce\n"
                              "[files]\n"
                              "0001 main.asm\n"
                              "[symbols]\n"
                              "01:a000 80000000 0001:00000010:00 draw_text\n"
                              "01:a002 80000000 0001:00000011:00 .loop\n"
                              "01:a014 80000000 0001:00000018:00 _vdc_select.3\n"
                              "01:a014 80000000 0001:00000019:00 vdc_select\n"
                              "01:a020 00000000 0001:00000020:00 hello_text\n"
                              "03:8000 80000000 0001:00000030:00 hook_routine\n"
                              "03:8010 c0000000 0001:00000040:00 clear_flag\n"
                              "03:8020 c0000000 0001:00000050:00 computed_routine\n"
                              "f8:2010 00000000 0001:00000060:00 flag\n"
                              "100:6000 80000000 0001:00000070:00 sf2_bank_routine\n";

const char *const kMesen = "PcePrgRom:6000:hook_entry:first byte of bank 3\n"
                           "PcePrgRom:2020-2025:text_of_bank1\n"
                           "PcePrgRom:0024:irq-stub\n"
                           "PcePrgRom:0030::a comment and no name\n"
                           "PcePrgRom:0031:draw:the table form names another address so\n"
                           "PceWorkRam:0000:ram_hook\n"
                           "PceWorkRam:0010:flag_byte\n"
                           "PceCdromRam:0100:cd_buffer\n"
                           "PceCardRam:0000:card_base\n"
                           "PceMemory:C000:far_call\n"
                           "PceMemory:0000:vdc_status\n"
                           "PceSpriteRam:0000:sprites\n";

bool write(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkimports: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool writeText(const std::string &path, const std::string &text) {
  return write(path, text.data(), text.size());
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fputs("Usage : mkimports <directory>\n", stderr);
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const Image im = build();
  const std::vector<uint8_t> log = tarvolex::encodeCodeDataLog(im.log, im.rom);
  std::vector<uint8_t> other = im.rom;
  other[0x100] ^= 0x55; // another ROM: the CRC differs
  const std::vector<uint8_t> badLog = tarvolex::encodeCodeDataLog(im.log, other);
  const bool ok = write(dir + "image.pce", im.rom.data(), im.rom.size()) &&
                  write(dir + "log.cdl", log.data(), log.size()) &&
                  write(dir + "log-raw.cdl", im.log.data(), im.log.size()) &&
                  write(dir + "log-badcrc.cdl", badLog.data(), badLog.size()) &&
                  write(dir + "log-short.cdl", im.log.data(), im.log.size() / 2) &&
                  writeText(dir + "table.sym", kTable) &&
                  writeText(dir + "sections.sym", kSections) &&
                  writeText(dir + "labels.mlb", kMesen) &&
                  writeText(dir + "notsymbols.txt", "just some words\nnothing more\n");
  return ok ? 0 : 1;
}
