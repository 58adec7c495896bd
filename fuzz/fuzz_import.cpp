// Fuzz target of what users bring from other tools: the symbol file reader (all three forms)
// and the code/data log reader, on every input.
//
// Input: one control byte, then the file.
//   control bits 0-3: the log is checked against a ROM of that many bytes (taken from the file
//   itself, so that the CRC can match); bit 4: --force
// Checks: a failure reports exactly one error and a success none; every symbol has a valid
// name, a physical address inside the 2 MiB space or none, a 16-bit logical address or none; a
// log taken covers the ROM exactly. Messages are formatted but not printed.

#include <cstdint>
#include <span>
#include <string_view>

#include "cdl.h"
#include "support.h"
#include "symbols.h"

namespace {

using namespace tarvolex;
using namespace tarvolex::fuzz;

void checkSymbols(std::string_view text) {
  g_Messages.clear();
  SymbolFile file;
  const int result = readSymbolText(text, "in.sym", &file);
  if (result == 0) {
    FUZZ_CHECK(g_Messages.errors == 1 && g_Messages.warnings == 0, "%d errors", g_Messages.errors);
    return;
  }
  FUZZ_CHECK(result == 1 && g_Messages.errors == 0 && g_Messages.warnings == 0, "%d", result);
  for (const ImportedSymbol &s : file.symbols) {
    FUZZ_CHECK(isValidSymbol(s.name), "%s", s.name.c_str());
    // Banks of up to three hex digits (a Street Fighter II mapper build numbers them past $ff).
    FUZZ_CHECK(s.physical == kNoPhysicalAddress || (s.physical >= 0 && s.physical < 0x2000000),
               "%d", s.physical);
    FUZZ_CHECK(s.logical == kNoLogicalAddress || (s.logical >= 0 && s.logical <= 0xFFFF), "%d",
               s.logical);
    FUZZ_CHECK(s.romOffset == kNoRomOffset || file.format == SymbolFormat::kMesenLabels, "%lld",
               static_cast<long long>(s.romOffset));
  }
}

void checkLog(std::span<const uint8_t> bytes, uint8_t control) {
  g_Messages.clear();
  const size_t romSize = std::min<size_t>(control & 0x0F, bytes.size());
  const std::span<const uint8_t> rom = bytes.first(romSize);
  const bool force = (control & 0x10) != 0;
  CodeDataLog log;
  const int result = parseCodeDataLog(bytes, "in.cdl", rom, force, &log);
  if (result == 0) {
    FUZZ_CHECK(g_Messages.errors == 1, "%d errors", g_Messages.errors);
    return;
  }
  FUZZ_CHECK(g_Messages.errors == 0 && log.flags.size() == rom.size(), "%zu", log.flags.size());
  FUZZ_CHECK(log.forced == (g_Messages.warnings > 0), "%d warnings", g_Messages.warnings);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::span<const uint8_t> file(data + 1, size - 1);
  checkSymbols(std::string_view(reinterpret_cast<const char *>(file.data()), file.size()));
  checkLog(file, data[0]);
  return 0;
}
