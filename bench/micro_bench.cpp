// Micro-benchmarks of the disassembler's hot paths on the W1 image (see w1image.h): reading
// bytes through the memory map, decoding, label lookups and additions, formatting one
// instruction, the label pass and the listing of one bank, and both passes over every bank.
//
// The label pass prints its progress on standard output; while it runs, file descriptor 1 is
// pointed at /dev/null, so that only the benchmark's report shows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "instruction.h"
#include "jumplabels.h"
#include "labels.h"
#include "listing.h"
#include "memorymap.h"
#include "section.h"
#include "w1image.h"

namespace {

using namespace tarvolex;

constexpr size_t kImageSize = 0x100000;
constexpr size_t kFileLabels = 1000;
constexpr size_t kListedBank = 1;

// Standard output goes to /dev/null while one of these lives.
class QuietStdout {
public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

private:
  int saved_;
};

// The W1 image mapped as a 1 MiB ROM, its sections and its label file's labels.
struct World {
  w1::Workload workload;
  MemoryMap map{};
  std::vector<Section> sections;

  World() {
    if (!w1::makeWorkload(kImageSize, kFileLabels, workload) || !initializeMemoryMap(&map) ||
        !createMemory(&map.memory[MEMORY_ROM], kImageSize)) {
      std::abort();
    }
    std::copy(workload.image.begin(), workload.image.end(), map.memory[MEMORY_ROM].data.begin());
    for (int p = 0; p < 0x80; ++p) {
      mapPage(&map, p, MEMORY_ROM, static_cast<uint32_t>(p) * kPageSize);
    }
    for (size_t b = 0; b < workload.banks.size(); ++b) {
      Section section;
      section.type = code;
      section.name = "bank_" + std::to_string(b);
      section.bank = static_cast<uint8_t>(b);
      section.org = static_cast<uint16_t>(workload.banks[b].window << 13);
      section.size = w1::kBankSize;
      section.id = static_cast<uint8_t>(b);
      sections.push_back(section);
    }
  }
  ~World() { destroyMemoryMap(&map); }

