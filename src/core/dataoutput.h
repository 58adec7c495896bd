#pragma once
// The output of data sections: ".db" rows or the raw bytes.

#include "sectionprocessor.h"

namespace tarvolex {

/// Writes a whole data section: ".db" rows for inc_data, raw bytes otherwise. Returns 1.
int processDataSection(SectionProcessor *processor);

} // namespace tarvolex
