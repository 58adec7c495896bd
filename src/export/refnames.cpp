#include "refnames.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unordered_map>

#include "instruction.h"
#include "message.h"
#include "opcodes.h"
#include "parallel.h"

namespace tarvolex {

namespace {

constexpr uint32_t kBankBytes = 0x2000;
constexpr int kROMPages = 0x80; // the physical pages a ROM image is seen through

// The operand of an instruction a reference byte lies in: which number of the line (counting
// the `$` numbers from the left) it is, and what it holds. -1 when no reference fits there.
enum class Slot : uint8_t { Immediate, ZeroPage, Absolute };

int operandSlot(uint8_t mode, uint32_t offset, Slot *slot) {
  switch (mode) {
  case kModeImmediate:
    *slot = Slot::Immediate;
    return offset == 1 ? 0 : -1;
  case kModeImmediateZeroPage:
  case kModeImmediateZeroPageX:
    *slot = offset == 1 ? Slot::Immediate : Slot::ZeroPage;
    return offset == 1 ? 0 : offset == 2 ? 1 : -1;
  case kModeImmediateAbsolute:
  case kModeImmediateAbsoluteX:
    *slot = offset == 1 ? Slot::Immediate : Slot::Absolute;
    return offset == 1 ? 0 : offset == 2 ? 1 : -1;
  case 7:
  case 8:
  case 9:
  case 10:
  case 11:
  case 12:
  case kModeBitBranch:
    *slot = Slot::ZeroPage;
    return offset == 1 ? 0 : -1;
  case 14:
  case 15:
  case 16:
  case 17:
  case 21:
    *slot = Slot::Absolute;
    return offset == 1 ? 0 : -1;
  case kModeBlockTransfer:
    *slot = Slot::Absolute;
    return offset == 1 ? 0 : offset == 3 ? 1 : -1;
  default:
    return -1;
  }
}

bool fitsSlot(ReferenceKind kind, Slot slot) {
  switch (kind) {
  case ReferenceKind::Abs:
    return slot == Slot::Absolute;
  case ReferenceKind::Zp:
    return slot == Slot::ZeroPage;
  case ReferenceKind::ImmLo:
  case ReferenceKind::ImmHi:
  case ReferenceKind::ImmBank:
    return slot == Slot::Immediate;
  default:
    return false;
  }
}

// Stores and read-modify-writes write their operand: where a read and a write register share
// an address, these take the write register's name.
bool writesOperand(uint8_t opcode) {
  switch (opcode) {
  case 0x8D:
  case 0x9D:
  case 0x99:
  case 0x8E:
  case 0x8C:
  case 0x9C:
  case 0x9E:
  case 0x0E:
  case 0x1E:
  case 0x2E:
  case 0x3E:
  case 0x4E:
  case 0x5E:
  case 0x6E:
  case 0x7E:
  case 0xCE:
  case 0xDE:
  case 0xEE:
  case 0xFE:
  case 0x0C:
  case 0x1C:
    return true;
  default:
    return false;
  }
}

std::string hex4(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) {
    text[static_cast<size_t>(i)] = kDigits[value & 15];
  }
  return text;
}

// The groups of equates.asm's hardware names, in the order written.
enum Group : int {
  kVdc,
  kVce,
  kPsg,
  kTimer,
  kPort,
  kIrq,
  kCd,
  kOtherHardware,
  kZeroPage,
  kRam,
  kGroups
};
constexpr const char *kGroupComments[kGroups] = {
    "; Video display controller (HuC6270): $0000-$0003, seen again every 4 bytes up to $03ff",
    "; Colour encoder (HuC6260): $0400-$0407, seen again every 8 bytes up to $07ff",
    "; Sound generator: $0800-$0809, seen again every 16 bytes up to $0bff",
    "; Timer: $0c00-$0c01, seen again every 2 bytes up to $0fff",
    "; Joypad port: $1000, seen again up to $13ff",
    "; Interrupt controller: $1402-$1403, seen again every 4 bytes up to $17ff",
    "; CD and ADPCM interface: $1800-$18ff",
    "; Other addresses of the hardware page",
    "; Zero-page variables the code reads or writes",
    "; RAM the code reads or writes",
};

// A hardware register's name at the hardware page's `offset`; the mirror the names are kept
// for gets the plain name, any other the address after it.
struct HardwareName {
  Group group;
  std::string name;
};

HardwareName hardwareName(uint16_t logical, bool write) {
  const uint32_t offset = logical & 0x1FFF;
  const auto named = [&](Group g, const char *name, uint32_t canonical, uint32_t extra) {
    std::string text = name;
    if ((offset - extra) != canonical || (logical & 0xE000) != 0) {
      text.push_back('_');
      text.append(hex4(logical));
    }
    return HardwareName{g, text};
  };
  if (offset < 0x0400) {
    static constexpr const char *kRead[4] = {"VDC_SR", "VDC_SR_HI", "VDC_DL", "VDC_DH"};
    static constexpr const char *kWrite[4] = {"VDC_AR", "VDC_AR_HI", "VDC_DL", "VDC_DH"};
    const uint32_t r = offset & 3;
    return named(kVdc, write ? kWrite[r] : kRead[r], 0x0200 + r, 0);
  }
  if (offset < 0x0800) {
    static constexpr const char *kNames[8] = {"VCE_CR",  "VCE_CR_HI",  "VCE_CTA",  "VCE_CTA_HI",
                                              "VCE_CTW", "VCE_CTW_HI", "VCE_0406", "VCE_0407"};
    const uint32_t r = offset & 7;
    std::string name = kNames[r];
    if (!write && (r == 4 || r == 5)) {
      name = r == 4 ? "VCE_CTR" : "VCE_CTR_HI";
    }
    return named(kVce, name.c_str(), 0x0400 + r, 0);
  }
  if (offset < 0x0C00) {
    static constexpr const char *kNames[16] = {
        "PSG_AR",       "PSG_VOL",   "PSG_FREQ_LO",  "PSG_FREQ_HI",  "PSG_CTRL", "PSG_PAN",
        "PSG_WAVEFORM", "PSG_NOISE", "PSG_LFO_FREQ", "PSG_LFO_CTRL", "PSG_080A", "PSG_080B",
        "PSG_080C",     "PSG_080D",  "PSG_080E",     "PSG_080F"};
    const uint32_t r = offset & 15;
    return named(kPsg, kNames[r], 0x0800 + r, 0);
  }
  if (offset < 0x1000) {
    const uint32_t r = offset & 1;
    return named(kTimer, r == 0 ? "TIMER_DR" : "TIMER_CR", 0x0C00 + r, 0);
  }
  if (offset < 0x1400) {
    return named(kPort, "IO_PORT", 0x1000, 0);
  }
  if (offset < 0x1800) {
    const uint32_t r = offset & 3;
    static constexpr const char *kNames[4] = {"IRQ_1400", "IRQ_1401", "IRQ_MSK", "IRQ_REQ"};
    const char *name = r == 3 && write ? "IRQ_ACK" : kNames[r];
    return named(kIrq, name, 0x1400 + r, 0);
  }
  if (offset < 0x1810) {
    static constexpr const char *kRead[16] = {
        "IFU_SCSI_FLG",  "IFU_SCSI_DAT",  "IFU_IRQ_MSK",   "IFU_IRQ_FLG",
        "IFU_HW_RESET",  "IFU_AUDIO_LSB", "IFU_AUDIO_MSB", "IFU_SUBCODE",
        "IFU_SCSI_AUTO", "IFU_ADPCM_MSB", "IFU_ADPCM_DAT", "IFU_ADPCM_DMA",
        "IFU_ADPCM_FLG", "IFU_ADPCM_CTL", "IFU_ADPCM_SPD", "IFU_180F"};
    const uint32_t r = offset & 15;
    const char *name = kRead[r];
    if (write && r == 0) {
      name = "IFU_SCSI_CTL";
    } else if (write && r == 8) {
      name = "IFU_ADPCM_LSB";
    }
    return named(kCd, name, 0x1800 + r, 0);
  }
  if (offset < 0x1900) {
    return HardwareName{kCd, std::string("IFU_") + hex4(logical)};
  }
  return HardwareName{kOtherHardware, std::string("IO_") + hex4(logical)};
}

// The label at the image position `pos`, or kNoLabelIndex.
uint32_t labelAtPosition(const LabelRepository &labels, const LabelIndex &index,
                         const ExportLayout &layout, uint32_t pos) {
  const uint32_t ref = labelIndexByPhysical(&labels, layout.physicalOf(pos));
  return ref == kNoLabel ? kNoLabelIndex : index.indexOf(ref);
}

__attribute__((format(printf, 3, 4))) void lineError(const ReferenceInput &input, int line,
                                                     const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  TARVOLEX_ERROR("%s:%d: %s", input.path.c_str(), line, text);
}

} // namespace

