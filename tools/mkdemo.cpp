// mkdemo: writes the 16 KiB demo ROM image that the `demo` target maps, lists and exports.
//
// Usage: mkdemo <output.pce>
//
// Bank 0 is seen by the CPU at $E000-$FFFF (MPR7), so a byte at image offset N runs at $E000 + N.
// It holds the interrupt handlers, a reset routine that maps bank 1 into the $A000 window and
// calls it there (a far call), $FF filling and the five vectors in its last ten bytes. Bank 1
// holds a routine that prints two texts through a table of pointers to them. Every interrupt
// handler ends at its first RTI and the reset routine at its first RTS, so `tarvolex -i` shows
// each of them whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

constexpr std::size_t kBankSize = 0x2000;
constexpr std::size_t kImageSize = 2 * kBankSize;
constexpr std::size_t kVectorTable = 0x1FF6; // irq_2, irq_1, irq_timer, irq_nmi, irq_reset
constexpr std::uint16_t kBase = 0xE000;      // logical address of image offset 0

// Image offsets of the routines the vectors point at.
constexpr std::size_t kIrq2 = 0x00;
constexpr std::size_t kIrq1 = 0x03;
constexpr std::size_t kIrqTimer = 0x0B;
constexpr std::size_t kIrqNmi = 0x0F;
constexpr std::size_t kReset = 0x10;
// The subroutine the reset routine calls, and the variables its TII copies.
constexpr std::size_t kVdcInit = 0x40;
constexpr std::size_t kVariables = 0x47;

// clang-format off
constexpr auto kBank0 = std::to_array<std::uint8_t>({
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
    0x73, 0x47, 0xE0,                   // TII  $E047, $2000, $0008
          0x00, 0x20,                   //                     ; zero-page variables
          0x08, 0x00,                   //                     ; from the table below
    0x0F, 0x00, 0x03,                   // BBR0 <$00, .novdc   ; $E034 + 3 = $E037
    0x20, 0x40, 0xE0,                   // JSR  vdc_init
    // $E037 .novdc
    0xA9, 0x01,                         // LDA  #$01
    0x53, 0x20,                         // TAM  #$20           ; MPR5 = bank 1 ($A000-$BFFF)
    0x20, 0x00, 0xA0,                   // JSR  show_texts     ; far call into bank 1
    0x58,                               // CLI
    0x60,                               // RTS
    // $E040 vdc_init
    0x03, 0x05,                         // ST0  #$05           ; select VDC control register
    0x13, 0x00,                         // ST1  #$00           ; display and interrupts off
    0x23, 0x00,                         // ST2  #$00
    0x60,                               // RTS
    // $E047 initial zero-page variables, copied by the TII
    0x01,                               // <$00: bit 0 set: call vdc_init
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // <$01..<$07
});

constexpr auto kBank1 = std::to_array<std::uint8_t>({
    // $A000 show_texts: each text of the table in turn.
    0xA2, 0x00,                         // LDX  #$00
    // $A002 .loop
    0xBD, 0x23, 0xA0,                   // LDA  texts,X
    0x85, 0x10,                         // STA  <$10
    0xBD, 0x24, 0xA0,                   // LDA  texts+1,X
    0x85, 0x11,                         // STA  <$11           ; <$10: the text's address
    0x20, 0x16, 0xA0,                   // JSR  put_text
    0xE8,                               // INX
    0xE8,                               // INX
    0xE0, 0x04,                         // CPX  #$04           ; two pointers
    0xD0, 0xED,                         // BNE  .loop          ; $A015 - 19 = $A002
    0x60,                               // RTS
    // $A016 put_text: the characters up to the 0 that ends the text, to the VDC.
    0xA0, 0x00,                         // LDY  #$00
    // $A018 .next
    0xB1, 0x10,                         // LDA  [$10],Y
    0xF0, 0x06,                         // BEQ  .done          ; $A01C + 6 = $A022
    0x8D, 0x02, 0x00,                   // STA  $0002          ; VDC data, low byte
    0xC8,                               // INY
    0xD0, 0xF6,                         // BNE  .next          ; $A022 - 10 = $A018
    // $A022 .done
    0x60,                               // RTS
    // $A023 texts: the pointers
    0x27, 0xA0,                         // .dw  hello
    0x38, 0xA0,                         // .dw  game_over
    // $A027 hello
    'H', 'E', 'L', 'L', 'O', ',', ' ', 'P', 'C', ' ', 'E', 'N', 'G', 'I', 'N', 'E', 0x00,
    // $A038 game_over
    'G', 'A', 'M', 'E', ' ', 'O', 'V', 'E', 'R', 0x00,
});
// clang-format on

static_assert(kBank0.size() <= kVectorTable, "program runs into the vector table");
// Each handler must start right after the previous one's RTI, so that its
// first RTI is where its code ends.
static_assert(kBank0[kIrq1 - 1] == 0x40 && kBank0[kIrqTimer - 1] == 0x40 &&
                  kBank0[kIrqNmi - 1] == 0x40 && kBank0[kReset - 1] == 0x40,
              "an interrupt handler does not end right before the next one");
static_assert(kBank0[kReset] == 0x78, "the reset routine starts with SEI");
// vdc_init follows the reset routine's RTS, and the variables follow vdc_init.
static_assert(kBank0[kVdcInit - 1] == 0x60 && kBank0[kVariables - 1] == 0x60,
              "vdc_init or the variable table has moved");
static_assert(kBank0.size() == kVariables + 8, "the variable table is 8 bytes");
static_assert(kBank1[0x22] == 0x60 && kBank1.size() == 0x42, "bank 1's texts have moved");

constexpr std::array<std::size_t, 5> kVectors = {kIrq2, kIrq1, kIrqTimer, kIrqNmi, kReset};

constexpr std::array<std::uint8_t, kImageSize> buildImage() {
  std::array<std::uint8_t, kImageSize> image{};
  image.fill(0xFF);
  for (std::size_t i = 0; i < kBank0.size(); ++i) {
    image[i] = kBank0[i];
  }
  for (std::size_t i = 0; i < kBank1.size(); ++i) {
    image[kBankSize + i] = kBank1[i];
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
