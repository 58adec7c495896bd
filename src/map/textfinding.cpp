/*
 * Finds texts in the mapped image and writes them to strings.txt, with an optional search for a
 * given phrase. load() settles the encoding, observe() hooks into the tracer to collect the window
 * banks in force at instructions that may point at data, and write() turns these, the proven
 * references and pointer tables into references for the text search. They have to run in that
 * order around the trace: the banks gathered in states_ are what gives a 16-bit address in code
 * its physical place.
 */
#include "textfinding.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "failure.h"
#include "memorymap.h"
#include "opcodes.h"
#include "writers.h"

namespace tarvolex {

// A table file takes precedence over the Shift-JIS option. False means that the table could not be
// read and that the error has been reported.
bool MapTexts::load() {
  encoding_.kind = options_.shiftJis ? TextEncodingKind::ShiftJis : TextEncodingKind::Ascii;
  if (!options_.table.empty()) {
    const std::string error = readTableFile(options_.table, table_);
    if (!error.empty()) {
      fail("%s", error.c_str());
      return false;
    }
    encoding_.kind = TextEncodingKind::Table;
    // encoding_ points at the member table_ and does not own a copy, so this object must not be
    // copied or moved while the encoding is in use.
    encoding_.table = &table_;
  }
  return true;
}

void MapTexts::observe(TraceInput &input) {
  // The map pointer is taken now, so input.map has to be set before this call. The callback also
  // keeps `this`, so the object has to outlive the trace.
  const MemoryMap *map = input.map;
  // After what observes the instructions already.
  input.onInstruction = [this, map, before = input.onInstruction](
                            int32_t physical, uint16_t logical, const Registers &registers) {
    if (before) {
      before(physical, logical, registers);
    }
    // Code without a physical address has no byte to read and no key for states_.
    if (physical < 0) {
      return;
    }
    const auto opcode = static_cast<uint8_t>(readByte(map, static_cast<uint64_t>(physical)));
    const uint8_t mode = pce_opcode[opcode].type;
    const bool points = mode == 14 || mode == 16 || mode == 17 || mode == kModeBlockTransfer ||
                        mode == kModeImmediateAbsolute || mode == kModeImmediateAbsoluteX ||
                        opcode == 0xA9 || opcode == 0xA2 || opcode == 0xA0;
    // Other instructions are passed over, which keeps states_ to places where a mapping can help
    // to resolve an address.
    if (!points) {
      return;
    }
    // Code can be reached under several mappings. Each distinct set of eight MPRs is kept once, so
    // a loop traced repeatedly under one mapping adds a single entry.
    std::vector<std::array<int16_t, 8>> &known = states_[physical];
    if (std::find(known.begin(), known.end(), registers.mpr) == known.end()) {
      known.push_back(registers.mpr);
    }
  };
}

bool MapTexts::write(const ByteMap &bytes, const MapLayout &layout,
                     const std::map<uint32_t, std::vector<uint32_t>> &proven,
                     const std::filesystem::path &dir, const std::string &image,
                     const std::function<void(const std::string &)> &say) {
  std::vector<WindowBanks> windows;
  for (const auto &[physical, known] : states_) {
    for (const std::array<int16_t, 8> &mpr : known) {
      windows.push_back(WindowBanks{physical, mpr});
    }
  }
  // These are guesses from the code's operands; they are held apart until the proven targets are
  // known.
  std::vector<TextReference> guessed = codeReferences(bytes, windows);
  // The proven references: an image position is its bank's own page; who points is named by
  // its instruction, or as data. Where they name a target, the texts' own rules add nothing.
  std::vector<TextReference> references;
  std::map<int, uint16_t> listed;
  for (const BankFigures &bank : layout.banks) {
    listed[bank.page] = bank.org;
  }
  const std::vector<int> &pages = bytes.ownPages();
  // Turns an image position into a physical address through the page of its 8 KiB bank. With
  // pages[2] = 5, position 0x4123 is in bank 2 at offset 0x123 and gives 0xa123. Positions beyond
  // the pages give -1, and the loop below skips them.
  const auto physicalOf = [&pages](uint32_t pos) {
    return (pos >> 13) < pages.size()
               ? (pages[pos >> 13] << 13) | static_cast<int32_t>(pos & 0x1FFF)
               : -1;
  };
  for (const auto &[target, from] : proven) {
    const int32_t own = physicalOf(target);
    for (const uint32_t pos : from) {
      int32_t at = physicalOf(pos);
      if (own < 0 || at < 0) {
        continue;
      }
      // A reference may be recorded at an operand byte, so this steps back to the start of the
      // instruction. It stops at the bank's first byte, because the physical bank before it need
      // not be its neighbour in the image.
      while ((at & 0x1FFF) != 0 && bytes.kind(at) == ByteKind::Operand) {
        --at;
      }
      const bool code = bytes.kind(at) == ByteKind::CodeStart;
      char by[32];
      std::snprintf(by, sizeof by, "%s %02x:%04x", code ? "code" : "data",
                    static_cast<unsigned>(at >> 13),
                    static_cast<unsigned>(listed[at >> 13] | (at & 0x1FFF)));
      references.push_back(TextReference{own, by});
    }
  }
  const TextRuns runs(bytes, encoding_);
  std::vector<ByteRange> tableBytes;
  // Also fills tableBytes with the bytes taken up by the tables, which findTexts() receives below.
  std::vector<TextReference> tables = pointerTableReferences(runs, &tableBytes);
  guessed.insert(guessed.end(), tables.begin(), tables.end());
  std::set<int32_t> provenTargets;
  for (const TextReference &r : references) {
    provenTargets.insert(r.target);
  }
  // One proven reference to a target drops all guesses for it, including those from other places.
  // Guessed entries are moved out, so the list is spent after this loop.
  for (TextReference &r : guessed) {
    if (provenTargets.count(r.target) == 0) {
      references.push_back(std::move(r));
    }
  }
  const std::vector<FoundText> texts = findTexts(runs, references, tableBytes);

  std::map<int, uint16_t> org;
  for (const BankFigures &bank : layout.banks) {
    org[bank.page] = bank.org;
  }
  // One address per text, in the order of `texts`: the bank's listed origin joined with the offset
  // in the bank.
  std::vector<uint16_t> logical;
  for (const FoundText &t : texts) {
    logical.push_back(static_cast<uint16_t>(org[t.physical >> 13] | (t.physical & 0x1FFF)));
  }
  std::string encodingLine = encodingName(encoding_.kind);
  if (encoding_.kind == TextEncodingKind::Table) {
    encodingLine += ' '; // in steps: g++ 12 warns wrongly about " " + string
    encodingLine += std::filesystem::path(options_.table).filename().string();
  }
  size_t referenced = 0;
  for (const FoundText &t : texts) {
    referenced += t.references.empty() ? 0 : 1;
  }
  // Set before the files are written, so it is filled in even when write() returns false.
  summaryLine_ = (dir / "strings.txt").string() + ": " + std::to_string(texts.size()) +
                 (texts.size() == 1 ? " text (" : " texts (") + encodingName(encoding_.kind) +
                 "), " + std::to_string(referenced) + " referenced";
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("strings.txt", stringsText(texts, image, encodingLine, logical));

  if (!options_.findText.empty()) {
    const std::vector<RelativeHit> hits = relativeSearch(bytes, options_.findText);
    char line[128];
    std::snprintf(line, sizeof line, "find-text \"%s\": %zu hit%s", options_.findText.c_str(),
                  hits.size(), hits.size() == 1 ? "" : "s");
    searchLines_.push_back(line);
    std::map<int, size_t> offsets;
    for (const RelativeHit &h : hits) {
      const auto at = static_cast<unsigned>(org[h.physical >> 13] | (h.physical & 0x1FFF));
      // A negative offset brings its own minus sign, so just the others get a plus: "ASCII +5",
      // "ASCII -3".
      std::snprintf(line, sizeof line, "  %02x:%04x (physical %06x): ASCII %s%d",
                    static_cast<unsigned>(h.physical >> 13), at, static_cast<unsigned>(h.physical),
                    h.offset < 0 ? "" : "+", h.offset);
      searchLines_.push_back(line);
      ++offsets[h.offset];
    }
    if (!hits.empty()) {
      // The offset most hits share; of several, the one of the first hit.
      int best = hits.front().offset;
      // The strict comparison lets the first hit's offset win a tie. With hits at +5, -3 and -3
      // the counts are 1 and 2, so -3 is used for the starter table.
      for (const auto &[offset, count] : offsets) {
        if (count > offsets[best]) {
          best = offset;
        }
      }
      files.emplace_back("find-text.tbl", starterTable(options_.findText, best));
      std::snprintf(line, sizeof line, "starter table for ASCII %s%d: %s", best < 0 ? "" : "+",
                    best, (dir / "find-text.tbl").c_str());
      searchLines_.push_back(line);
    }
  }

  // Both files go out in one call, and its result is the result of write(). find-text.tbl is among
  // them only when the search had a hit.
  return replaceMapFiles(dir, files, say);
}

} // namespace tarvolex