bool readReferenceFile(const std::string &path, const MemoryMap &map, uint32_t banks,
                       ReferenceInput *input) {
  input->path = path;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    TARVOLEX_ERROR("Unable to read %s : %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // A regular file is mapped and read where it lies; anything else is read into memory.
  std::string text;
  std::string_view all;
  struct stat info {};
  void *mapped = MAP_FAILED;
  size_t mappedSize = 0;
  if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    mappedSize = static_cast<size_t>(info.st_size);
    mapped = mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE, fileno(file.get()), 0);
  }
  struct Unmap {
    void *at;
    size_t size;
    ~Unmap() {
      if (at != MAP_FAILED) {
        munmap(at, size);
      }
    }
  } unmap{mapped, mappedSize};
  if (mapped != MAP_FAILED) {
    all = std::string_view(static_cast<const char *>(mapped), mappedSize);
  } else {
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
      text.append(chunk, n);
    }
    if (std::ferror(file.get()) != 0) {
      TARVOLEX_ERROR("Unable to read %s : %s", path.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
      return false;
    }
    all = text;
  }
  // In pieces side by side, each ending at a line's end; the first bad line of the first piece
  // that has one is the file's first.
  constexpr unsigned kPieces = 8;
  std::vector<size_t> cut{0};
  for (unsigned piece = 1; piece < kPieces; ++piece) {
    size_t at = std::max(cut.back(), all.size() * piece / kPieces);
    const size_t end = all.find('\n', at);
    cut.push_back(end == std::string_view::npos ? all.size() : end + 1);
  }
  cut.push_back(all.size());
  std::vector<int> firstLine(kPieces + 1, 1);
  for (unsigned piece = 0; piece < kPieces; ++piece) {
    const std::string_view part = all.substr(cut[piece], cut[piece + 1] - cut[piece]);
    firstLine[piece + 1] =
        firstLine[piece] + static_cast<int>(std::count(part.begin(), part.end(), '\n'));
  }
  struct Piece {
    std::vector<Reference> refs;
    std::vector<int> lines;
    bool ok = true;
    int line = 0;
    std::string error;
  };
  std::vector<Piece> pieces(kPieces);
  runInParallel(kPieces, [&](unsigned piece) {
    Piece &p = pieces[piece];
    p.ok = parseReferences(all.substr(cut[piece], cut[piece + 1] - cut[piece]), banks, &p.refs,
                           &p.lines, &p.line, &p.error, firstLine[piece]);
  });
  for (const Piece &p : pieces) {
    if (!p.ok) {
      TARVOLEX_ERROR("%s:%d: %s", path.c_str(), p.line, p.error.c_str());
      return false;
    }
  }
  size_t total = 0;
  for (const Piece &p : pieces) {
    total += p.refs.size();
  }
  input->refs.reserve(total);
  input->lines.reserve(total);
  bool sorted = true;
  for (const Piece &p : pieces) {
    if (!p.refs.empty() && !input->refs.empty() && input->refs.back().at >= p.refs.front().at) {
      sorted = false;
    }
    input->refs.insert(input->refs.end(), p.refs.begin(), p.refs.end());
    input->lines.insert(input->lines.end(), p.lines.begin(), p.lines.end());
  }
  if (!sorted) {
    std::vector<size_t> order(input->refs.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t l, size_t r) { return input->refs[l].at < input->refs[r].at; });
    std::vector<Reference> refs(order.size());
    std::vector<int> lines(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      refs[i] = input->refs[order[i]];
      lines[i] = input->lines[order[i]];
    }
    input->refs.swap(refs);
    input->lines.swap(lines);
  }
  int line = 0;
  std::string error;
  if (!findSharedBytes(input->refs, input->lines, &line, &error)) {
    TARVOLEX_ERROR("%s:%d: %s", path.c_str(), line, error.c_str());
    return false;
  }
  // The first page that shows each bank of the image.
  std::vector<int> pageOf(banks, -1);
  for (int p = 0; p < kROMPages; ++p) {
    const uint32_t bank = map.page[p].offset / kBankBytes;
    if (map.page[p].block == MEMORY_ROM && bank < banks && pageOf[bank] < 0) {
      pageOf[bank] = p;
    }
  }
  // Each line against the image's bytes, in pieces side by side; the first that does not fit
  // in position order is reported.
  const size_t count = input->refs.size();
  std::vector<size_t> firstBad(kPieces, count);
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      const Reference &r = input->refs[i];
      const int page = pageOf[r.at >> 13];
      uint8_t window[2] = {};
      if (page >= 0) {
        const uint8_t *bytes = map.page[page].base + (r.at & 0x1FFF);
        window[0] = bytes[0];
        window[1] = (r.at & 0x1FFF) < 0x1FFF ? bytes[1] : 0;
      }
      Reference local = r;
      local.at = 0;
      if (page < 0 || !referenceFitsBytes(local, window, 2)) {
        firstBad[piece] = i;
        return;
      }
    }
  });
  for (const size_t i : firstBad) {
    if (i == count) {
      continue;
    }
    const Reference &r = input->refs[i];
    const int page = pageOf[r.at >> 13];
    if (page < 0) {
      lineError(*input, input->lines[i], "bank %02x is not in the image", r.at >> 13);
    } else {
      lineError(*input, input->lines[i],
                "the image holds $%02x there, which is not what %s %02x:%04x says",
                map.page[page].base[r.at & 0x1FFF], referenceKindName(r.kind), r.bank, r.logical);
    }
    return false;
  }
  return true;
}

