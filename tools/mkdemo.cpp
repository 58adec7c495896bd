// mkdemo: writes the 8 KiB demo ROM image that the `demo` target disassembles.
//
// Usage: mkdemo <output.pce>
//
// The image is one 8 KiB bank, seen by the CPU at $E000-$FFFF (bank 0 in MPR7),
// so a routine at image offset N runs at logical address $E000 + N. It holds a
// tiny boot program, 0xFF filling, and the five interrupt vectors in the last
// ten bytes. Every interrupt handler ends at its first RTI, and the reset
// routine at its first RTS, so `tarvolex -i` shows each of them whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

constexpr std::size_t kImageSize = 0x2000;
constexpr std::size_t kVectorTable = 0x1FF6; // irq_2, irq_1, irq_timer, irq_nmi, irq_reset
constexpr std::uint16_t kBase = 0xE000;      // logical address of image offset 0

// Image offsets of the routines the vectors point at.
constexpr std::size_t kIrq2 = 0x00;
constexpr std::size_t kIrq1 = 0x03;
constexpr std::size_t kIrqTimer = 0x0B;
constexpr std::size_t kIrqNmi = 0x0F;
constexpr std::size_t kReset = 0x10;
// The subroutine the reset routine calls, and the table its TII copies.
constexpr std::size_t kVdcInit = 0x45;
constexpr std::size_t kTable = 0x4C;

// clang-format off
constexpr auto kProgram = std::to_array<std::uint8_t>({
    // $E000 irq_2: BRK and the IRQ2 line (CD unit), just counted.
    0xE6, 0x13,                         // INC  <$13           ; stray irq2/brk count
    0x40,                               // RTI
    // $E003 irq_1: VDC interrupt.
    0x48,                               // PHA
    0xAD, 0x00, 0x00,                   // LDA  $0000          ; VDC status read acknowledges
    0xE6, 0x12,                         // INC  <$12           ; frame counter
    0x68,                               // PLA
    0x40,                               // RTI
    // $E00B irq_timer
    0x8D, 0x03, 0x14,                   // STA  $1403          ; acknowledge the timer
    0x40,                               // RTI
    // $E00F irq_nmi
    0x40,                               // RTI
    // $E010 reset
    0x78,                               // SEI
    0xD4,                               // CSH                 ; 7.16 MHz
    0xD8,                               // CLD
    0xA9, 0xFF,                         // LDA  #$FF
    0x53, 0x01,                         // TAM  #$01           ; MPR0 = I/O page
    0xA9, 0xF8,                         // LDA  #$F8
    0x53, 0x02,                         // TAM  #$02           ; MPR1 = RAM ($2000-$3FFF)
    0xA9, 0x00,                         // LDA  #$00
    0x53, 0x80,                         // TAM  #$80           ; MPR7 = bank 0, this ROM
    0xA2, 0xFF,                         // LDX  #$FF
    0x9A,                               // TXS
    0xA2, 0x10,                         // LDX  #$10
    // $E024 .clear
    0x9E, 0x00, 0x22,                   // STZ  $2200,X
    0xCA,                               // DEX
    0xD0, 0xFA,                         // BNE  .clear         ; $E02A - 6 = $E024
    0x73, 0x4C, 0xE0,                   // TII  $E04C, $2000, $0008
          0x00, 0x20,                   //                     ; zero-page variables
          0x08, 0x00,                   //                     ; from the table below
    0x43, 0x80,                         // TMA  #$80           ; A = bank in MPR7
    0x85, 0x08,                         // STA  <$08           ; keep the boot bank
    0xA5, 0x01,                         // LDA  <$01           ; far-code flag
    0xF0, 0x03,                         // BEQ  .nofar         ; $E039 + 3 = $E03C
    0x20, 0x00, 0xC0,                   // JSR  $C000          ; code in the MPR6 window
    // $E03C .nofar
    0x0F, 0x00, 0x03,                   // BBR0 <$00, .novdc   ; $E03F + 3 = $E042
    0x20, 0x45, 0xE0,                   // JSR  vdc_init
    // $E042 .novdc
    0x0B,                               // .db  $0B            ; not an instruction
    0x58,                               // CLI
    0x60,                               // RTS
    // $E045 vdc_init
    0x03, 0x05,                         // ST0  #$05           ; select VDC control register
    0x13, 0x00,                         // ST1  #$00           ; display and interrupts off
    0x23, 0x00,                         // ST2  #$00
    0x60,                               // RTS
    // $E04C initial zero-page variables, copied by the TII
    0x01,                               // <$00: bit 0 set: call vdc_init
    0x00,                               // <$01: no far code
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // <$02..<$07
});
// clang-format on

static_assert(kProgram.size() <= kVectorTable, "program runs into the vector table");
// Each handler must start right after the previous one's RTI, so that its
// first RTI is where its code ends.
static_assert(kProgram[kIrq1 - 1] == 0x40 && kProgram[kIrqTimer - 1] == 0x40 &&
                  kProgram[kIrqNmi - 1] == 0x40 && kProgram[kReset - 1] == 0x40,
              "an interrupt handler does not end right before the next one");
static_assert(kProgram[kReset] == 0x78, "the reset routine starts with SEI");
// vdc_init follows the reset routine's RTS, and the table follows vdc_init.
static_assert(kProgram[kVdcInit - 1] == 0x60 && kProgram[kTable - 1] == 0x60,
              "vdc_init or the variable table has moved");
static_assert(kProgram.size() == kTable + 8, "the variable table is 8 bytes");

constexpr std::array<std::size_t, 5> kVectors = {kIrq2, kIrq1, kIrqTimer, kIrqNmi, kReset};

constexpr std::array<std::uint8_t, kImageSize> buildImage() {
  std::array<std::uint8_t, kImageSize> image{};
  image.fill(0xFF);
  for (std::size_t i = 0; i < kProgram.size(); ++i) {
    image[i] = kProgram[i];
  }
  for (std::size_t i = 0; i < kVectors.size(); ++i) {
    const auto address = static_cast<std::uint16_t>(kBase + kVectors[i]);
    image[kVectorTable + 2 * i] = static_cast<std::uint8_t>(address & 0xFF);
    image[kVectorTable + 2 * i + 1] = static_cast<std::uint8_t>(address >> 8);
  }
  return image;
}

constexpr std::array<std::uint8_t, kImageSize> kImage = buildImage();

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fputs("Usage : mkdemo <output.pce>\n", stderr);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "mkdemo: cannot create %s\n", argv[1]);
    return 1;
  }
  out.write(reinterpret_cast<const char *>(kImage.data()),
            static_cast<std::streamsize>(kImage.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkdemo: failed to write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
