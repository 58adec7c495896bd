#pragma once
// References written as names: what each referenced operand or data byte of the project is
// written as, the labels the targets need, and the equates of the hardware and the RAM.
//
// A name has one value, the address where it is assembled. A reference through another window
// than its name's gets an expression of the right value: the name moved from its window to the
// reference's (`name-$c000+$6000`), so that it still follows the name when bytes move.

#include <cstdint>
#include <string>
#include <vector>

#include "labels.h"
#include "layout.h"
#include "memorymap.h"
#include "referencefile.h"
#include "section.h"

namespace tarvolex {

/// The references file and what it says, once read and checked against the image.
struct ReferenceInput {
  std::string path;
  std::vector<Reference> refs; ///< by position
  std::vector<int> lines;      ///< per reference: its line in the file
};

/// Reads `path` for an image of `banks` banks and checks that the image's bytes hold what each
/// line says. False after reporting one error that names the file and the line.
bool readReferenceFile(const std::string &path, const MemoryMap &map, uint32_t banks,
                       ReferenceInput *input);

constexpr uint32_t kNoBase = UINT32_MAX;

/// What the naming decided before the labels' names are settled.
struct ReferencePlan {
  /// Per reference into the image: the image position whose label names it (the target, the
  /// instruction a target inside one belongs to, or a target just before), else kNoBase (the
  /// RAM or the hardware); and the offset from there.
  std::vector<uint32_t> base;
  std::vector<int32_t> offset;
  /// Per reference: the label it is written with, or kNoLabelIndex (a generated name of the
  /// hardware or the RAM).
  std::vector<uint32_t> label;
  std::vector<uint32_t> used; ///< labels that must be defined, being named
};

/// Checks that each reference lies where its kind can be written (an immediate operand for
/// imm_*, a zero-page one for zp, an absolute one for abs, or data bytes) and decides what names
/// it; every such place without a label gets one (data_BB_AAAA, code_BB_AAAA). False after
/// reporting the first that does not fit, naming file and line, or when memory ran out.
bool placeReferences(const MemoryMap &map, const std::vector<Section> &sections,
                     const ExportLayout &layout, const ReferenceInput &input,
                     LabelRepository *labels, ReferencePlan *plan);

/// Once the labels are indexed again: the label of each reference, and the user's names of
/// RAM and hardware addresses (by their physical address, or their logical one).
void resolveReferenceLabels(const LabelRepository &labels, const LabelIndex &index,
                            const ExportLayout &layout, const ReferenceInput &input,
                            ReferencePlan *plan);

/// One reference as the project writes it: a label (with an offset, and moved to the window the
/// reference uses where that is another), or a name of the hardware or the RAM.
struct NamedReference {
  uint32_t at = 0;
  ReferenceKind kind = ReferenceKind::Abs;
  uint32_t label = kNoLabelIndex; ///< the label, or kNoLabelIndex: `name` instead
  uint32_t name = 0;              ///< index in ReferenceNames::plain
  int32_t offset = 0;             ///< from the label's place
  uint16_t named = 0;             ///< the value label + offset has
  uint16_t logical = 0;           ///< the value the reference needs
};

struct ReferenceNames {
  LargeVector<NamedReference> refs; ///< by position
  std::vector<std::string> plain;   ///< the names of the hardware and the RAM used
  std::string equates;              ///< equates.asm's groups of those names
  uint64_t hardware = 0, ram = 0;   ///< names defined there

  /// Appends what `r` is written as, without `#` or `<`: `name`, `low(name+2)`, `bank(name)`,
  /// `VDC_AR`, `name-$4000+$c000`.
  void append(std::string &out, const NamedReference &r, const ExportLayout &layout) const;
};

/// What naming the references needs of neither the labels' places nor their names: made
/// beside nameInLayout (see prepareReferenceNames).
struct ReferenceKeys {
  static constexpr uint32_t kNoKey = UINT32_MAX;
  /// Per reference without a label: the key of its hardware or RAM name (the address, 0x10000
  /// where it is written, 0x20000 for the hardware), else kNoKey.
  std::vector<uint32_t> keys;
  std::vector<uint32_t> met;      ///< the keys in the order first met
  LargeVector<uint32_t> number;   ///< per key: 1 + its place in `met`, or 0
  std::vector<std::string> names; ///< per key met: the name it is to have
  std::vector<uint8_t> groups;    ///< per key met: its group in equates.asm
};

/// Once resolveReferenceLabels is through: the records of `names->refs` but the values their
/// labels have, and the names of the hardware and the RAM they need, into `work`. Reads the
/// layout's bytes only, so that it may run beside nameInLayout. Throws std::bad_alloc when
/// memory runs out.
void prepareReferenceNames(const MemoryMap &map, const ReferenceInput &input,
                           const ReferencePlan &plan, const ExportLayout &layout,
                           ReferenceNames *names, ReferenceKeys *work);

/// The rest, once the layout's labels have their names (nameInLayout); hardware and RAM
/// names are defined in the layout's symbol table. Throws std::bad_alloc when memory runs out.
void nameReferences(const LabelRepository &labels, const ReferenceKeys &work, ExportLayout *layout,
                    ReferenceNames *names);

/// The line of an instruction whose operand bytes hold references: `line` as formatted, with
/// each referenced number replaced by its text. `refs` are those within the instruction.
void substituteOperands(std::string &line, uint8_t mode, uint32_t pos, const NamedReference *refs,
                        size_t count, const ReferenceNames &names, const ExportLayout &layout);

} // namespace tarvolex