bool placeReferences(const MemoryMap &map, const std::vector<Section> &sections,
                     const ExportLayout &layout, const ReferenceInput &input,
                     LabelRepository *labels, ReferencePlan *plan) {
  plan->base.assign(input.refs.size(), kNoBase);
  plan->offset.assign(input.refs.size(), 0);
  const uint32_t banks = layout.banks;
  const auto instructionStart = [&](uint32_t pos) {
    uint32_t q = pos;
    while (q > 0 && (pos - q) < 7 && layout.kind[q] == ByteKind::Operand) {
      --q;
    }
    return q;
  };
  // The targets, one bit per image byte, marked in pieces side by side.
  constexpr unsigned kPieces = 8;
  const size_t count = input.refs.size();
  std::vector<uint64_t> targets(layout.kind.size() / 64 + 1, 0);
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      const Reference &r = input.refs[i];
      if (imageBank(r.bank, banks)) {
        const uint32_t t = targetPosition(r);
        std::atomic_ref<uint64_t>(targets[t >> 6])
            .fetch_or(uint64_t{1} << (t & 63), std::memory_order_relaxed);
      }
    }
  });
  const auto target = [&](uint32_t pos) { return (targets[pos >> 6] >> (pos & 63) & 1) != 0; };
  // One reference: false when it does not fit where it lies (reported when `report`).
  const auto place = [&](size_t i, bool report) {
    const Reference &r = input.refs[i];
    const int line = input.lines[i];
    const uint32_t pos = r.at;
    const uint32_t owner = layout.ownerOf(pos);
    if (owner != kNoSection && sections[owner].type == bin_data) {
      if (report) {
        lineError(input, line, "the byte lies in the bin_data section %s, written with .incbin",
                  sections[owner].name.c_str());
      }
      return false;
    }
    if (layout.kind[pos] == ByteKind::Instruction) {
      if (report) {
        lineError(input, line, "the byte is an instruction's opcode, no operand");
      }
      return false;
    }
    if (layout.kind[pos] == ByteKind::Operand) {
      const uint32_t q = instructionStart(pos);
      const uint8_t opcode =
          static_cast<uint8_t>(readByte(&map, static_cast<uint64_t>(layout.physicalOf(q))));
      Slot slot{};
      const uint8_t mode = pce_opcode[opcode].type;
      const int token = operandSlot(mode, pos - q, &slot);
      const bool word = r.kind == ReferenceKind::Abs || r.kind == ReferenceKind::Dw;
      if (token < 0 || !fitsSlot(r.kind, slot) || opcode == kOpcodeTAM || opcode == kOpcodeTMA ||
          (word && pos + 1 - q >= pce_opcode[opcode].size)) {
        if (report) {
          lineError(input, line, "the byte is no operand that %s can be written in",
                    referenceKindName(r.kind));
        }
        return false;
      }
    }
    const bool word = r.kind == ReferenceKind::Abs || r.kind == ReferenceKind::Dw;
    if (layout.kind[pos] == ByteKind::Data && word &&
        ((pos & 0x1FFF) == 0x1FFF || layout.kind[pos + 1] != ByteKind::Data ||
         (layout.ownerOf(pos + 1) != kNoSection &&
          sections[layout.ownerOf(pos + 1)].type == bin_data))) {
      if (report) {
        lineError(input, line, "a word needs two bytes of data, and the byte after it is none");
      }
      return false;
    }
    if (!imageBank(r.bank, banks)) {
      return true; // the RAM or the hardware: named later
    }
    uint32_t t = targetPosition(r);
    if (r.kind == ReferenceKind::ImmBank || r.kind == ReferenceKind::DbBank) {
      t = uint32_t{r.bank} << 13; // any name of the bank will do: its first line's
    }
    if (layout.kind[t] == ByteKind::Operand) {
      const uint32_t q = instructionStart(t);
      plan->base[i] = q;
      plan->offset[i] = static_cast<int32_t>(t - q);
      return true;
    }
    plan->base[i] = t;
    if (r.kind == ReferenceKind::ImmBank || r.kind == ReferenceKind::DbBank) {
      return true;
    }
    // The byte after another target of the same data (the high bytes of a table's words):
    // that one's name + 1. Farther is a place of its own, which moves by itself.
    for (uint32_t d = 1; d <= 1 && (t & 0x1FFF) >= d && layout.kind[t] == ByteKind::Data; ++d) {
      const uint32_t p = t - d;
      if (layout.kind[p] != ByteKind::Data || layout.ownerOf(p) != layout.ownerOf(t) ||
          layout.logical[p] + d != layout.logical[t]) {
        break;
      }
      if (target(p)) {
        plan->base[i] = p;
        plan->offset[i] = static_cast<int32_t>(d);
        break;
      }
    }
    return true;
  };
  // In pieces side by side; the first that does not fit, in position order, is reported.
  std::vector<size_t> firstBad(kPieces, count);
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      if (!place(i, false)) {
        firstBad[piece] = i;
        return;
      }
    }
  });
  for (const size_t i : firstBad) {
    if (i != count) {
      place(i, true);
      return false;
    }
  }
  // Every base without a label gets one, in position order: marked, then found in one pass
  // over the marks, which costs less than sorting the bases.
  std::vector<uint64_t> isBase(layout.kind.size() / 64 + 1, 0);
  for (const uint32_t b : plan->base) {
    if (b != kNoBase) {
      isBase[b >> 6] |= uint64_t{1} << (b & 63);
    }
  }
  uint64_t bases = 0;
  for (const uint64_t bits : isBase) {
    bases += static_cast<uint64_t>(std::popcount(bits));
  }
  reserveLabels(labels, bases); // at once, rather than the tables moving as they grow
  char name[40];
  for (size_t w = 0; w < isBase.size(); ++w) {
    for (uint64_t bits = isBase[w]; bits != 0; bits &= bits - 1) {
      const auto b = static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
      const int32_t physical = layout.physicalOf(b);
      if (hasPhysicalLabel(labels, physical)) {
        continue;
      }
      // data_BB_AAAA or code_BB_AAAA, written out by hand: there may be a label per operand.
      static constexpr char kDigits[] = "0123456789abcdef";
      std::memcpy(name, layout.kind[b] == ByteKind::Instruction ? "code_" : "data_", 5);
      const uint32_t bank = b >> 13, logical = layout.logical[b];
      const char text[8] = {kDigits[(bank >> 4) & 15],
                            kDigits[bank & 15],
                            '_',
                            kDigits[logical >> 12],
                            kDigits[(logical >> 8) & 15],
                            kDigits[(logical >> 4) & 15],
                            kDigits[logical & 15],
                            '\0'};
      std::memcpy(name + 5, text, sizeof text);
      if (addLabel(labels, name, 12, layout.logical[b], physical) == 0) {
        TARVOLEX_ERROR("Failed to add label %s : %s", name, std::strerror(ENOMEM));
        return false;
      }
    }
  }
  return true;
}

