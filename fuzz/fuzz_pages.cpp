// Fuzz target of the pages of tarvolex-export --html, on every input read as source lines: the
// input split at its NUL bytes into two bank files and an equates file, the banks' bytes taken
// from the input too.
//
// Checks: the reader keeps its promises on any text (its lines cover the text in order, a bank
// file's lines each start where the bytes of the lines before end, each use lies in its line and
// a name's view is that line's text), and every link of every page lands on an anchor of a page
// made. Messages are formatted but not printed.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "htmlpages.h"
#include "support.h"

namespace {

using namespace tarvolex;
using namespace tarvolex::fuzz;

// Values of `name="..."` attributes in a page.
std::vector<std::string> attributes(const std::string &page, const std::string &name) {
  std::vector<std::string> values;
  const std::string key = " " + name + "=\"";
  for (size_t at = page.find(key); at != std::string::npos; at = page.find(key, at + 1)) {
    const size_t start = at + key.size();
    values.push_back(page.substr(start, page.find('"', start) - start));
  }
  return values;
}

void checkReader(const SourceFile &file) {
  ParsedSource parsed;
  parseSource(file, &parsed);
  size_t at = 0;
  uint64_t offset = 0;
  for (const SourceLine &line : parsed.lines) {
    FUZZ_CHECK(line.begin == at, "line at %u, expected %zu", line.begin, at);
    FUZZ_CHECK(line.begin + line.length <= file.text.size(), "line past the text");
    // A bank file's bytes follow each other; other files place none.
    FUZZ_CHECK(line.offset == offset, "offset %u, expected %llu", line.offset,
               static_cast<unsigned long long>(offset));
    at = line.begin + line.length + 1;
    offset += file.bank >= 0 ? line.size : 0;
  }
  FUZZ_CHECK(at >= file.text.size(), "text after the last line");
  FUZZ_CHECK(parsed.bytes == offset, "bytes %u", parsed.bytes);
  for (const OperandUse &use : parsed.uses) {
    FUZZ_CHECK(use.line < parsed.lines.size(), "use of line %u", use.line);
    const SourceLine &line = parsed.lines[use.line];
    FUZZ_CHECK(use.column < line.length, "use at column %u", use.column);
    if (!use.name.empty()) {
      const std::string_view text = std::string_view(file.text).substr(line.begin, line.length);
      FUZZ_CHECK(use.name.data() == text.data() + use.column &&
                     use.column + use.name.size() <= text.size(),
                 "name outside its line");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<uint8_t> bytes(2 * 0x2000, 0xEA);
  for (size_t i = 0; i < bytes.size() && size != 0; ++i) {
    bytes[i] = data[i % size];
  }
  PagesInput pages;
  pages.imageName = "game.pce";
  size_t start = 0;
  for (int f = 0; f < 3; ++f) {
    const size_t end = std::min(input.find('\0', start), input.size());
    SourceFile file;
    file.name = f < 2 ? "bank_0" + std::to_string(f) + ".asm" : "equates.asm";
    file.bank = f < 2 ? f : -1;
    file.bytes = f < 2 ? bytes.data() + static_cast<size_t>(f) * 0x2000 : nullptr;
    file.text =
        std::string(input.substr(std::min(start, input.size()), end - std::min(start, end)));
    start = end + 1;
    checkReader(file);
    pages.files.push_back(std::move(file));
  }
  pages.bankPages = {0, UINT32_MAX};
  const std::vector<MapByte> kinds(2 * 0x2000, MapByte::Unknown);
  pages.bytes = kinds;
  g_Messages.clear();
  PagesFigures figures;
  const std::vector<PageFile> made = renderPages(pages, &figures);

  std::map<std::string, std::set<std::string>> ids;
  for (const PageFile &page : made) {
    for (const std::string &id : attributes(page.content, "id")) {
      ids[page.name].insert(id);
    }
  }
  for (const PageFile &page : made) {
    if (page.name.size() < 5 || page.name.substr(page.name.size() - 5) != ".html") {
      continue;
    }
    for (const std::string &href : attributes(page.content, "href")) {
      if (href == "style.css") {
        continue;
      }
      const size_t hash = href.find('#');
      const std::string target = hash == 0 ? page.name : href.substr(0, hash);
      const auto found = ids.find(target);
      FUZZ_CHECK(found != ids.end(), "%s links to %s", page.name.c_str(), href.c_str());
      FUZZ_CHECK(hash == std::string::npos || found->second.count(href.substr(hash + 1)) != 0,
                 "%s links to %s", page.name.c_str(), href.c_str());
    }
  }
  return 0;
}
