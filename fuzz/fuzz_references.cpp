// Fuzz target of the references file's reader (parseReferences), the outside input that
// tarvolex-export takes with -r.
//
// Input: one control byte, then the file's text.
//   control: the image has 1 + control % 128 banks
// Checks: a failure leaves the list as it was and names a line of the text with a reason; a
// success adds references in position order that lie in the image, hold no byte twice and
// point into the image, the RAM or the hardware, one line number each, in the text; and the
// text written from them reads back as the same references.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "referencefile.h"

namespace {

using namespace tarvolex;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint32_t banks = 1 + data[0] % 128;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  int lines = 1;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  const Reference before{5, ReferenceKind::Dw, 0, 0x1234};
  std::vector<Reference> refs{before};
  std::vector<int> numbers;
  int line = 0;
  std::string error;
  if (!parseReferences(text, banks, &refs, &numbers, &line, &error)) {
    check(refs.size() == 1 && refs[0] == before && numbers.empty());
    check(line >= 1 && line <= lines && !error.empty());
    return 0;
  }
  check(numbers.size() + 1 == refs.size());
  std::vector<bool> taken(size_t{banks} * 0x2000, false);
  for (size_t i = 1; i < refs.size(); ++i) {
    const Reference &r = refs[i];
    check(i == 1 || refs[i - 1].at < r.at);
    check(numbers[i - 1] >= 1 && numbers[i - 1] <= lines);
    const uint32_t bytes = r.kind == ReferenceKind::Abs || r.kind == ReferenceKind::Dw ? 2 : 1;
    check(r.at + bytes <= taken.size() && (r.at & 0x1FFF) + bytes <= 0x2000);
    for (uint32_t b = 0; b < bytes; ++b) {
      check(!taken[r.at + b]);
      taken[r.at + b] = true;
    }
    check(r.bank < banks || (r.bank >= kRamBank && r.bank <= 0xFB) || r.bank == kHardwareBank);
  }
  // Written out again (each bank listed at $4000) and read back: the same references.
  const std::vector<Reference> found(refs.begin() + 1, refs.end());
  std::vector<Reference> again;
  check(parseReferences(referencesText(found, "fuzz.pce", std::vector<uint16_t>(banks, 0x4000)),
                        banks, &again, nullptr, &line, &error));
  check(again == found);
  return 0;
}