void resolveReferenceLabels(const LabelRepository &labels, const LabelIndex &index,
                            const ExportLayout &layout, const ReferenceInput &input,
                            ReferencePlan *plan) {
  plan->label.assign(input.refs.size(), kNoLabelIndex);
  plan->used.clear();
  // Side by side: the lookups only read the labels. The labels used are marked, to be read
  // off the marks in order, each once.
  std::vector<uint8_t> used(labels.count, 0);
  constexpr unsigned kPieces = 8;
  const size_t count = input.refs.size();
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      const Reference &r = input.refs[i];
      uint32_t label = kNoLabelIndex;
      if (plan->base[i] != kNoBase) {
        label = labelAtPosition(labels, index, layout, plan->base[i]);
      } else {
        // The RAM or the hardware: a name the user gave it, by its own address or its logical.
        uint32_t ref = labelIndexByPhysical(
            &labels, static_cast<int32_t>((uint32_t{r.bank} << 13) | (r.logical & 0x1FFF)));
        if (ref == kNoLabel) {
          ref = labelIndexByLogical(&labels, r.logical);
          if (ref != kNoLabel &&
              labels.entries[index.indexOf(ref)].physical != kNoPhysicalAddress) {
            ref = kNoLabel;
          }
        }
        label = ref == kNoLabel ? kNoLabelIndex : index.indexOf(ref);
      }
      plan->label[i] = label;
      if (label != kNoLabelIndex) {
        std::atomic_ref<uint8_t>(used[label]).store(1, std::memory_order_relaxed);
      }
    }
  });
  for (size_t label = 0; label < used.size(); ++label) {
    if (used[label] != 0) {
      plan->used.push_back(static_cast<uint32_t>(label));
    }
  }
}

