/*
 * Holds the two constant tables that turn instruction bytes into text, and proves their
 * consistency while compiling. The first is indexed by the opcode byte and gives mnemonic, length
 * in bytes and addressing mode; the mode is the row to take in the second, which gives the formats
 * of the operand. Byte 0xA9, for example, finds "LDA ", 2 bytes, mode 2, and that row writes an
 * operand byte 0x10 as "#$10". Since position is meaning in both tables, entries cannot be
 * inserted or reordered freely. The functions below run only in the static_asserts, so a broken
 * rule stops the build.
 */
#include "opcodes.h"

namespace tarvolex {

// clang-format off
constexpr std::array<Opcode, 256> pce_opcode = {{
    /* $00 */ {"BRK ", 1, 0}, {"ORA ", 2, 11}, {"SXY ", 1, 0}, {"ST0 ", 2, 2}, {"TSB ", 2, 7}, {"ORA ", 2, 7}, {"ASL ", 2, 7}, {"RMB0", 2, 7},
    /* $08 */ {"PHP ", 1, 0}, {"ORA ", 2, 2}, {"ASL ", 1, 1}, {".db ", 1, 22}, {"TSB ", 3, 14}, {"ORA ", 3, 14}, {"ASL ", 3, 14}, {"BBR0", 3, 20},
    /* $10 */ {"BPL ", 2, 19}, {"ORA ", 2, 12}, {"ORA ", 2, 10}, {"ST1 ", 2, 2}, {"TRB ", 2, 7}, {"ORA ", 2, 8}, {"ASL ", 2, 8}, {"RMB1", 2, 7},
    /* $18 */ {"CLC ", 1, 0}, {"ORA ", 3, 17}, {"INC ", 1, 1}, {".db ", 1, 22}, {"TRB ", 3, 14}, {"ORA ", 3, 16}, {"ASL ", 3, 16}, {"BBR1", 3, 20},
    /* $20 */ {"JSR ", 3, 19}, {"AND ", 2, 11}, {"SAX ", 1, 0}, {"ST2 ", 2, 2}, {"BIT ", 2, 7}, {"AND ", 2, 7}, {"ROL ", 2, 7}, {"RMB2", 2, 7},
    /* $28 */ {"PLP ", 1, 0}, {"AND ", 2, 2}, {"ROL ", 1, 1}, {".db ", 1, 22}, {"BIT ", 3, 14}, {"AND ", 3, 14}, {"ROL ", 3, 14}, {"BBR2", 3, 20},
    /* $30 */ {"BMI ", 2, 19}, {"AND ", 2, 12}, {"AND ", 2, 10}, {".db ", 1, 22}, {"BIT ", 2, 8}, {"AND ", 2, 8}, {"ROL ", 2, 8}, {"RMB3", 2, 7},
    /* $38 */ {"SEC ", 1, 0}, {"AND ", 3, 17}, {"DEC ", 1, 1}, {".db ", 1, 22}, {"BIT ", 3, 16}, {"AND ", 3, 16}, {"ROL ", 3, 16}, {"BBR3", 3, 20},
    /* $40 */ {"RTI ", 1, 0}, {"EOR ", 2, 11}, {"SAY ", 1, 0}, {"TMA ", 2, 2}, {"BSR ", 2, 19}, {"EOR ", 2, 7}, {"LSR ", 2, 7}, {"RMB4", 2, 7},
    /* $48 */ {"PHA ", 1, 0}, {"EOR ", 2, 2}, {"LSR ", 1, 1}, {".db ", 1, 22}, {"JMP ", 3, 19}, {"EOR ", 3, 14}, {"LSR ", 3, 14}, {"BBR4", 3, 20},
    /* $50 */ {"BVC ", 2, 19}, {"EOR ", 2, 12}, {"EOR ", 2, 10}, {"TAM ", 2, 2}, {"CSL ", 1, 0}, {"EOR ", 2, 8}, {"LSR ", 2, 8}, {"RMB5", 2, 7},
    /* $58 */ {"CLI ", 1, 0}, {"EOR ", 3, 17}, {"PHY ", 1, 0}, {".db ", 1, 22}, {".db ", 1, 22}, {"EOR ", 3, 16}, {"LSR ", 3, 16}, {"BBR5", 3, 20},
    /* $60 */ {"RTS ", 1, 0}, {"ADC ", 2, 11}, {"CLA ", 1, 0}, {".db ", 1, 22}, {"STZ ", 2, 7}, {"ADC ", 2, 7}, {"ROR ", 2, 7}, {"RMB6", 2, 7},
    /* $68 */ {"PLA ", 1, 0}, {"ADC ", 2, 2}, {"ROR ", 1, 1}, {".db ", 1, 22}, {"JMP ", 3, 15}, {"ADC ", 3, 14}, {"ROR ", 3, 14}, {"BBR6", 3, 20},
    /* $70 */ {"BVS ", 2, 19}, {"ADC ", 2, 12}, {"ADC ", 2, 10}, {"TII ", 7, 18}, {"STZ ", 2, 8}, {"ADC ", 2, 8}, {"ROR ", 2, 8}, {"RMB7", 2, 7},
    /* $78 */ {"SEI ", 1, 0}, {"ADC ", 3, 17}, {"PLY ", 1, 0}, {".db ", 1, 22}, {"JMP ", 3, 21}, {"ADC ", 3, 16}, {"ROR ", 3, 16}, {"BBR7", 3, 20},
    /* $80 */ {"BRA ", 2, 19}, {"STA ", 2, 11}, {"CLX ", 1, 0}, {"TST ", 3, 3}, {"STY ", 2, 7}, {"STA ", 2, 7}, {"STX ", 2, 7}, {"SMB0", 2, 7},
    /* $88 */ {"DEY ", 1, 0}, {"BIT ", 2, 2}, {"TXA ", 1, 0}, {".db ", 1, 22}, {"STY ", 3, 14}, {"STA ", 3, 14}, {"STX ", 3, 14}, {"BBS0", 3, 20},
    /* $90 */ {"BCC ", 2, 19}, {"STA ", 2, 12}, {"STA ", 2, 10}, {"TST ", 4, 5}, {"STY ", 2, 8}, {"STA ", 2, 8}, {"STX ", 2, 9}, {"SMB1", 2, 7},
    /* $98 */ {"TYA ", 1, 0}, {"STA ", 3, 17}, {"TXS ", 1, 0}, {".db ", 1, 22}, {"STZ ", 3, 14}, {"STA ", 3, 16}, {"STZ ", 3, 16}, {"BBS1", 3, 20},
    /* $A0 */ {"LDY ", 2, 2}, {"LDA ", 2, 11}, {"LDX ", 2, 2}, {"TST ", 3, 4}, {"LDY ", 2, 7}, {"LDA ", 2, 7}, {"LDX ", 2, 7}, {"SMB2", 2, 7},
    /* $A8 */ {"TAY ", 1, 0}, {"LDA ", 2, 2}, {"TAX ", 1, 0}, {".db ", 1, 22}, {"LDY ", 3, 14}, {"LDA ", 3, 14}, {"LDX ", 3, 14}, {"BBS2", 3, 20},
    /* $B0 */ {"BCS ", 2, 19}, {"LDA ", 2, 12}, {"LDA ", 2, 10}, {"TST ", 4, 6}, {"LDY ", 2, 8}, {"LDA ", 2, 8}, {"LDX ", 2, 9}, {"SMB3", 2, 7},
    /* $B8 */ {"CLV ", 1, 0}, {"LDA ", 3, 17}, {"TSX ", 1, 0}, {".db ", 1, 22}, {"LDY ", 3, 16}, {"LDA ", 3, 16}, {"LDX ", 3, 17}, {"BBS3", 3, 20},
    /* $C0 */ {"CPY ", 2, 2}, {"CMP ", 2, 11}, {"CLY ", 1, 0}, {"TDD ", 7, 18}, {"CPY ", 2, 7}, {"CMP ", 2, 7}, {"DEC ", 2, 7}, {"SMB4", 2, 7},
    /* $C8 */ {"INY ", 1, 0}, {"CMP ", 2, 2}, {"DEX ", 1, 0}, {".db ", 1, 22}, {"CPY ", 3, 14}, {"CMP ", 3, 14}, {"DEC ", 3, 14}, {"BBS4", 3, 20},
    /* $D0 */ {"BNE ", 2, 19}, {"CMP ", 2, 12}, {"CMP ", 2, 10}, {"TIN ", 7, 18}, {"CSH ", 1, 0}, {"CMP ", 2, 8}, {"DEC ", 2, 8}, {"SMB5", 2, 7},
    /* $D8 */ {"CLD ", 1, 0}, {"CMP ", 3, 17}, {"PHX ", 1, 0}, {".db ", 1, 22}, {".db ", 1, 22}, {"CMP ", 3, 16}, {"DEC ", 3, 16}, {"BBS5", 3, 20},
    /* $E0 */ {"CPX ", 2, 2}, {"SBC ", 2, 11}, {".db ", 1, 22}, {"TIA ", 7, 18}, {"CPX ", 2, 7}, {"SBC ", 2, 7}, {"INC ", 2, 7}, {"SMB6", 2, 7},
    /* $E8 */ {"INX ", 1, 0}, {"SBC ", 2, 2}, {"NOP ", 1, 0}, {".db ", 1, 22}, {"CPX ", 3, 14}, {"SBC ", 3, 14}, {"INC ", 3, 14}, {"BBS6", 3, 20},
    /* $F0 */ {"BEQ ", 2, 19}, {"SBC ", 2, 12}, {"SBC ", 2, 10}, {"TAI ", 7, 18}, {"SET ", 1, 0}, {"SBC ", 2, 8}, {"INC ", 2, 8}, {"SMB7", 2, 7},
    /* $F8 */ {"SED ", 1, 0}, {"SBC ", 3, 17}, {"PLX ", 1, 0}, {".db ", 1, 22}, {".db ", 1, 22}, {"SBC ", 3, 16}, {"INC ", 3, 16}, {"BBS7", 3, 20},
}};

// Each row lists printf formats for one value each, to be taken in order up to the null; modes 0
// and 1 start with it and have no operand text. A 16-bit address takes two formats and reads
// correctly with its high byte first: in mode 5 the values 0x12, 0x34, 0x56 give "#$12, $3456".
// Formats do not always match operand bytes. Modes 19 and 20 end in a label made of three values,
// such as "l1234_05", although a two-byte branch has one operand byte, and mode 22 has a format
// although its entries are one byte long.
constexpr const char *const pce_opstring[kModeCount][kFormatsPerMode] = {
    /*  0 implied            */ {nullptr},
    /*  1 accumulator        */ {nullptr},
    /*  2 immediate          */ {"#$%02x", nullptr},
    /*  3 imm, zp            */ {"#$%02x, ", "<$%02x", nullptr},
    /*  4 imm, zp,X          */ {"#$%02x, ", "<$%02x, X", nullptr},
    /*  5 imm, abs           */ {"#$%02x, ", "$%02x", "%02x", nullptr},
    /*  6 imm, abs,X         */ {"#$%02x, ", "$%02x", "%02x, X", nullptr},
    /*  7 zp                 */ {"<$%02x", nullptr},
    /*  8 zp,X               */ {"<$%02x, X", nullptr},
    /*  9 zp,Y               */ {"<$%02x, Y", nullptr},
    /* 10 (zp)               */ {"[$%02x]", nullptr},
    /* 11 (zp,X)             */ {"[$%02x, X]", nullptr},
    /* 12 (zp),Y             */ {"[$%02x], Y", nullptr},
    /* 13 zp, abs            */ {"<$%02x, ", "$%02x", "%02x", nullptr},
    /* 14 abs                */ {"$%02x", "%02x", nullptr},
    /* 15 (abs)              */ {"[$%02x", "%02x]", nullptr},
    /* 16 abs,X              */ {"$%02x", "%02x, X", nullptr},
    /* 17 abs,Y              */ {"$%02x", "%02x, Y", nullptr},
    /* 18 block transfer     */ {"$%02x", "%02x, ", "$%02x", "%02x, ", "$%02x", "%02x", nullptr},
    /* 19 branch, JSR/JMP    */ {"l%02x", "%02x", "_%02x", nullptr},
    /* 20 zp bit branch      */ {"<$%02x, ", "l%02x", "%02x", "_%02x", nullptr},
    /* 21 (abs,X)            */ {"[$%02x", "%02x, X]", nullptr},
    /* 22 undefined          */ {"$%02x", nullptr},
    /* 23 none               */ {nullptr},
};
// clang-format on

namespace {

// Counts the entries marked as undefined, the ".db " ones. An entry that gains or loses that mode
// by mistake changes the total, which must leave 256 - 22 = 234 instructions.
constexpr int countUndefined() {
  int n = 0;
  for (const Opcode &op : pce_opcode) {
    n += op.type == kModeUndefined ? 1 : 0;
  }
  return n;
}

// Length of an instruction in each addressing mode (0: no opcode uses the mode).
constexpr uint8_t kModeSize[kModeCount] = {1, 1, 2, 3, 3, 4, 4, 2, 2, 2, 2, 2,
                                           2, 0, 3, 3, 3, 3, 7, 2, 3, 3, 1, 0};

// Compares the length written in each entry with the one its mode calls for, so that a typing slip
// in either column is found.
constexpr bool sizesFollowModes() {
  for (int i = 0; i < 256; ++i) {
    const Opcode &op = pce_opcode[i];
    // Mode 19 covers both branches with a one-byte operand and the two instructions with a full
    // address. BEQ (0xF0) is therefore expected to have 2 bytes from kModeSize, but 0x20 and 0x4C
    // have 3.
    const uint8_t expected = (i == 0x20 || i == 0x4C) ? 3 : kModeSize[op.type];
    // The test for size 0 is needed on its own: an entry given mode 13 or 23 with size 0 would
    // equal its expected size and pass.
    if (op.type >= kModeCount || op.size != expected || op.size == 0) {
      return false;
    }
  }
  return true;
}

// Holds every mnemonic to a fixed width of four, which keeps the text after it in one column.
constexpr bool mnemonicsAreFourCharacters() {
  for (const Opcode &op : pce_opcode) {
    for (int i = 0; i < 4; ++i) {
      // The range is printable ASCII with the space included, so "BRK " passes. An unpadded "BRK"
      // fails at i = 3, where its terminator 0x00 lies below 0x20.
      if (op.name[i] < 0x20 || op.name[i] > 0x7E) {
        return false;
      }
    }
    if (op.name[4] != '\0') {
      return false;
    }
  }
  return true;
}

// A null in the last cell of every row means that a loop running to the null cannot pass into the
// next row. Cells left out of a row are null already, so this fails only when a row fills them
// all. The longest row, mode 18, has six formats before its null.
constexpr bool formatsFit() {
  for (const auto &row : pce_opstring) {
    if (row[kFormatsPerMode - 1] != nullptr) {
      return false;
    }
  }
  return true;
}

static_assert(countUndefined() == 22, "22 byte values are no instruction");
static_assert(sizesFollowModes(), "every size follows its mode, but JSR and JMP absolute");
static_assert(mnemonicsAreFourCharacters());
static_assert(formatsFit(), "the last format of every mode is null");
// sizesFollowModes picks these two by their byte value and does not look at their mode. Given mode
// 14, say, they would still pass there with 3 bytes but lose the label formats of mode 19, so the
// mode is fixed here.
static_assert(pce_opcode[0x20].type == kModeBranch && pce_opcode[0x4C].type == kModeBranch);

} // namespace

} // namespace tarvolex
