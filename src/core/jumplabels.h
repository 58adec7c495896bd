#pragma once
// The jump-label pass: before a code section is listed, every branch and jump target gets a
// generated label, and an automatic size is measured.

#include "sectionprocessor.h"

namespace tarvolex {

/// The jump-label pass of a code section: labels every branch and jump target and, for an
/// automatic size, measures the section up to its first RTI or RTS. Prints progress on standard
/// output. Returns 1, or 0 when a label cannot be stored or an automatic-size scan finds no
/// return before unmapped memory (reported).
int extractLabels(SectionProcessor *processor);

} // namespace tarvolex