void prepareReferenceNames(const MemoryMap &map, const ReferenceInput &input,
                           const ReferencePlan &plan, const ExportLayout &layout,
                           ReferenceNames *names, ReferenceKeys *work) {
  // Zeros as they come, each written below by one piece; a table of zeros would cost a pass.
  LargeVector<NamedReference>(input.refs.size()).swap(names->refs);
  // Side by side: each reference's label, or the key of its hardware or RAM name (the
  // address, whether it is written, whether it is the hardware's).
  std::vector<uint32_t> &keys = work->keys;
  keys.assign(input.refs.size(), ReferenceKeys::kNoKey);
  constexpr unsigned kPieces = 8;
  const size_t count = input.refs.size();
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      const Reference &r = input.refs[i];
      NamedReference &n = names->refs[i];
      n.at = r.at;
      n.kind = r.kind;
      n.logical = r.logical;
      n.label = plan.label[i];
      if (n.label != kNoLabelIndex) {
        n.offset = plan.offset[i];
        continue;
      }
      uint32_t key = r.logical;
      if (r.bank == kHardwareBank) {
        bool write = false;
        if (layout.kind[r.at] == ByteKind::Operand) {
          uint32_t q = r.at;
          while (q > 0 && layout.kind[q] == ByteKind::Operand) {
            --q;
          }
          const uint8_t opcode =
              static_cast<uint8_t>(readByte(&map, static_cast<uint64_t>(layout.physicalOf(q))));
          write =
              pce_opcode[opcode].type == kModeBlockTransfer ? r.at - q == 3 : writesOperand(opcode);
        }
        key |= (write ? 0x10000u : 0) | 0x20000u;
      }
      keys[i] = key;
    }
  });
  // The names of the hardware and the RAM by key, in the order first met: each made once,
  // numbered as met (1 + its number by key; zeros as they come).
  LargeVector<uint32_t>(0x40000).swap(work->number);
  work->met.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t key = keys[i];
    if (key != ReferenceKeys::kNoKey && work->number[key] == 0) {
      work->met.push_back(key);
      work->number[key] = static_cast<uint32_t>(work->met.size());
    }
  }
  // Their texts side by side.
  const std::vector<uint32_t> &met = work->met;
  work->names.assign(met.size(), std::string());
  work->groups.assign(met.size(), 0);
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t m = met.size() * piece / kPieces; m < met.size() * (piece + 1) / kPieces; ++m) {
      const uint32_t key = met[m];
      const auto logical = static_cast<uint16_t>(key & 0xFFFF);
      if ((key & 0x20000u) != 0) {
        HardwareName h = hardwareName(logical, (key & 0x10000u) != 0);
        work->groups[m] = static_cast<uint8_t>(h.group);
        work->names[m] = std::move(h.name);
      } else {
        const bool zp = (logical & 0xFF00) == 0x2000;
        work->groups[m] = static_cast<uint8_t>(zp ? kZeroPage : kRam);
        work->names[m] = zp ? "zp_" : "ram_";
        work->names[m] += zp ? hex4(logical).substr(2) : hex4(logical);
      }
    }
  });
}

