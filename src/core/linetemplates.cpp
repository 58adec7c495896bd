/*
 * Builds the table of line templates that instructions are written from. For each opcode, makePlan
 * lays out the mnemonic and lets addFormat turn the operand formats into literal text and holes
 * for digits; makePlans collects the plans and packs the scan bytes. An opcode whose formats do
 * not fit this scheme is left with `plain` false.
 */
#include "linetemplates.h"

#include <algorithm>
#include <utility>

namespace tarvolex {

namespace {

// Adds one format to the plan: literal text around one "%02x", showing value `from`.
bool addFormat(LinePlan &plan, int &holes, const char *format, uint8_t from) {
  bool converted = false;
  for (const char *c = format; *c != '\0'; ++c) {
    // Keeps two digits clear of the spare hole, and `holes` inside the arrays. At length 18,
    // "$%02x" puts '$' at 18 and its hole at 19, and leaves length 21.
    if (plan.length + size_t{2} > kSpareHole || holes == kHoles) {
      return false;
    }
    if (*c != '%') {
      plan.text[plan.length++] = *c;
    } else if (!converted && std::strncmp(c, "%02x", 4) == 0) {
      plan.at[holes] = plan.length;
      plan.from[holes] = from;
      plan.text[plan.length++] = '0';
      plan.text[plan.length++] = '0';
      converted = true;
      // The loop's own step passes the fourth character.
      c += 3;
    } else {
      return false;
    }
  }
  holes += 1;
  return converted;
}

LinePlan makePlan(uint8_t opcode) {
  const Opcode &row = pce_opcode[opcode];
  LinePlan plan;
  plan.size = row.size;
  plan.branch = kBranchKinds[opcode];
  plan.displacementAt = isBitBranch(opcode) ? 2 : 1;
  plan.isReturn = opcode == kOpcodeRTI || opcode == kOpcodeRTS;
  std::memset(plan.text, ' ', 18);
  std::memcpy(plan.text + 10, row.name, 4);
  plan.length = 18;
  for (int k = 0; k < kHoles; ++k) {
    plan.at[k] = kSpareHole;
  }

  // 16-bit operands are stored low byte first and shown high byte first: the byte shown at
  // operand position j is the stored byte order[j].
  uint8_t order[6] = {0, 1, 2, 3, 4, 5};
  // A three-byte instruction with one 16-bit operand gets order {1, 0}, so its first pair shows
  // value 2, the high byte. With a lone first operand and size 4, the order is {0, 2, 1}.
  if (row.size > 2) {
    for (int j = firstOperandAlone(row.type) ? 1 : 0; j < row.size - 2; j += 2) {
      std::swap(order[j], order[j + 1]);
    }
  }

  int holes = 0;
  bool plain = true;
  if (plan.branch != BranchKind::None) {
    if (row.type == kModeBitBranch) {
      plain = addFormat(plan, holes, pce_opstring[kModeBitBranch][0],
                        static_cast<uint8_t>(kFirstOperandValue + order[0]));
    }
  } else if (row.type == kModeAccumulator) {
    plan.text[plan.length++] = 'A';
  } else {
    const char *const *formats = pce_opstring[row.type];
    for (int k = 0; plain && k < kFormatsPerMode && formats[k] != nullptr; ++k) {
      auto from = static_cast<uint8_t>(kFirstOperandValue + order[k]);
      if (k == 0 && row.type == kModeUndefined) {
        from = kOpcodeValue;
      } else if (k == 0 && (opcode == kOpcodeTAM || opcode == kOpcodeTMA)) {
        from = kRegisterValue;
      }
      plain = addFormat(plan, holes, formats[k], from);
    }
  }
  if (plan.branch == BranchKind::None) {
    plan.text[plan.length++] = '\n';
  }
  plan.wide = holes > kNarrowHoles;
  // The newline is added without a check and may reach the spare hole, where unused pairs would
  // overwrite it; such a plan is not plain.
  plan.plain = plain && plan.length <= kSpareHole;
  plan.showsRegister = std::find(plan.from, plan.from + holes, kRegisterValue) != plan.from + holes;
  // Simple plans can take the raw instruction bytes as values, since none reads kRegisterValue,
  // which lies past those 8 bytes.
  plan.simple = plan.plain && plan.branch == BranchKind::None && !plan.showsRegister;
  return plan;
}

LinePlans makePlans() {
  LinePlans plans;
  for (int op = 0; op < 256; ++op) {
    const LinePlan &plan = plans.opcode[op] = makePlan(static_cast<uint8_t>(op));
    // Here `op` serves as a mask, not as an opcode.
    plans.lowestBit[op] = lowestSetBit(static_cast<uint8_t>(op));
    // A two-byte relative branch packs to 0x0A, a one-byte return to 0x11.
    plans.scan[op] = static_cast<uint8_t>((plan.size & kScanLength) |
                                          (plan.branch != BranchKind::None ? kScanBranch : 0) |
                                          (plan.isReturn ? kScanReturn : 0));
  }
  return plans;
}

} // namespace

// pce_opcode and pce_opstring are constant-initialised, so they are complete before this is
// made.
const LinePlans kPlans = makePlans();

} // namespace tarvolex
