// The tracer's tracked RAM bytes (a CD's System Card arguments at $20F8-$20FF): what each path
// knows of them when it makes an external call. Each case is a reset routine at $E000 of a
// 16 KiB cartridge image (a routine of its own at $E100) that ends by calling the external
// address $EF00; the outcome is what the calls saw, in the order of their return addresses.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bytemap.h"
#include "memorymap.h"
#include "rom.h"
#include "test_support.h"
#include "tracer.h"

namespace tarvolex {
namespace {

// Marks a byte the tracer cannot vouch for. The expected values include 0 and 0xFF as known bytes,
// so the elements are 16 bits wide to leave room for a mark beside every byte value.
constexpr int16_t U = kUnknown;
using Bytes = std::array<int16_t, 8>;

// Index n of an expected array stands for address $20F8 + n, so a zero page store to $F8 shows up
// at index 0 and an absolute store to $20FF at index 7.
struct MemoryCase {
  const char *name;
  // Ends in BRA with offset 0xFE, which is -2, a branch to itself. It gives the path an end after
  // the last call, before it would run on into the filler.
  std::vector<uint8_t> reset;   ///< bytes at $E000
  // Left empty by the cases that do not call $E100; the bytes there then stay 0xFF.
  std::vector<uint8_t> routine; ///< bytes at $E100
  // One entry for each call site, in address order, not one for each path that reaches it. Where
  // paths with different values meet before the call, the entry holds U.
  std::vector<Bytes> seen;      ///< the tracked bytes at each external call
  // Zero turns tracking off, and then even a plain store to $20F8 leaves U. It stands last with a
  // default so that the other cases can omit it.
  uint16_t tracked = 0x20F8;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MemoryCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const MemoryCase &c, std::ostream *out) { *out << c.name; }

class TrackedMemory : public ::testing::TestWithParam<MemoryCase> {};

// Builds the image, traces it from $E000 and compares the memory recorded at the external calls
// with the table. No interrupt vectors are written, as the entry point is handed to the tracer
// directly.
TEST_P(TrackedMemory, WhatEachExternalCallSees) {
  const MemoryCase &c = GetParam();
  std::vector<uint8_t> image(0x4000, 0xFF);
  std::copy(c.reset.begin(), c.reset.end(), image.begin());
  // Copied after the reset routine, so a reset routine longer than 0x100 bytes would have its tail
  // overwritten here.
  std::copy(c.routine.begin(), c.routine.end(), image.begin() + 0x100);
  test::ScratchDir dir;
  MemoryMap map;
  ASSERT_EQ(initializeMemoryMap(&map), 1);
  ASSERT_EQ(loadROM(dir.write("image.pce", image).c_str(), &map), 1);
  ByteMap bytes(&map, cartridgeOwnPages(&map));
  TraceInput input;
  input.map = &map;
  Registers regs = resetRegisters();
  // Puts RAM bank $F8 in window 1, $2000-$3FFF, where the processor has its zero page and stack.
  // The cases rely on it: they store to $20F8 and $2300 without a TAM of their own.
  regs.mpr[1] = 0xF8;
  input.entries.push_back(EntryPoint{"start", 0xE000, regs});
  // $EF00 falls in the 0xFF filler of the image, so it has to be declared external: there is no
  // routine there to follow.
  input.externals.push_back(ExternalCall{"external", 0xEF00});
  input.trackedMemory = c.tracked;
  TraceResult r = traceCode(input, bytes);
  // Sorting makes the comparison independent of the order in which the tracer happened to meet the
  // calls.
  std::sort(
      r.externalCalls.begin(), r.externalCalls.end(),
      [](const ExternalCallSite &a, const ExternalCallSite &b) { return a.returnAt < b.returnAt; });
  std::vector<Bytes> seen;
  for (const ExternalCallSite &site : r.externalCalls) {
    // Checked for each site, so that a call recorded for another address cannot pass on its memory
    // alone.
    EXPECT_EQ(site.target, 0xEF00);
    seen.push_back(site.registers.memory);
  }
  EXPECT_EQ(seen, c.seen);
  destroyMemoryMap(&map);
}

// Opcodes
constexpr uint8_t LDA = 0xA9, LDX = 0xA2, LDY = 0xA0, STAZ = 0x85, STXA = 0x8E, STYZ = 0x84,
                  STZZ = 0x64, STAZX = 0x95, INCZ = 0xE6, TII = 0x73, JSR = 0x20, RTS = 0x60,
                  BEQ = 0xF0, BRA = 0x80, SET = 0xF4, ORA = 0x09, CMPA = 0xCD, ADC = 0x69,
                  SBC = 0xE9, CLC = 0x18, SEC = 0x38, AND = 0x29, EOR = 0x49, ASLA = 0x0A,
                  ROLA = 0x2A, INX = 0xE8, TXA = 0x8A, DEY = 0x88, PHA = 0x48, PLA = 0x68,
                  LDAA = 0xAD, LDAY = 0xB9, STAA = 0x8D, CPX = 0xE0, BNE = 0xD0, STXZ = 0x86,
                  CLA = 0x62;

// The call that ends each reset routine, and one into the routine at $E100.
#define EXTERNAL JSR, 0x00, 0xEF
// Expands to three elements of an initializer list: the opcode, then the address with its low byte
// first. Both macros are undefined again after the table.
#define ROUTINE JSR, 0x00, 0xE1

// Some expectations traced: $F0 + $20 is $110, which stores $10 and leaves carry 1, so the
// following 0 + 0 stores 1. 3 - 5 stores $FE and borrows, so 0 - 0 gives $FF. $0F becomes $3F,
// $33, then $CC; ASL gives $98 with carry 1, and ROL takes that carry in for $31. TII copies two
// bytes to $20F9, so $20F9 and $20FA are forgotten but $20F8 stays. LDAA $E000 reads its own
// opcode, and with Y = 2 the load reads $E0, its operand's high byte. BNE with 0xFB goes back 5
// bytes to INX until X is 3.
const MemoryCase g_Cases[] = {
    {"zero_page_store", {LDA, 5, STAZ, 0xF8, EXTERNAL, BRA, 0xFE}, {}, {{5, U, U, U, U, U, U, U}}},
    {"absolute_and_zero_stores",
     {LDX, 7, STXA, 0xFF, 0x20, STZZ, 0xFA, LDY, 9, STYZ, 0xFC, EXTERNAL, BRA, 0xFE},
     {},
     {{U, U, 0, U, 9, U, U, 7}}},
    {"stores_outside_are_not_tracked",
     {LDA, 5, STAZ, 0xF7, STXA, 0x00, 0x21, EXTERNAL, BRA, 0xFE},
     {},
     {{U, U, U, U, U, U, U, U}}},
    {"an_indexed_store_forgets_all",
     {LDA, 5, STAZ, 0xF8, STAZX, 0x00, EXTERNAL, BRA, 0xFE},
     {},
     {{U, U, U, U, U, U, U, U}}},
    {"a_modify_of_a_known_byte_computes_it",
     {LDA, 5, STAZ, 0xF8, STAZ, 0xF9, INCZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{6, 5, U, U, U, U, U, U}}},
    {"a_modify_of_a_byte_not_known_forgets_it",
     {LDA, 5, STAZ, 0xF9, INCZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{U, 5, U, U, U, U, U, U}}},
    {"a_block_transfer_forgets_what_it_overwrites",
     {LDA, 5, STAZ, 0xF8, STAZ, 0xFA, TII, 0x00, 0x22, 0xF9, 0x20, 0x02, 0x00, EXTERNAL, BRA,
      0xFE},
     {},
     {{5, U, U, U, U, U, U, U}}},
    {"a_block_transfer_elsewhere_keeps_them",
     {LDA, 5, STAZ, 0xF8, TII, 0x00, 0x22, 0x01, 0x22, 0x10, 0x00, EXTERNAL, BRA, 0xFE},
     {},
     {{5, U, U, U, U, U, U, U}}},
    {"set_then_an_operation_on_zero_page_forgets_all",
     {LDA, 5, STAZ, 0xF8, SET, ORA, 1, EXTERNAL, BRA, 0xFE},
     {},
     {{U, U, U, U, U, U, U, U}}},
    {"set_before_an_instruction_that_ignores_it_keeps_them",
     {LDA, 5, STAZ, 0xF8, SET, EXTERNAL, BRA, 0xFE},
     {},
     {{5, U, U, U, U, U, U, U}}},
    {"an_external_call_forgets_all",
     {LDA, 5, STAZ, 0xF8, EXTERNAL, EXTERNAL, BRA, 0xFE},
     {},
     {{5, U, U, U, U, U, U, U}, {U, U, U, U, U, U, U, U}}},
    {"a_routine_keeps_what_it_does_not_write",
     {LDA, 5, STAZ, 0xF8, ROUTINE, EXTERNAL, BRA, 0xFE},
     {RTS},
     {{5, U, U, U, U, U, U, U}}},
    {"a_routine_stores_what_the_caller_then_sees",
     {LDA, 5, STAZ, 0xF8, ROUTINE, EXTERNAL, BRA, 0xFE},
     {LDA, 6, STAZ, 0xF9, RTS},
     {{5, 6, U, U, U, U, U, U}}},
    {"returns_that_disagree_forget",
     {LDA, 5, STAZ, 0xF8, ROUTINE, EXTERNAL, BRA, 0xFE},
     {CMPA, 0x00, 0x23, BEQ, 4, LDA, 1, STAZ, 0xF8, RTS}, // a flag of RAM not known
     {{U, U, U, U, U, U, U, U}}},
    {"nothing_tracked_without_an_address",
     {LDA, 5, STAZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{U, U, U, U, U, U, U, U}},
     0},
    // What the model of the processor computes before it stores.
    {"adc_with_the_carry_known",
     {LDA, 0xF0, CLC, ADC, 0x20, STAZ, 0xF8, LDA, 0, ADC, 0, STAZ, 0xF9, EXTERNAL, BRA, 0xFE},
     {},
     {{0x10, 1, U, U, U, U, U, U}}},
    {"sbc_borrows",
     {LDA, 3, SEC, SBC, 5, STAZ, 0xF8, LDA, 0, SBC, 0, STAZ, 0xF9, EXTERNAL, BRA, 0xFE},
     {},
     {{0xFE, 0xFF, U, U, U, U, U, U}}},
    {"adc_without_a_known_carry_is_not_known",
     {LDA, 1, ADC, 1, STAZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{U, U, U, U, U, U, U, U}}},
    {"logic_and_shifts",
     {LDA, 0x0F, ORA, 0x30, AND, 0xF3, EOR, 0xFF, STAZ, 0xF8, ASLA, STAZ, 0xF9, ROLA, STAZ, 0xFA,
      EXTERNAL, BRA, 0xFE},
     {},
     {{0xCC, 0x98, 0x31, U, U, U, U, U}}},
    {"transfers_and_increments",
     {LDX, 0xFE, INX, INX, TXA, STAZ, 0xF8, DEY, STYZ, 0xF9, EXTERNAL, BRA, 0xFE},
     {},
     {{0, U, U, U, U, U, U, U}}},
    {"a_value_through_the_stack",
     {LDA, 7, PHA, LDA, 9, PLA, STAZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{7, U, U, U, U, U, U, U}}},
    {"loads_of_the_images_own_bytes",
     {LDAA, 0x00, 0xE0, STAZ, 0xF8, LDY, 2, LDAY, 0x00, 0xE0, STAZ, 0xF9, EXTERNAL, BRA, 0xFE},
     {},
     {{LDAA, 0xE0, U, U, U, U, U, U}}},
    {"a_byte_stored_in_ram_reads_back",
     {LDA, 0x42, STAA, 0x00, 0x23, CLA, LDAA, 0x00, 0x23, STAZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{0x42, U, U, U, U, U, U, U}}},
    // X is the routine's own constant: the loop is followed round by round and left once.
    {"a_compare_decides_a_loop",
     {LDX, 0, INX, CPX, 3, BNE, 0xFB, STXZ, 0xF8, EXTERNAL, BRA, 0xFE},
     {},
     {{3, U, U, U, U, U, U, U}}},
};

#undef EXTERNAL
#undef ROUTINE

INSTANTIATE_TEST_SUITE_P(Cases, TrackedMemory, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<MemoryCase> &param) {
                           // The name becomes part of the test's name, so GoogleTest needs it
                           // unique in the table and made of letters, digits and underscores.
                           return std::string(param.param.name);
                         });

} // namespace
} // namespace tarvolex