void nameReferences(const LabelRepository &labels, const ReferenceKeys &work, ExportLayout *layout,
                    ReferenceNames *names) {
  names->plain.clear();
  struct Equate {
    int group;
    uint16_t value;
    uint32_t name; ///< in names->plain, also the order defined
  };
  std::vector<Equate> equates;
  constexpr unsigned kPieces = 8;
  const size_t count = names->refs.size();
  // The values the labels have, side by side.
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      NamedReference &n = names->refs[i];
      if (n.label != kNoLabelIndex) {
        const LabelUse &use = layout->labels[n.label];
        const uint16_t value = use.placed ? use.value : labels.entries[n.label].logical;
        n.named = static_cast<uint16_t>(value + n.offset);
      }
    }
  });
  // Defined in the order met: a name the symbol table has already with this value (a register
  // read and written under one name) is shared, and defined once.
  const std::vector<uint32_t> &met = work.met;
  names->plain.reserve(met.size());
  // Room for them at once, rather than the table growing step by step, and each slot fetched
  // a few names ahead.
  layout->symbols.reserve(layout->symbols.size() + met.size());
  constexpr size_t kAhead = 4;
  for (size_t m = 0; m < met.size(); ++m) {
    if (m + kAhead < met.size()) {
      layout->symbols.prefetch(work.names[m + kAhead]);
    }
    const auto g = static_cast<Group>(work.groups[m]);
    const auto value = static_cast<uint16_t>(met[m] & 0xFFFF);
    bool shared = false;
    const uint32_t symbol = layout->symbols.define(work.names[m], value, true, &shared);
    const auto name = static_cast<uint32_t>(names->plain.size());
    names->plain.emplace_back(layout->symbols.name(symbol));
    if (!shared) {
      equates.push_back(Equate{static_cast<int>(g), value, name});
    }
    if (g == kZeroPage || g == kRam) {
      ++names->ram;
    } else {
      ++names->hardware;
    }
  }
  // Name m is the m-th met.
  runInParallel(kPieces, [&](unsigned piece) {
    for (size_t i = count * piece / kPieces; i < count * (piece + 1) / kPieces; ++i) {
      if (work.keys[i] != ReferenceKeys::kNoKey) {
        names->refs[i].name = work.number[work.keys[i]] - 1;
      }
    }
  });
  names->equates.clear();
  std::sort(equates.begin(), equates.end(), [](const Equate &l, const Equate &r) {
    return l.group != r.group   ? l.group < r.group
           : l.value != r.value ? l.value < r.value
                                : l.name < r.name;
  });
  int group = -1;
  for (const Equate &e : equates) {
    if (e.group != group) {
      group = e.group;
      names->equates += "\n";
      names->equates += kGroupComments[group];
      names->equates += "\n";
    }
    names->equates += names->plain[e.name];
    names->equates += " = $";
    names->equates += hex4(e.value);
    names->equates += "\n";
  }
}

