#pragma once
// The listing of code sections: instruction lines with their label lines and targets by name.

#include <string>

#include "instruction.h"
#include "sectionprocessor.h"

namespace tarvolex {

/// Replaces `line` with the instruction line for `ins` (no label line), newline included.
/// `targetName` names a branch or jump target; when null the target is written as its address.
void formatInstruction(const Instruction &ins, const char *targetName, std::string &line);

/// Writes one instruction, preceded by its label line, and advances `processed`.
/// Returns 1 when the instruction was RTI or RTS, else 0.
int processOpcode(SectionProcessor *processor);

/// Writes instructions as processOpcode does, one after another: up to the one that reaches the
/// section's size, or with `untilReturn` up to and including the first RTI or RTS. Returns 1, or
/// 0 (only with `untilReturn`) when the next instruction would start in unmapped memory; nothing
/// is reported then.
int processCode(SectionProcessor *processor, bool untilReturn);

} // namespace tarvolex
