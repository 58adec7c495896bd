// Fuzz target of the two readers built on the syntax: the section definitions file
// (readSectionsFromCFG) and the label definitions file (loadLabels), both on every input.
//
// Input: one control byte, then the file.
//   control bit 0: five reserved entries (interrupt slots) precede the sections, else none
// Checks: the section list is unchanged after a failure and, after a success, holds the
// reserved entries (empty) and exactly the sections that fuzz/model.h reads from the file; the
// label repository holds exactly the labels the model adds, in its lookups; a failure is always
// reported and a success reports no error. Messages are formatted but not printed.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "labels.h"
#include "labelsloader.h"
#include "model.h"
#include "section.h"
#include "support.h"

namespace {

using tarvolex::Section;
using namespace tarvolex::fuzz;

bool sameSection(const Section &a, const Section &b) {
  return a.type == b.type && a.name == b.name && a.bank == b.bank && a.org == b.org &&
         a.offset == b.offset && a.size == b.size && a.id == b.id && a.filename == b.filename;
}

void checkSections(const char *path, const SyntaxResult &syntax, uint8_t control) {
  const size_t reserved = (control & 1) != 0 ? 5 : 0;
  // The caller's entries are never read; give them content to see that a failure keeps them.
  std::vector<Section> list(reserved);
  for (size_t i = 0; i < reserved; ++i) {
    list[i].name = "reserved" + std::to_string(i);
    list[i].filename = list[i].name + ".asm";
    list[i].size = static_cast<int64_t>(i);
  }
  const std::vector<Section> before = list;

  g_Messages.clear();
  const int result = tarvolex::readSectionsFromCFG(path, list);
  const auto expected = modelSections(syntax, reserved);

  FUZZ_CHECK(result == 0 || result == 2, "readSectionsFromCFG gave %d", result);
  FUZZ_CHECK((result == 0) == expected.has_value(), "readSectionsFromCFG gave %d, expected %s",
             result, expected ? "success" : "failure");
  if (result != 0) {
    FUZZ_CHECK(g_Messages.errors > 0, "a failed reading reported nothing");
    FUZZ_CHECK(list.size() == before.size(), "the list changed size after a failure");
    for (size_t i = 0; i < list.size(); ++i) {
      FUZZ_CHECK(sameSection(list[i], before[i]), "entry %zu changed after a failure", i);
    }
    return;
  }
  FUZZ_CHECK(g_Messages.errors == 0, "a successful reading reported '%s'",
             g_Messages.last.c_str());
  FUZZ_CHECK(list.size() == reserved + expected->size(), "%zu entries, expected %zu", list.size(),
             reserved + expected->size());
  for (size_t i = 0; i < reserved; ++i) {
    FUZZ_CHECK(sameSection(list[i], Section{}), "reserved entry %zu is not empty", i);
  }
  for (size_t i = 0; i < expected->size(); ++i) {
    const Section &got = list[reserved + i];
    const ModelSection &want = (*expected)[i];
    FUZZ_CHECK(got.filename.has_value(), "section %zu has no filename", i);
    FUZZ_CHECK(got.size >= 0 && got.size < 0x7FFFFFFF, "section %zu has size %lld", i,
               static_cast<long long>(got.size));
    FUZZ_CHECK(got.type <= tarvolex::code, "section %zu has type %u", i, got.type);
    FUZZ_CHECK(got.type == tarvolex::code || got.size > 0, "data section %zu has size 0", i);
    FUZZ_CHECK(got.type == want.type && got.name == want.name && got.bank == want.bank &&
                   got.org == want.org && got.offset == want.offset && got.size == want.size &&
                   got.id == want.id && got.filename == want.filename,
               "section %zu: [%s] type %u bank %x org %x offset %x size %llx id %u file %s; "
               "expected [%s] type %u bank %x org %x offset %x size %llx id %u file %s",
               i, got.name.c_str(), got.type, got.bank, got.org, got.offset,
               static_cast<unsigned long long>(got.size), got.id,
               got.filename ? got.filename->c_str() : "(none)", want.name.c_str(), want.type,
               want.bank, want.org, want.offset, static_cast<unsigned long long>(want.size),
               want.id, want.filename ? want.filename->c_str() : "(none)");
  }
}

void checkLabels(const char *path, const SyntaxResult &syntax) {
  std::unique_ptr<tarvolex::LabelRepository> repository = tarvolex::createLabelRepository();
  FUZZ_CHECK(repository != nullptr, "no label repository");

  g_Messages.clear();
  const int result = tarvolex::loadLabels(path, repository.get());
  const LabelsResult expected = modelLabels(syntax);

  FUZZ_CHECK(result == 0 || result == 1, "loadLabels gave %d", result);
  FUZZ_CHECK((result == 1) == expected.ok, "loadLabels gave %d, expected %d", result,
             expected.ok ? 1 : 0);
  FUZZ_CHECK((result == 1) == (g_Messages.errors == 0), "loadLabels gave %d after %d errors",
             result, g_Messages.errors);
  // Labels added before a failure stay.
  FUZZ_CHECK(repository->count == expected.added.size(), "%llu labels, expected %zu",
             static_cast<unsigned long long>(repository->count), expected.added.size());
  for (size_t i = 0; i < expected.added.size(); ++i) {
    const ModelLabel &want = expected.added[i];
    const char *name = nullptr;
    if (want.physical != tarvolex::kNoPhysicalAddress) {
      // Physical addresses are unique: the label is the one found.
      FUZZ_CHECK(tarvolex::findLabelByPhysicalAddress(repository.get(), want.physical, &name) == 1,
                 "label %s not found at physical %x", want.name.c_str(), want.physical);
      FUZZ_CHECK(want.name == name, "physical %x names '%s', expected '%s'", want.physical, name,
                 want.name.c_str());
    }
    // The oldest label of a logical address answers for it.
    const ModelLabel *oldest = &want;
    for (size_t j = 0; j < i; ++j) {
      if (expected.added[j].logical == want.logical) {
        oldest = &expected.added[j];
        break;
      }
    }
    FUZZ_CHECK(tarvolex::findLabelByLogicalAddress(repository.get(), want.logical, &name) == 1,
               "label %s not found at logical %x", want.name.c_str(), want.logical);
    FUZZ_CHECK(oldest->name == name, "logical %x names '%s', expected '%s'", want.logical, name,
               oldest->name.c_str());
  }
  tarvolex::deleteLabelRepository(repository.get());
  FUZZ_CHECK(repository->count == 0, "labels left after deleteLabelRepository");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static InputFile file;
  const uint8_t control = size > 0 ? data[0] : 0;
  const uint8_t *text = size > 0 ? data + 1 : data;
  const size_t length = size > 0 ? size - 1 : 0;
  file.assign(text, length);
  const SyntaxResult syntax =
      modelParse(std::string_view(reinterpret_cast<const char *>(text), length));

  checkSections(file.path(), syntax, control);
  checkLabels(file.path(), syntax);
  return 0;
}