void ReferenceNames::append(std::string &out, const NamedReference &r,
                            const ExportLayout &layout) const {
  const bool bankNumber = r.kind == ReferenceKind::ImmBank || r.kind == ReferenceKind::DbBank;
  const bool low = r.kind == ReferenceKind::ImmLo || r.kind == ReferenceKind::DbLo;
  const bool high = r.kind == ReferenceKind::ImmHi || r.kind == ReferenceKind::DbHi;
  out += bankNumber ? "bank(" : low ? "low(" : high ? "high(" : "";
  if (r.label == kNoLabelIndex) {
    out += plain[r.name];
  } else {
    layout.appendSymbol(out, r.label);
    if (r.offset != 0 && !bankNumber) {
      out += '+';
      out += std::to_string(r.offset);
    }
    if (!bankNumber && r.named != r.logical) {
      const uint32_t named = r.named, wanted = r.logical;
      if ((named & 0x1FFF) == (wanted & 0x1FFF)) {
        out += "-$";
        out += hex4(named & 0xE000);
        out += "+$";
        out += hex4(wanted & 0xE000);
      } else if (wanted > named) {
        out += "+$";
        out += hex4(wanted - named);
      } else {
        out += "-$";
        out += hex4(named - wanted);
      }
    }
  }
  if (bankNumber || low || high) {
    out += ')';
  }
}

void substituteOperands(std::string &line, uint8_t mode, uint32_t pos, const NamedReference *refs,
                        size_t count, const ReferenceNames &names, const ExportLayout &layout) {
  // The numbers of the line, each a `$` and its hex digits, left to right.
  std::pair<size_t, size_t> numbers[4];
  size_t found = 0;
  for (size_t i = 0; i < line.size() && found < 4; ++i) {
    if (line[i] == '$') {
      size_t end = i + 1;
      while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])) != 0) {
        ++end;
      }
      numbers[found++] = {i, end - i};
      i = end - 1;
    }
  }
  // Right to left, so that earlier places stay where they are.
  std::string text;
  for (size_t k = count; k-- > 0;) {
    Slot slot{};
    const int token = operandSlot(mode, refs[k].at - pos, &slot);
    if (token < 0 || static_cast<size_t>(token) >= found) {
      continue;
    }
    text.clear();
    names.append(text, refs[k], layout);
    const auto [at, length] = numbers[static_cast<size_t>(token)];
    line.replace(at, length, text);
  }
}

} // namespace tarvolex
