#include "cdmap.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "bootrecord.h"
#include "bytemap.h"
#include "cd.h"
#include "disc.h"
#include "failure.h"
#include "maphints.h"
#include "memorymap.h"
#include "message.h"
#include "report.h"
#include "sectionplan.h"
#include "summary.h"
#include "systemcard.h"
#include "tracer.h"
#include "writers.h"

namespace tarvolex {
namespace {

namespace fs = std::filesystem;

constexpr const char *g_Program = kMapProgram;
// Programs that cd_read loads and that are traced in turn, beyond the boot program.
constexpr size_t kMaxOverlays = 16;
// The marks of bytes that are no program code whatever reaches them: the boot record's fields
// and RAM that nothing was loaded into. The rank of the cartridge's vector table: a path that
// runs into them is dropped, and no later trace takes them back.
constexpr ByteSource kNotCode = ByteSource::Vector;
// The System Card's arguments, as tracked on each path: _al _ah _bl _bh _cl _ch _dl _dh.
enum Argument : size_t { kAl, kAh, kBl, kBh, kCl, kCh, kDl, kDh };
constexpr int kNotLoaded = -1;
constexpr uint16_t kCdRead = systemCardCallAddress(findSystemCardCall("cd_read"));
// The System Card's RAM hooks: the interrupt handler jumps through each one that irq_m
// enables (IRQ2, IRQ1, timer, NMI, then VSYNC and HSYNC), so a pointer that traced code stores
// there is an interrupt entry.
constexpr std::array<uint16_t, 6> kInterruptHooks = {0x2200, 0x2202, 0x2204,
                                                     0x2206, 0x2208, 0x220A};

std::string strf(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string strf(const char *pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// A path as a shell would take it back: quoted when it holds anything but plain characters.
std::string shellWord(const std::string &word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789._-/+=:,@%") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Main RAM is one 8 KiB page seen in banks $F8-$FB: its bytes are counted at $F8.
uint8_t canonicalBank(uint8_t bank) { return bank >= 0xF9 && bank <= 0xFB ? 0xF8 : bank; }

/// Bytes of the data track that lie in RAM: within one page.
struct Stretch {
  int32_t physical = 0;  ///< first byte, in its canonical bank
  uint16_t logical = 0;  ///< where the program sees it
  uint64_t position = 0; ///< of its first byte in the track's user data
  uint32_t size = 0;
};

/// One program: what is in RAM when it runs, and what of that it brought.
struct Program {
  std::string title; ///< "boot program", "overlay 1"
  std::string names; ///< prefix of its section names: "" or "ovl1_"
  std::string files; ///< prefix of its listing files: "boot", "overlay1"
  std::string origin;
  std::vector<Stretch> resident; ///< in load order; the program's own from `firstOwn` on
  size_t firstOwn = 0;
  size_t parent = SIZE_MAX; ///< the program whose cd_read loaded it
  std::vector<EntryPoint> entries;
};

struct BankRow {
  std::string program;
  int page = 0;
  uint16_t window = 0;
  uint32_t codeBytes = 0;
  uint32_t dataBytes = 0;
  uint32_t routines = 0;
};

struct CdSection {
  Section section;
  uint64_t position = 0; ///< in the track's user data
};

struct CdReadCounts {
  uint64_t followed = 0;
  uint64_t unknown = 0; ///< arguments not all known on the path
  uint64_t video = 0;   ///< into video memory: no code
  uint64_t refused = 0; ///< past the track, or where there is no RAM
  uint64_t beyondLimit = 0;
};

// Appends a stretch, joined to the last one when it goes on from it in RAM and in the track (a
// program loaded right after the boot record, from the next record): code may run across.
void appendStretch(std::vector<Stretch> &out, const Stretch &s) {
  if (!out.empty()) {
    Stretch &last = out.back();
    if ((last.physical >> 13) == (s.physical >> 13) &&
        last.physical + static_cast<int32_t>(last.size) == s.physical &&
        last.logical + last.size == s.logical && last.position + last.size == s.position) {
      last.size += s.size;
      return;
    }
  }
  out.push_back(s);
}

// Splits `size` bytes of the track from `position`, loaded at `logical` through `mpr`, into
// stretches; false when a window on the way shows no RAM.
bool stretchesThrough(const std::array<int16_t, 8> &mpr, uint16_t logical, uint64_t position,
                      uint32_t size, std::vector<Stretch> &out) {
  uint32_t done = 0;
  while (done < size) {
    const uint32_t at = logical + done;
    if (at > 0xFFFF) {
      return false;
    }
    const int16_t bank = mpr[at >> 13];
    if (bank == kUnknown || !isCDProgramBank(static_cast<uint8_t>(bank))) {
      return false;
    }
    const uint32_t chunk = std::min(size - done, kPageSize - (at & 0x1FFF));
    appendStretch(out, Stretch{(int32_t{canonicalBank(static_cast<uint8_t>(bank))} << 13) |
                                   static_cast<int32_t>(at & 0x1FFF),
                               static_cast<uint16_t>(at), position + done, chunk});
    done += chunk;
  }
  return true;
}

// What cd_read does to the mapping: with a bank destination (_dh 2-6) it maps the bank it
// loads into the window of that MPR. An argument that is not known leaves the registers it may
// have changed unknown, except the one of the window the call returns to.
void cdReadEffect(const Registers &at, uint16_t returnAt, Registers &after) {
  const std::array<int16_t, 8> &a = at.memory;
  const size_t home = returnAt >> 13;
  const auto forget = [&after, home](size_t window) {
    if (window != home) {
      after.mpr[window] = kUnknown;
    }
  };
  if (a[kDh] == kUnknown) {
    for (size_t w = 2; w <= 6; ++w) {
      forget(w);
    }
    return;
  }
  const auto kind = static_cast<size_t>(a[kDh]);
  if (kind < 2 || kind > 6) {
    return;
  }
  // A load of more than one bank leaves a later bank mapped.
  if (a[kBl] != kUnknown && a[kAl] != kUnknown && a[kAl] * kRecordSize <= kPageSize) {
    after.mpr[kind] = a[kBl];
  } else {
    forget(kind);
  }
}

class DiscMapper {
public:
  DiscMapper(const DataTrack &track, const BootRecord &boot, MapHints &hints)
      : track_(track), boot_(boot), hints_(hints) {
    for (size_t i = 0; i < kSystemCardCalls.size(); ++i) {
      externals_.push_back(
          ExternalCall{std::string(kSystemCardCalls[i]), systemCardCallAddress(i)});
    }
  }

  // Maps the boot program and every overlay found; false after reporting.
  bool run(const std::vector<std::pair<unsigned, unsigned>> &extraEntries) {
    Program boot;
    boot.title = "boot program";
    boot.files = "boot";
    const std::array<uint8_t, 8> mapping = bootMapping(boot_);
    Registers regs;
    for (size_t i = 0; i < 8; ++i) {
      regs.mpr[i] = mapping[i];
    }
    boot.resident.push_back(Stretch{
        (int32_t{kBootRecordBank} << 13) | (kBootRecordLogical & 0x1FFF), kBootRecordLogical,
        kBootRecordNumber * kRecordSize, static_cast<uint32_t>(kRecordSize)});
    if (boot_.programRecords > 0 &&
        !stretchesThrough(regs.mpr, boot_.loadAddress, uint64_t{boot_.programRecord} * kRecordSize,
                          bootLoadSize(boot_), boot.resident)) {
      // checkBootRecord has refused such a record already.
      fail("%s: the boot record loads where there is no RAM", track_.where.c_str());
      return false;
    }
    boot.entries.push_back(EntryPoint{"boot_start", bootEntry(boot_), regs});
    for (const auto &[bank, logical] : extraEntries) {
      Registers r = regs;
      r.mpr[logical >> 13] = static_cast<int16_t>(bank);
      bool inside = false;
      for (const Stretch &s : boot.resident) {
        inside = inside || (s.physical >> 13) == canonicalBank(static_cast<uint8_t>(bank));
      }
      if (!inside) {
        fail("entry %02x:%04x lies outside what the boot record loads", bank, logical);
        return false;
      }
      boot.entries.push_back(EntryPoint{std::string(), static_cast<uint16_t>(logical), r});
    }
    boot.origin =
        boot_.programRecords == 0
            ? strf("runs in the boot record at $%04x", bootEntry(boot_))
            : strf("record %u, %u record%s (%u bytes) at $%04x, starts at $%04x",
                   boot_.programRecord, boot_.programRecords, boot_.programRecords == 1 ? "" : "s",
                   bootLoadSize(boot_), boot_.loadAddress, bootEntry(boot_));
    queue_.push_back(std::move(boot));
    for (size_t i = 0; i < queue_.size(); ++i) {
      if (!mapProgram(queue_[i], i)) {
        return false;
      }
    }
    return true;
  }

  /// Code bytes that a later program's trace found in an earlier program's bytes, by program:
  /// a run that starts with them marked lists them with that program.
  using Inherited = std::map<size_t, std::map<int32_t, ByteKind>>;
  void preset(const Inherited &marks) { preset_ = marks; }
  const Inherited &inherited() const { return inherited_; }
  bool inheritedHas(int32_t own) const {
    for (const auto &[program, marks] : preset_) {
      if (marks.count(own) != 0) {
        return true;
      }
    }
    return false;
  }
  /// Whether this run found such bytes that it did not start with.
  bool inheritedMore() const {
    for (const auto &[program, marks] : inherited_) {
      const auto known = preset_.find(program);
      for (const auto &[own, kind] : marks) {
        if (known == preset_.end() || known->second.count(own) == 0) {
          return true;
        }
      }
    }
    return false;
  }

  std::string sectionsText(const std::string &imageName) const {
    std::string text = "; sections of " + imageName + " found by tarvolex-map, for tarvolex -c\n";
    for (const CdSection &c : sections_) {
      const Section &s = c.section;
      text += '[' + s.name + "]\ntype = " + (s.type == code ? "code" : "inc_data");
      text +=
          strf("\nbank = %x\norg = %04x\noffset = %llx\nsize = %llx\n",
               static_cast<unsigned>(s.bank), static_cast<unsigned>(s.org),
               static_cast<unsigned long long>(s.offset), static_cast<unsigned long long>(s.size));
      if (s.type == code) {
        text += strf("id = %x\n", static_cast<unsigned>(s.id));
      }
      text += "filename = " + *s.filename + '\n';
    }
    return withChecksum(std::move(text));
  }

  std::string labelsText() const {
    MapLayout layout;
    layout.labels = labels_;
    layout.ramCode = ramCode_;
    return tarvolex::labelsText(layout);
  }

  /// Gives each section its place in the file `tarvolex -c` reads; false when one lies past
  /// the offsets it can seek to (31 bits).
  bool placeSections(bool extracted) {
    for (CdSection &c : sections_) {
      const uint64_t record = c.position / kRecordSize;
      const uint64_t in = c.position % kRecordSize;
      const uint64_t offset = extracted ? c.position : recordPosition(track_, record) + in;
      if (offset > INT32_MAX) {
        return false;
      }
      c.section.offset = static_cast<uint32_t>(offset);
    }
    return true;
  }

  const std::vector<ReportedStop> &stops() const { return stops_; }

  void printSummary(FILE *out, const std::string &report, const std::string &next,
                    const std::vector<std::string> &more) const {
    const char *form = holdsPlainRecords(track_) ? "2048-byte records" : "2352-byte sectors";
    std::fprintf(out, "%s: data track of %llu records in %s\n", track_.where.c_str(),
                 static_cast<unsigned long long>(track_.records), form);
    std::fprintf(out, "boot record: \"%s\", MPR2-6 = %02x %02x %02x %02x %02x, open mode %u\n",
                 boot_.name.c_str(), (boot_.mapping[0] + kBootMappingBase) & 0xFF,
                 (boot_.mapping[1] + kBootMappingBase) & 0xFF,
                 (boot_.mapping[2] + kBootMappingBase) & 0xFF,
                 (boot_.mapping[3] + kBootMappingBase) & 0xFF,
                 (boot_.mapping[4] + kBootMappingBase) & 0xFF, boot_.openMode);
    for (const Program &p : queue_) {
      std::fprintf(out, "%s: %s\n", p.title.c_str(), p.origin.c_str());
    }
    std::fprintf(out, "program        bank  window  code bytes  data bytes  routines\n");
    uint64_t codeBytes = 0;
    uint64_t dataBytes = 0;
    uint64_t routines = 0;
    for (const BankRow &b : rows_) {
      std::fprintf(out, "%-13s   %02x   $%04x  %10u  %10u  %8u\n", b.program.c_str(),
                   static_cast<unsigned>(b.page), static_cast<unsigned>(b.window), b.codeBytes,
                   b.dataBytes, b.routines);
      codeBytes += b.codeBytes;
      dataBytes += b.dataBytes;
      routines += b.routines;
    }
    const uint64_t all = codeBytes + dataBytes;
    std::fprintf(
        out, "total                       %10llu  %10llu  %8llu   %.1f %% code\n",
        static_cast<unsigned long long>(codeBytes), static_cast<unsigned long long>(dataBytes),
        static_cast<unsigned long long>(routines),
        all == 0 ? 0.0 : 100.0 * static_cast<double>(codeBytes) / static_cast<double>(all));
    std::fprintf(out,
                 "System Card calls named %zu, calls into unknown banks %zu, jump tables %llu "
                 "(%llu entries), pointers followed %llu\n",
                 calledExternals_.size(), unknownCalls_.size(),
                 static_cast<unsigned long long>(stats_.jumpTables),
                 static_cast<unsigned long long>(stats_.jumpTableEntries),
                 static_cast<unsigned long long>(stats_.pointerTargets));
    std::fprintf(out,
                 "cd_read: overlays followed %llu, arguments not known %llu, into video memory "
                 "%llu, past the track or RAM %llu, over the limit (%zu) %llu\n",
                 static_cast<unsigned long long>(cdRead_.followed),
                 static_cast<unsigned long long>(cdRead_.unknown),
                 static_cast<unsigned long long>(cdRead_.video),
                 static_cast<unsigned long long>(cdRead_.refused), kMaxOverlays,
                 static_cast<unsigned long long>(cdRead_.beyondLimit));
    printPathsEnded(out, stats_);
    for (const auto &[page, window] : otherWindows_) {
      std::fprintf(out, "bank %02x also runs at $%04x (listed at its first window)\n",
                   static_cast<unsigned>(page), static_cast<unsigned>(window << 13));
    }
    for (const std::string &line : more) {
      std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out, "warnings %zu\n", warnings_.size());
    std::fprintf(out, "%s\n", reportSummaryLine(stops_, report).c_str());
    std::fprintf(out, "%s\n", next.c_str());
  }

  const std::vector<std::string> &warnings() const { return warnings_; }
  bool idsExhausted() const { return idsExhausted_; }

private:
  // The user data of the track from `position`, `size` bytes; false after reporting.
  bool trackBytes(uint64_t position, uint32_t size, uint8_t *out) {
    uint32_t done = 0;
    while (done < size) {
      const uint64_t record = (position + done) / kRecordSize;
      const uint32_t in = static_cast<uint32_t>((position + done) % kRecordSize);
      auto found = records_.find(record);
      if (found == records_.end()) {
        std::vector<uint8_t> bytes(kRecordSize);
        if (!readRecord(track_, record, bytes.data())) {
          return false;
        }
        found = records_.emplace(record, std::move(bytes)).first;
      }
      const uint32_t chunk =
          std::min<uint32_t>(size - done, static_cast<uint32_t>(kRecordSize) - in);
      std::memcpy(out + done, found->second.data() + in, chunk);
      done += chunk;
    }
    return true;
  }

  bool mapProgram(const Program &program, size_t index) {
    MemoryMap map;
    if (initializeMemoryMap(&map) == 0) {
      return false;
    }
    struct MapCloser {
      MemoryMap *map;
      ~MapCloser() { destroyMemoryMap(map); }
    } closer{&map};
    if (addCDRAMMemoryMap(&map) == 0) {
      return false;
    }
    // Which resident stretch last wrote each byte of the pages the program's bytes lie in.
    std::map<int, std::vector<int>> owner;
    std::vector<int> pages;
    for (size_t i = 0; i < program.resident.size(); ++i) {
      const Stretch &s = program.resident[i];
      const int page = s.physical >> 13;
      auto [it, added] = owner.try_emplace(page, std::vector<int>(kPageSize, kNotLoaded));
      if (added) {
        pages.push_back(page);
      }
      PageEntry &entry = map.page[page];
      if (!trackBytes(s.position, s.size, entry.base + (s.physical & 0x1FFF))) {
        return false;
      }
      std::fill_n(it->second.begin() + (s.physical & 0x1FFF), s.size, static_cast<int>(i));
    }
    std::sort(pages.begin(), pages.end());
    const auto ownerOf = [&owner](int32_t physical) {
      const auto it = owner.find(physical >> 13);
      return it == owner.end() ? kNotLoaded : it->second[physical & 0x1FFF];
    };

    ByteMap bytes(&map, pages);
    for (const int page : pages) {
      for (uint32_t i = 0; i < kPageSize; ++i) {
        if (owner[page][i] == kNotLoaded) {
          bytes.mark((page << 13) | static_cast<int32_t>(i), ByteKind::Data, kNotCode);
        }
      }
    }
    const int32_t record = program.resident.front().physical;
    for (uint32_t i = 0; i < kBootRecordFieldsSize; ++i) {
      if (ownerOf(record + static_cast<int32_t>(i)) == 0) {
        bytes.mark(record + static_cast<int32_t>(i), ByteKind::Data, kNotCode);
      }
    }

    if (const auto marks = preset_.find(index); marks != preset_.end()) {
      for (const auto &[own, kind] : marks->second) {
        bytes.mark(own, kind, ByteSource::Traced);
      }
    }

    TraceInput input;
    input.map = &map;
    input.entries = program.entries;
    input.externals = externals_;
    input.trackedMemory = kSystemCardArguments[0].logical;
    // The program's bytes are RAM: what it loaded until it writes there, nothing elsewhere.
    input.ownBytesWritable = true;
    input.interruptHooks.assign(kInterruptHooks.begin(), kInterruptHooks.end());
    input.loaded = [&ownerOf](int32_t own) { return ownerOf(own) != kNotLoaded; };
    input.externalEffect = [](uint16_t target, const Registers &at, uint16_t returnAt,
                              Registers &after) {
      if (target == kCdRead) {
        cdReadEffect(at, returnAt, after);
      }
    };
    // The hints for this program, an ISO offset at the byte the program loaded from there.
    HintScope scope;
    scope.program = program.files;
    if (!program.entries.empty()) {
      scope.registers = program.entries.front().registers;
    }
    scope.placeIso = [&program](int64_t iso, int32_t &physical, uint16_t &logical) {
      for (size_t i = program.firstOwn; i < program.resident.size(); ++i) {
        const Stretch &s = program.resident[i];
        if (iso >= 0 && static_cast<uint64_t>(iso) >= s.position &&
            static_cast<uint64_t>(iso) < s.position + s.size) {
          const auto in = static_cast<uint32_t>(static_cast<uint64_t>(iso) - s.position);
          physical = s.physical + static_cast<int32_t>(in);
          logical = static_cast<uint16_t>(s.logical + in);
          return true;
        }
      }
      return false;
    };
    hints_.prepare(bytes, input, &scope);
    FarTargets far;
    input.onInstruction = farTargetObserver(bytes, far);
    TraceResult trace = traceCode(input, bytes);
    ramCode_.insert(ramCode_.end(), trace.ramCode.begin(), trace.ramCode.end());
    for (const auto &other : trace.otherWindows) {
      if (std::find(otherWindows_.begin(), otherWindows_.end(), other) == otherWindows_.end()) {
        otherWindows_.push_back(other);
      }
    }
    hints_.traced(trace);
    // An earlier program's path end that this one stepped over as code is no end any more: what
    // it loaded let it go on (else it reports the place itself).
    std::erase_if(stops_, [&bytes](const ReportedStop &r) {
      const int32_t own =
          r.stop.physical < 0 ? -1 : bytes.canonical(static_cast<uint32_t>(r.stop.physical));
      return own >= 0 && bytes.kind(own) == ByteKind::CodeStart;
    });
    const size_t firstStop = stops_.size();
    describeStops(trace.stops, map, stops_);
    for (size_t i = firstStop; i < stops_.size(); ++i) {
      stops_[i].program = program.title;
      stops_[i].hintProgram = program.files;
      stops_[i].takesEntry = &program == &queue_.front();
    }
    MapLayout layout = planLayout(bytes, trace, externals_, &far);
    hints_.name(bytes, layout);
    addStats(trace.stats);
    for (const std::string &w : trace.warnings) {
      if (std::find(warnings_.begin(), warnings_.end(), w) == warnings_.end()) {
        warnings_.push_back(w);
      }
    }

    // The program's own bytes, as sections: the parts of the layout's that it loaded.
    const bool isBoot = queue_.size() > 0 && &program == &queue_.front();
    std::unordered_map<uint8_t, uint8_t> ids;
    const size_t firstSection = sections_.size();
    const size_t firstRow = rows_.size();
    int nextId = nextId_;
    const auto ownRun = [&](int32_t physical) {
      const int o = ownerOf(physical);
      return o != kNotLoaded && static_cast<size_t>(o) >= program.firstOwn ? o : kNotLoaded;
    };
    for (const Section &s : layout.sections) {
      const int32_t start = sectionPhysicalAddress(s.bank, s.org);
      const int32_t end = start + static_cast<int32_t>(s.size);
      int32_t at = start;
      while (at < end) {
        const int o = ownRun(at);
        int32_t runEnd = at + 1;
        while (runEnd < end && ownRun(runEnd) == o) {
          ++runEnd;
        }
        if (o != kNotLoaded) {
          const Stretch &st = program.resident[static_cast<size_t>(o)];
          const uint16_t org = s.type == code
                                   ? static_cast<uint16_t>(s.org + (at - start))
                                   : static_cast<uint16_t>(st.logical + (at - st.physical));
          const uint64_t position = st.position + static_cast<uint64_t>(at - st.physical);
          if (s.type == code) {
            auto [it, added] = ids.try_emplace(s.id, 0);
            if (added) {
              it->second = static_cast<uint8_t>(std::min(nextId, 255));
              idsExhausted_ = idsExhausted_ || nextId > 255;
              ++nextId;
            }
            addSection(program, code, at, org, position, static_cast<uint32_t>(runEnd - at),
                       it->second, "code");
          } else if (isBoot && o == 0) {
            addRecordData(program, at, org, position, static_cast<uint32_t>(runEnd - at));
          } else {
            addSection(program, inc_data, at, org, position, static_cast<uint32_t>(runEnd - at), 0,
                       "data");
          }
        }
        at = runEnd;
      }
    }
    nextId_ = nextId;
    // A program's sections in the order of the track: the boot record's fields first.
    std::stable_sort(
        sections_.begin() + static_cast<std::ptrdiff_t>(firstSection), sections_.end(),
        [](const CdSection &x, const CdSection &y) { return x.position < y.position; });
    std::vector<BankRow> ordered;
    for (size_t i = firstSection; i < sections_.size(); ++i) {
      const int page = sections_[i].section.bank;
      for (auto it = rows_.begin() + static_cast<std::ptrdiff_t>(firstRow); it != rows_.end();
           ++it) {
        if (it->page == page) {
          ordered.push_back(*it);
          rows_.erase(it);
          break;
        }
      }
    }
    rows_.insert(rows_.end(), ordered.begin(), ordered.end());

    for (const UnknownCall &c : trace.unknownCalls) {
      unknownCalls_.insert(c.logical);
    }
    for (const LabelEntry &l : layout.labels) {
      if (l.physical < 0) {
        // The System Card's names come last, with its arguments (addLogicalLabels).
        const bool external =
            std::any_of(externals_.begin(), externals_.end(),
                        [&l](const ExternalCall &e) { return e.logical == l.logical; });
        if (!external && unknownLogical_.insert(l.logical).second) {
          unknown_.push_back(l);
        }
      } else if ((ownRun(l.physical) != kNotLoaded ||
                  ((l.target || inheritedHas(l.physical)) && ownerOf(l.physical) != kNotLoaded)) &&
                 labelled_.insert(l.physical).second) {
        // A jump into an earlier program's bytes still in memory, or a routine found there,
        // names them where that program's sections list them.
        labels_.push_back(l);
        if (l.target) {
          continue;
        }
        for (BankRow &row : rows_) {
          if (row.program == program.title && row.page == (l.physical >> 13)) {
            ++row.routines;
            break;
          }
        }
      }
    }
    noteInherited(program, index, pages, ownerOf, bytes);
    findOverlays(program, trace, bytes, index);
    return true;
  }

  // The code this trace found in bytes that an earlier program loaded belongs to that program.
  template <class OwnerOf>
  void noteInherited(const Program &program, size_t index, const std::vector<int> &pages,
                     const OwnerOf &ownerOf, const ByteMap &bytes) {
    std::unordered_set<int32_t> &mine = codeOf_[index];
    for (const int page : pages) {
      for (uint32_t i = 0; i < kPageSize; ++i) {
        const int32_t at = (page << 13) | static_cast<int32_t>(i);
        const int o = ownerOf(at);
        const ByteKind kind = bytes.kind(at);
        if ((kind == ByteKind::CodeStart || kind == ByteKind::Operand) && o != kNotLoaded &&
            static_cast<size_t>(o) >= program.firstOwn) {
          mine.insert(at);
        }
      }
    }
    if (program.firstOwn == 0) {
      return;
    }
    for (const int page : pages) {
      for (uint32_t i = 0; i < kPageSize; ++i) {
        const int32_t own = (page << 13) | static_cast<int32_t>(i);
        const ByteKind kind = bytes.kind(own);
        const int o = ownerOf(own);
        if ((kind != ByteKind::CodeStart && kind != ByteKind::Operand) || o == kNotLoaded ||
            static_cast<size_t>(o) >= program.firstOwn) {
          continue;
        }
        size_t q = queue_[index].parent;
        while (q != SIZE_MAX && queue_[q].firstOwn > static_cast<size_t>(o)) {
          q = queue_[q].parent;
        }
        if (q != SIZE_MAX && codeOf_[q].count(own) == 0) {
          inherited_[q][own] = kind;
        }
      }
    }
  }

  void addStats(const TraceStats &s) { stats_ += s; }

  void addSection(const Program &program, SectionType type, int32_t physical, uint16_t org,
                  uint64_t position, uint32_t size, uint8_t id, const char *kind,
                  const std::string &name = std::string()) {
    CdSection c;
    Section &s = c.section;
    s.type = type;
    const int page = physical >> 13;
    s.name = name.empty() ? program.names + strf("%s_%02x_%04x", kind, page, org) : name;
    s.bank = static_cast<uint8_t>(page);
    s.org = org;
    s.size = size;
    s.id = id;
    s.filename = program.files + strf("_%02x.asm", page);
    c.position = position;
    sections_.push_back(std::move(c));
    BankRow *row = nullptr;
    for (BankRow &r : rows_) {
      if (r.program == program.title && r.page == page) {
        row = &r;
      }
    }
    if (row == nullptr) {
      rows_.push_back(BankRow{program.title, page, static_cast<uint16_t>(org & 0xE000), 0, 0, 0});
      row = &rows_.back();
    }
    (type == code ? row->codeBytes : row->dataBytes) += size;
  }

  // Data of the boot record: its fields by name, the rest as plain data.
  void addRecordData(const Program &program, int32_t physical, uint16_t org, uint64_t position,
                     uint32_t size) {
    const int32_t record = program.resident.front().physical;
    uint32_t done = 0;
    while (done < size) {
      const uint32_t offset = static_cast<uint32_t>(physical - record) + done;
      uint32_t chunk = size - done;
      std::string name;
      if (offset < kBootRecordFieldsSize) {
        for (const BootRecordField &f : kBootRecordFields) {
          if (offset >= f.offset && offset < uint32_t{f.offset} + f.size) {
            chunk = std::min(chunk, uint32_t{f.offset} + f.size - offset);
            name = offset == f.offset
                       ? std::string(f.name)
                       : strf("%s_%u", std::string(f.name).c_str(), offset - f.offset);
            break;
          }
        }
      } else {
        chunk = std::min(chunk, size - done);
      }
      addSection(program, inc_data, physical + static_cast<int32_t>(done),
                 static_cast<uint16_t>(org + done), position + done, chunk, 0, "data", name);
      done += chunk;
    }
  }

  // The cd_read calls of a program's paths: each with constant arguments loads a further
  // program, traced from the return of the call with what is in RAM then.
  void findOverlays(const Program &program, const TraceResult &trace, const ByteMap &bytes,
                    size_t index) {
    for (const ExternalCallSite &site : trace.externalCalls) {
      calledExternals_.insert(site.target);
      if (site.target != kCdRead) {
        continue;
      }
      const std::array<int16_t, 8> &a = site.registers.memory;
      const auto known = [&a](std::initializer_list<Argument> list) {
        for (const Argument x : list) {
          if (a[x] == kUnknown) {
            return false;
          }
        }
        return true;
      };
      if (!known({kCl, kCh, kDl, kDh})) {
        ++cdRead_.unknown;
        continue;
      }
      const uint8_t kind = static_cast<uint8_t>(a[kDh]);
      if (kind == 0xFE || kind == 0xFF) {
        ++cdRead_.video;
        continue;
      }
      const uint32_t first = static_cast<uint32_t>(a[kCl] << 16 | a[kCh] << 8 | a[kDl]);
      Registers after = site.registers;
      after.a = after.x = after.y = kUnknown;
      after.memory.fill(kUnknown);
      cdReadEffect(site.registers, site.returnAt, after);
      std::vector<Stretch> loaded;
      uint32_t size = 0;
      std::string where;
      bool placed = false;
      if (kind <= 1) {
        // A CPU address in _bx: _ax bytes (kind 0) or _al records (kind 1).
        if (!known({kBl, kBh, kAl}) || (kind == 0 && a[kAh] == kUnknown)) {
          ++cdRead_.unknown;
          continue;
        }
        const uint16_t address = static_cast<uint16_t>(a[kBl] | a[kBh] << 8);
        size = kind == 0 ? static_cast<uint32_t>(a[kAl] | a[kAh] << 8)
                         : static_cast<uint32_t>(a[kAl]) * kRecordSize;
        placed = stretchesThrough(site.registers.mpr, address, uint64_t{first} * kRecordSize, size,
                                  loaded);
        where = strf("at $%04x", address);
      } else if (kind <= 6) {
        // A bank in _bl through MPR _dh: _al records, filling that bank and the next ones.
        if (!known({kBl, kAl})) {
          ++cdRead_.unknown;
          continue;
        }
        size = static_cast<uint32_t>(a[kAl]) * kRecordSize;
        const uint16_t window = static_cast<uint16_t>(kind << 13);
        placed = true;
        for (uint32_t done = 0; done < size && placed; done += kPageSize) {
          const uint32_t bank = static_cast<uint32_t>(a[kBl]) + done / kPageSize;
          placed = bank <= 0xFF && isCDProgramBank(static_cast<uint8_t>(bank));
          if (placed) {
            loaded.push_back(Stretch{
                static_cast<int32_t>(canonicalBank(static_cast<uint8_t>(bank))) << 13, window,
                uint64_t{first} * kRecordSize + done, std::min<uint32_t>(kPageSize, size - done)});
          }
        }
        where = strf("into bank $%02x through MPR%u at $%04x", static_cast<unsigned>(a[kBl]),
                     static_cast<unsigned>(kind), window);
      } else {
        ++cdRead_.unknown; // no kind of destination the call knows
        continue;
      }
      if (size == 0) {
        continue;
      }
      const uint64_t records = (size + kRecordSize - 1) / kRecordSize;
      if (!placed || uint64_t{first} + records > track_.records) {
        ++cdRead_.refused;
        continue;
      }
      const std::string key =
          strf("%u %u %u:%04x", first, size, static_cast<unsigned>(loaded.front().physical >> 13),
               loaded.front().logical);
      if (!loads_.insert(key).second) {
        continue;
      }
      if (queue_.size() > kMaxOverlays) {
        ++cdRead_.beyondLimit;
        continue;
      }
      ++cdRead_.followed;
      Program next;
      const size_t n = queue_.size();
      next.title = strf("overlay %zu", n);
      next.names = strf("ovl%zu_", n);
      next.files = strf("overlay%zu", n);
      next.origin = strf("record %u, %llu record%s (%u bytes) %s, by the cd_read before $%04x "
                         "(%s)",
                         first, static_cast<unsigned long long>(records), records == 1 ? "" : "s",
                         size, where.c_str(), site.returnAt, program.title.c_str());
      next.resident = program.resident;
      next.firstOwn = next.resident.size();
      next.parent = index;
      next.resident.insert(next.resident.end(), loaded.begin(), loaded.end());
      // Traced from the return of the call; and, when the load covers no code found so far,
      // from where the program that made it starts too, with the loaded bytes in place from the
      // start: the code after a loading routine returns reaches the overlay as well.
      bool overCode = false;
      for (const Stretch &st : loaded) {
        for (uint32_t i = 0; i < st.size && !overCode; ++i) {
          const int32_t own = bytes.canonical(static_cast<uint32_t>(st.physical) + i);
          overCode = own >= 0 && (bytes.kind(own) == ByteKind::CodeStart ||
                                  bytes.kind(own) == ByteKind::Operand);
        }
      }
      if (!overCode) {
        next.entries = program.entries;
      }
      next.entries.push_back(EntryPoint{std::string(), site.returnAt, after});
      queue_.push_back(std::move(next));
    }
  }

public:
  /// The labels by logical address: calls into unknown windows, the System Card's calls and
  /// arguments.
  void addLogicalLabels() {
    std::set<uint16_t> placed;
    for (const LabelEntry &l : labels_) {
      placed.insert(l.logical);
    }
    for (const LabelEntry &l : unknown_) {
      // A program traced later may have found the code a target's number stood for.
      if (!l.target || placed.count(l.logical) == 0) {
        labels_.push_back(l);
      }
    }
    for (const ExternalCall &e : externals_) {
      labels_.push_back(LabelEntry{e.name, -1, e.logical});
    }
    for (const SystemCardArgument &a : kSystemCardArguments) {
      labels_.push_back(LabelEntry{std::string(a.name), -1, a.logical});
    }
  }

private:
  const DataTrack &track_;
  const BootRecord &boot_;
  std::vector<ExternalCall> externals_;
  std::deque<Program> queue_; // references stay valid as it grows
  std::map<uint64_t, std::vector<uint8_t>> records_;
  std::vector<CdSection> sections_;
  std::vector<LabelEntry> labels_;
  MapHints &hints_;
  std::vector<LabelEntry> unknown_;
  std::set<int32_t> labelled_;
  std::set<uint16_t> unknownLogical_;
  std::set<uint16_t> unknownCalls_;
  std::set<uint16_t> calledExternals_;
  std::set<std::string> loads_;
  std::vector<BankRow> rows_;
  std::vector<std::string> warnings_;
  std::vector<ReportedStop> stops_;
  TraceStats stats_;
  CdReadCounts cdRead_;
  Inherited preset_;
  Inherited inherited_;
  std::vector<RamCode> ramCode_;                         ///< of every program's trace
  std::vector<std::pair<int, uint8_t>> otherWindows_;    ///< banks found at a second window
  std::map<size_t, std::unordered_set<int32_t>> codeOf_; ///< each program's code in its bytes
  int nextId_ = 0;
  bool idsExhausted_ = false;
};

// Makes DIR; false after reporting.
bool makeDirectory(const fs::path &dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    fail("%s: exists and is not a directory", dir.c_str());
    return false;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    fail("%s: cannot create the directory: %s", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

} // namespace

int mapDisc(const std::string &image, const std::string &dirOption,
            const std::vector<std::pair<unsigned, unsigned>> &entries, MapHints &hints) {
  DataTrack track;
  BootRecord boot;
  if (!openDisc(image, track) || !readBootRecord(track, boot)) {
    return 1;
  }
  // A second run when a later program's trace found code in an earlier program's bytes: that
  // run lists them with the earlier program (a run more when that finds more still). Each run
  // starts from the hints as they were given.
  const MapHints given = hints;
  std::unique_ptr<DiscMapper> run;
  DiscMapper::Inherited marks;
  for (int round = 0; round < 3; ++round) {
    hints = given;
    run = std::make_unique<DiscMapper>(track, boot, hints);
    run->preset(marks);
    if (!run->run(entries)) {
      return 1;
    }
    if (!run->inheritedMore()) {
      break;
    }
    for (const auto &[program, found] : run->inherited()) {
      marks[program].insert(found.begin(), found.end());
    }
  }
  DiscMapper &mapper = *run;
  hints.finishDisc();
  mapper.addLogicalLabels();
  for (const std::string &w : mapper.warnings()) {
    std::fprintf(stderr, "%s: warning: %s: %s\n", g_Program, image.c_str(), w.c_str());
  }
  for (const std::string &w : hints.warnings()) {
    std::fprintf(stderr, "%s: warning: %s\n", g_Program, w.c_str());
  }
  if (mapper.idsExhausted()) {
    std::fprintf(stderr, "%s: warning: more code sections than ids: generated labels may clash\n",
                 g_Program);
  }

  const bool extract = !holdsPlainRecords(track);
  if (!mapper.placeSections(extract)) {
    fail("%s: the program lies past the first 2 GiB of %s, which tarvolex -c cannot seek to",
         track.where.c_str(), track.file.c_str());
    return 1;
  }
  const fs::path dir =
      dirOption.empty() ? fs::path(image).replace_extension(".map") : fs::path(dirOption);
  if (!makeDirectory(dir)) {
    return 1;
  }
  // Nothing is written, data.iso included, over definitions files the user changed.
  if (!definitionsFilesReplaceable(dir,
                                   [](const std::string &line) { fail("%s", line.c_str()); })) {
    return 1;
  }
  // What tarvolex -c reads: the extracted user data, or the track's own file of records.
  const fs::path data = extract ? dir / "data.iso" : fs::path(track.file);
  std::error_code ec;
  if (extract) {
    const bool existed = fs::exists(fs::symlink_status(data, ec));
    if (fs::is_directory(data, ec)) {
      fail("%s: is a directory", data.c_str());
      return 1;
    }
    if (!writeUserData(track, data.string())) {
      return 1;
    }
    if (existed) {
      fail("%s: replaced", data.c_str());
    }
  }
  const std::string dataName = extract ? std::string("data.iso") : data.filename().string();
  if (!writeMapFiles(
          dir,
          {{"sections.cfg", mapper.sectionsText(dataName)},
           {"labels.cfg", mapper.labelsText()},
           {"report.txt", reportText(mapper.stops(), fs::path(image).filename().string())}},
          [](const std::string &line) { fail("%s", line.c_str()); })) {
    return 1;
  }

  if (extract) {
    std::printf("wrote %s: the data track's user data, %llu records of 2048 bytes\n", data.c_str(),
                static_cast<unsigned long long>(track.records));
  } else {
    std::printf("the sections read %s as it is\n", data.c_str());
  }
  const std::string relative =
      extract ? std::string("data.iso")
              : fs::weakly_canonical(fs::absolute(data))
                    .lexically_relative(fs::weakly_canonical(fs::absolute(dir)))
                    .string();
  mapper.printSummary(stdout, (dir / "report.txt").string(),
                      "cd " + shellWord(dir.string()) +
                          " && tarvolex -c -l labels.cfg sections.cfg " + shellWord(relative),
                      hints.summaryLines());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace tarvolex
