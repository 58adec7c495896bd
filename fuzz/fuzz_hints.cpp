// Fuzz target of the hints file reader, on every input.
//
// Checks: a failure reports exactly one error, naming the file and a line of it, and a success
// none; every hint read keeps the reader's promises: a valid name or none, names used once, a
// physical address inside the 2 MiB space or none, a size where code, data or a window needs
// one and never past the end of the memory, a window with its MPR 0-7, a table with its words.
// Messages are formatted but not printed.

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "hints.h"
#include "support.h"
#include "symbols.h"

namespace {

using namespace tarvolex;
using namespace tarvolex::fuzz;

int lineCount(std::string_view text) {
  int lines = 0;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines + 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  g_Messages.clear();
  HintsFile file;
  const int result = readHintsText(text, "hints.cfg", &file);
  if (result == 0) {
    FUZZ_CHECK(g_Messages.errors == 1 && g_Messages.warnings == 0, "%d errors", g_Messages.errors);
    int line = 0;
    FUZZ_CHECK(std::sscanf(g_Messages.last.c_str(), "hints.cfg:%d:", &line) == 1 && line >= 1 &&
                   line <= lineCount(text),
               "%s", g_Messages.last.c_str());
    return 0;
  }
  FUZZ_CHECK(result == 1 && g_Messages.errors == 0 && g_Messages.warnings == 0, "%d", result);
  std::set<std::string> names;
  int previous = 0;
  for (const Hint &h : file.hints) {
    FUZZ_CHECK(h.line > previous && h.line <= lineCount(text), "line %d", h.line);
    previous = h.line;
    FUZZ_CHECK(h.name.empty() || isValidSymbol(h.name), "%s", h.name.c_str());
    FUZZ_CHECK(h.name.empty() || names.insert(h.name).second, "%s twice", h.name.c_str());
    FUZZ_CHECK(h.physical == kHintNoAddress || (h.physical >= 0 && h.physical < 0x200000), "%d",
               h.physical);
    const bool sized = h.holds == HintHolds::Code || holdsData(h.holds) || h.window >= 0;
    FUZZ_CHECK(sized == (h.size != 0), "size %u", h.size);
    FUZZ_CHECK(!sized || (h.physical >= 0 && h.physical + h.size <= 0x200000 &&
                          h.logical + h.size <= 0x10000),
               "%d + %u", h.physical, h.size);
    FUZZ_CHECK(h.window >= -1 && h.window <= 7, "window %d", h.window);
    FUZZ_CHECK((h.table >= 0) == (h.tableWords != 0), "table %d", h.table);
    FUZZ_CHECK(!(h.neverReturns && h.inlineBytes != 0), "never returns, inline");
    FUZZ_CHECK(h.program.empty() || h.isoOffset < 0, "program and offset");
  }
  return 0;
}