  // A processor whose repository holds what a run of W1 holds before the listings: the file's
  // labels, the section names and every label of the label pass.
  void fill(SectionProcessor &processor) {
    if (!initializeSectionProcessor(&processor)) {
      std::abort();
    }
    LabelRepository *labels = processor.labels.get();
    for (const w1::Label &label : workload.labels) {
      addLabel(labels, label.name.c_str(), label.logical, static_cast<int32_t>(label.physical));
    }
    for (const Section &section : sections) {
      addLabel(labels, section.name.c_str(), section.org,
               sectionPhysicalAddress(section.bank, section.org));
    }
    QuietStdout quiet;
    for (Section &section : sections) {
      resetSectionProcessor(&map, nullptr, &section, &processor);
      extractLabels(&processor);
    }
  }
};

World &world() {
  static World w;
  return w;
}

// Physical addresses of a bank's instruction starts.
std::vector<uint32_t> instructionStarts(size_t bank) {
  std::vector<uint32_t> starts;
  for (const w1::Ins &ins : world().workload.banks[bank].code) {
    starts.push_back(static_cast<uint32_t>(bank * w1::kBankSize + ins.offset));
  }
  return starts;
}

void BM_ReadByte(benchmark::State &state) {
  const MemoryMap *map = &world().map;
  for (auto _ : state) {
    unsigned sum = 0;
    for (uint64_t a = 0; a < kImageSize; ++a) {
      sum += static_cast<unsigned>(readByte(map, a));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ReadByte);

void BM_DecodeInstruction(benchmark::State &state) {
  World &w = world();
  const std::vector<uint32_t> starts = instructionStarts(kListedBank);
  const auto window = static_cast<uint16_t>(w.workload.banks[kListedBank].window << 13);
  for (auto _ : state) {
    for (uint32_t physical : starts) {
      const Instruction ins = decodeInstruction(
          &w.map, physical, static_cast<uint16_t>(window | (physical & 0x1FFF)));
      benchmark::DoNotOptimize(ins);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * starts.size()));
}
BENCHMARK(BM_DecodeInstruction);

// Every instruction start of a bank asked for, as the listing asks for label lines: most have
// no label.
void BM_FindLabelByPhysicalAddress(benchmark::State &state) {
  SectionProcessor processor;
  world().fill(processor);
  const std::vector<uint32_t> starts = instructionStarts(kListedBank);
  for (auto _ : state) {
    int found = 0;
    for (uint32_t physical : starts) {
      const char *name;
      found += findLabelByPhysicalAddress(processor.labels.get(), static_cast<int32_t>(physical),
                                          &name);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * starts.size()));
  deleteSectionProcessor(&processor);
}
BENCHMARK(BM_FindLabelByPhysicalAddress);

// Only addresses that have a label.
void BM_FindLabelByPhysicalAddressHit(benchmark::State &state) {
  SectionProcessor processor;
  world().fill(processor);
  const LabelRepository *labels = processor.labels.get();
  std::vector<int32_t> held;
  for (uint64_t i = 0; i < labels->count; ++i) {
    if (labels->entries[i].physical != kNoPhysicalAddress) {
      held.push_back(labels->entries[i].physical);
    }
  }
  for (auto _ : state) {
    int found = 0;
    for (int32_t physical : held) {
      const char *name;
      found += findLabelByPhysicalAddress(labels, physical, &name);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * held.size()));
  deleteSectionProcessor(&processor);
}
BENCHMARK(BM_FindLabelByPhysicalAddressHit);

void BM_FindLabelByLogicalAddress(benchmark::State &state) {
  SectionProcessor processor;
  world().fill(processor);
  for (auto _ : state) {
    int found = 0;
    for (uint32_t logical = 0; logical < 0x10000; ++logical) {
      const char *name;
      found += findLabelByLogicalAddress(processor.labels.get(), static_cast<uint16_t>(logical),
                                         &name);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 0x10000));
  deleteSectionProcessor(&processor);
}
BENCHMARK(BM_FindLabelByLogicalAddress);

// A fresh repository given the labels of a whole W1 run, in the run's order (duplicates
// included, as the label pass offers them).
void BM_AddLabel(benchmark::State &state) {
  SectionProcessor filled;
  world().fill(filled);
  const LabelRepository *source = filled.labels.get();
  std::vector<Label> order(source->entries.begin(), source->entries.end());
  const std::vector<char> pool = source->pool;
  for (auto _ : state) {
    std::unique_ptr<LabelRepository> repository = createLabelRepository();
    for (const Label &label : order) {
      benchmark::DoNotOptimize(
          addLabel(repository.get(), pool.data() + label.name, label.logical, label.physical));
    }
    deleteLabelRepository(repository.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * order.size()));
  deleteSectionProcessor(&filled);
}
BENCHMARK(BM_AddLabel)->Unit(benchmark::kMillisecond);

// One instruction line, for every instruction of a bank in turn.
void BM_FormatInstruction(benchmark::State &state) {
  World &w = world();
  const auto window = static_cast<uint16_t>(w.workload.banks[kListedBank].window << 13);
  std::vector<Instruction> code;
  for (uint32_t physical : instructionStarts(kListedBank)) {
    code.push_back(decodeInstruction(&w.map, physical,
                                     static_cast<uint16_t>(window | (physical & 0x1FFF))));
  }
  std::string line;
  for (auto _ : state) {
    for (const Instruction &ins : code) {
      formatInstruction(ins, ins.branch != BranchKind::None ? "l1234_01" : nullptr, line);
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}
BENCHMARK(BM_FormatInstruction);

// The label pass over one bank, into a repository that holds the label file's labels and the
// section names.
void BM_LabelPassOneBank(benchmark::State &state) {
  World &w = world();
  Section section = w.sections[kListedBank];
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    SectionProcessor processor;
    initializeSectionProcessor(&processor);
    for (const w1::Label &label : w.workload.labels) {
      addLabel(processor.labels.get(), label.name.c_str(), label.logical,
               static_cast<int32_t>(label.physical));
    }
    resetSectionProcessor(&w.map, nullptr, &section, &processor);
    state.ResumeTiming();
    benchmark::DoNotOptimize(extractLabels(&processor));
    state.PauseTiming();
    deleteSectionProcessor(&processor);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * w.workload.banks[kListedBank].code.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w1::kBankSize));
}
BENCHMARK(BM_LabelPassOneBank);

// The listing of one bank, after the label pass over all of them, into /dev/null.
void BM_ListOneBank(benchmark::State &state) {
  World &w = world();
  SectionProcessor processor;
  w.fill(processor);
  FILE *out = std::fopen("/dev/null", "wb");
  Section section = w.sections[kListedBank];
  for (auto _ : state) {
    resetSectionProcessor(&w.map, out, &section, &processor);
    benchmark::DoNotOptimize(processCode(&processor, false));
  }
  std::fclose(out);
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * w.workload.banks[kListedBank].code.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w1::kBankSize));
  deleteSectionProcessor(&processor);
}
BENCHMARK(BM_ListOneBank);

// Both passes over every bank in turn, as a run makes them, into /dev/null and a fresh repository
// that holds the label file's labels and the section names. Unlike the benchmarks of one bank,
// which repeat the same code until the processor has learnt its branches, each bank comes once:
// the branches of the passes are as hard to foresee as in a run, and the label tables grow
// into fresh memory as they do there.
void BM_BothPassesAllBanks(benchmark::State &state) {
  World &w = world();
  FILE *out = std::fopen("/dev/null", "wb");
  std::vector<Section> sections = w.sections;
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    SectionProcessor processor;
    initializeSectionProcessor(&processor);
    for (const w1::Label &label : w.workload.labels) {
      addLabel(processor.labels.get(), label.name.c_str(), label.logical,
               static_cast<int32_t>(label.physical));
    }
    for (const Section &section : sections) {
      addLabel(processor.labels.get(), section.name.c_str(), section.org,
               sectionPhysicalAddress(section.bank, section.org));
    }
    reserveLabels(processor.labels.get(), kImageSize / 2 + sections.size());
    state.ResumeTiming();
    for (Section &section : sections) {
      resetSectionProcessor(&w.map, out, &section, &processor);
      benchmark::DoNotOptimize(extractLabels(&processor));
      benchmark::DoNotOptimize(processCode(&processor, false));
    }
    state.PauseTiming();
    deleteSectionProcessor(&processor);
    state.ResumeTiming();
  }
  std::fclose(out);
  size_t instructions = 0;
  for (const w1::Bank &bank : w.workload.banks) {
    instructions += bank.code.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instructions));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_BothPassesAllBanks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
