// Fuzz target of tarvolex-map's tracer and layout on arbitrary cartridge images.
//
// Input layout:
//   byte 0: bits 0-2 select the image: 0 = the rest of the input as it is, else 8, 16, 40, 64,
//     256, 384 or 1032 KiB filled with byte 1, with the rest of the input from its 11th byte on
//     at the start and its first 10 bytes as the vectors at $FFF6; bit 3: one entry point, at
//     the bank and address of bytes 2-4; bits 4-7 unused.
//   byte 1: the filler; bytes 2-4: the entry's bank and logical address (little endian).
//   the rest: the image data.
// Checks, the promises of the definitions files: the sections cover every own byte exactly
// once, in physical order, each inside one 8 KiB page; a code section decodes, instruction by
// instruction from its start, to exactly its end, with no undefined opcode on the way; every
// byte marked code lies in a code section; labels stand on own bytes (or have physical -1),
// and no two share a name. The texts found (in ASCII and in Shift-JIS) lie in data bytes
// inside one page, end at their end code and do not overlap; relative search hits data only.

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bytemap.h"
#include "instruction.h"
#include "sectionplan.h"
#include "memorymap.h"
#include "rom.h"
#include "support.h"
#include "texts.h"
#include "tracer.h"

namespace {

using namespace tarvolex;
using namespace tarvolex::fuzz;

constexpr size_t kSizes[8] = {0, 8, 16, 40, 64, 256, 384, 1032};
constexpr size_t kMaxRaw = 2u << 20;

InputFile *g_Input = nullptr;

std::vector<uint8_t> makeImage(const uint8_t *data, size_t size) {
  const uint8_t mode = size > 0 ? data[0] : 0;
  const size_t skip = 5;
  const uint8_t *rest = data + std::min(size, skip);
  const size_t restSize = size > skip ? size - skip : 0;
  const size_t kib = kSizes[mode & 7];
  if (kib == 0) {
    return std::vector<uint8_t>(rest, rest + std::min(restSize, kMaxRaw));
  }
  std::vector<uint8_t> image(kib * 1024, size > 1 ? data[1] : 0xFF);
  const size_t vectors = std::min<size_t>(restSize, 10);
  std::memcpy(image.data() + 0x1FF6, rest, vectors);
  if (restSize > 10) {
    std::memcpy(image.data(), rest + 10, std::min(restSize - 10, image.size()));
  }
  return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  g_Input = new InputFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> image = makeImage(data, size);
  g_Input->assign(image.data(), image.size());
  MemoryMap map;
  FUZZ_CHECK(initializeMemoryMap(&map) == 1, "no memory map");
  if (loadROM(g_Input->path(), &map) != 1) {
    destroyMemoryMap(&map);
    return 0;
  }
  ByteMap bytes(&map, cartridgeOwnPages(&map));
  TraceInput input;
  input.map = &map;
  static const char *const names[5] = {"irq_2", "irq_1", "irq_timer", "irq_nmi", "irq_reset"};
  for (int v = 0; v < 5; ++v) {
    const uint32_t at = 0xFFF6 - 0xE000 + 2 * static_cast<uint32_t>(v);
    const uint16_t target = static_cast<uint16_t>(readByte(&map, at) | (readByte(&map, at + 1) << 8));
    input.entries.push_back(EntryPoint{names[v], target, resetRegisters(), v != 4});
  }
  for (uint32_t at = 0x1FF6; at < 0x2000; ++at) {
    bytes.mark(bytes.canonical(at), ByteKind::Data, ByteSource::Vector);
  }
  if (size > 4 && (data[0] & 8) != 0) {
    const uint8_t bank = static_cast<uint8_t>(data[2] & 0x7F);
    const uint16_t logical = static_cast<uint16_t>(data[3] | (data[4] << 8));
    if (bytes.canonical(uint32_t{bank} << 13) == static_cast<int32_t>(uint32_t{bank} << 13)) {
      Registers regs = resetRegisters();
      regs.mpr[logical >> 13] = bank;
      input.entries.push_back(EntryPoint{std::string(), logical, regs});
    }
  }
  const TraceResult trace = traceCode(input, bytes);
  const MapLayout layout = planLayout(bytes, trace, input.externals);

  // Every own byte in one section, in the order of the own pages.
  std::vector<bool> inCode;
  size_t next = 0; // index into the own bytes, page after page
  const std::vector<int> &pages = bytes.ownPages();
  std::vector<int64_t> ownIndex(0x80, -1);
  for (size_t i = 0; i < pages.size(); ++i) {
    ownIndex[static_cast<size_t>(pages[i])] = static_cast<int64_t>(i);
  }
  inCode.assign(pages.size() * 0x2000, false);
  for (const Section &s : layout.sections) {
    FUZZ_CHECK(s.bank < 0x80 && ownIndex[s.bank] >= 0, "section %s in bank %x", s.name.c_str(), s.bank);
    const size_t start = static_cast<size_t>(ownIndex[s.bank]) * 0x2000 + (s.org & 0x1FFF);
    FUZZ_CHECK(start == next, "section %s starts at %zx, not %zx", s.name.c_str(), start, next);
    FUZZ_CHECK(s.size > 0 && (s.org & 0x1FFF) + s.size <= 0x2000, "section %s size %llx", s.name.c_str(),
               static_cast<unsigned long long>(s.size));
    next = start + static_cast<size_t>(s.size);
    if (s.type != code) {
      continue;
    }
    const uint32_t physical = (uint32_t{s.bank} << 13) | (s.org & 0x1FFFu);
    uint32_t at = 0;
    while (at < s.size) {
      const Instruction ins =
          decodeInstruction(&map, physical + at, static_cast<uint16_t>(s.org + at));
      FUZZ_CHECK(ins.row->type != kModeUndefined, "undefined opcode in code section %s at +%x",
                 s.name.c_str(), at);
      at += ins.row->size;
    }
    FUZZ_CHECK(at == s.size, "code section %s cuts an instruction", s.name.c_str());
    for (uint32_t i = 0; i < s.size; ++i) {
      inCode[start + i] = true;
    }
  }
  FUZZ_CHECK(next == pages.size() * 0x2000, "the sections end at %zx of %zx", next,
             pages.size() * 0x2000);
  for (size_t i = 0; i < pages.size(); ++i) {
    for (uint32_t off = 0; off < 0x2000; ++off) {
      const int32_t own = (pages[i] << 13) | static_cast<int32_t>(off);
      const ByteKind k = bytes.kind(own);
      if (k == ByteKind::CodeStart || k == ByteKind::Operand) {
        FUZZ_CHECK(inCode[i * 0x2000 + off], "code byte %x outside the code sections", own);
      }
    }
  }
  std::set<std::string> names_;
  for (const LabelEntry &l : layout.labels) {
    FUZZ_CHECK(names_.insert(l.name).second, "label %s twice", l.name.c_str());
    FUZZ_CHECK(l.physical == -1 || bytes.canonical(static_cast<uint32_t>(l.physical)) == l.physical,
               "label %s at %x", l.name.c_str(), l.physical);
  }
  for (const TextEncodingKind kind : {TextEncodingKind::Ascii, TextEncodingKind::ShiftJis}) {
    const TextEncoding encoding{kind, nullptr};
    std::vector<ByteRange> tables;
    std::vector<TextReference> refs = codeReferences(bytes, {});
    const std::vector<TextReference> fromTables = pointerTableReferences(bytes, encoding, &tables);
    refs.insert(refs.end(), fromTables.begin(), fromTables.end());
    int32_t end = -1;
    for (const FoundText &t : findTexts(bytes, encoding, refs, tables)) {
      FUZZ_CHECK(t.physical >= end, "text at %x overlaps the one before", t.physical);
      FUZZ_CHECK(t.length > 0 && t.endLength > 0, "text at %x", t.physical);
      const int32_t last = t.physical + static_cast<int32_t>(t.length + t.endLength) - 1;
      FUZZ_CHECK(last >> 13 == t.physical >> 13, "text at %x leaves its page", t.physical);
      for (int32_t at = t.physical; at <= last; ++at) {
        const ByteKind k = bytes.kind(at);
        FUZZ_CHECK(k != ByteKind::CodeStart && k != ByteKind::Operand, "text at %x over code",
                   t.physical);
      }
      FUZZ_CHECK(readByte(&map, static_cast<uint64_t>(last)) == 0, "text at %x ends at %02x",
                 t.physical, readByte(&map, static_cast<uint64_t>(last)));
      end = last + 1;
    }
  }
  for (const RelativeHit &h : relativeSearch(bytes, "GAME OVER")) {
    FUZZ_CHECK(bytes.kind(h.physical) != ByteKind::CodeStart, "hit at %x in code", h.physical);
  }
  destroyMemoryMap(&map);
  return 0;
}
