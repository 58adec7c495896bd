#pragma once
// The project's files: their text, and how they reach the project folder whole or not at all.

#include <cstdint>
#include <string>
#include <vector>

#include "exporthints.h"
#include "layout.h"
#include "memorymap.h"
#include "refnames.h"
#include "section.h"
#include "textwriter.h"

namespace tarvolex {

/// Everything the texts are made from.
struct ProjectInput {
  const MemoryMap *map = nullptr;
  const std::vector<Section> *sections = nullptr;
  const LabelRepository *labels = nullptr;
  const ExportLayout *layout = nullptr;
  std::string imageName;             ///< the image's file name, for comments
  uint64_t imageBytes = 0;           ///< its ROM bytes (header excluded)
  bool header = false;               ///< it had a 512-byte header
  std::vector<std::string> binFiles; ///< per section: its .incbin file, or empty
  const ReferenceNames *references = nullptr; ///< operands and data written as names; may be null
  bool sf2 = false; ///< more than 1 MiB: built with PCEAS's Street Fighter II mapper (--sf2)
  /// The hints' comments by image position, in position order; may be null.
  const std::vector<std::pair<uint32_t, std::string>> *comments = nullptr;
  /// The hints' stretches of words, pointers and text, in position order; may be null.
  const std::vector<DataKindRange> *dataKinds = nullptr;
  const ExportTexts *texts = nullptr; ///< texts written as text; may be null
};

/// The command that assembles the project in its folder: "pceas --raw main.asm", with --sf2
/// for an image of more than 1 MiB.
const char *buildCommand(const ProjectInput &input);

/// The banks PCEAS writes for the project: the image's, and for --sf2 padded to 2 MiB at least
/// and to a multiple of 512 KiB.
uint32_t builtBanks(const ProjectInput &input);

/// The name of bank `bank`'s file: "bank_00.asm", ...
std::string bankFileName(uint32_t bank);

/// Gives every bin_data section that has bytes in the image a file name of its own.
void nameBinFiles(const std::vector<Section> &sections, const ExportLayout &layout,
                  std::vector<std::string> *names);

void writeBankText(const ProjectInput &input, uint32_t bank, std::string &out);
void writeMainText(const ProjectInput &input, std::string &out);
void writeEquatesText(const ProjectInput &input, std::string &out);
void writeReadmeText(const ProjectInput &input, std::string &out);
/// The bytes of a bin_data section, as the image holds them.
void writeBinBytes(const ProjectInput &input, const Section &section, std::string &out);

/// Files written into a staging folder and moved into place only when every one is complete: a
/// failure leaves the project folder as it was. For a new project folder the staging folder is
/// made beside it and renamed into it; for an existing one it is made inside and each file is
/// moved.
class ProjectFolder {
public:
  ProjectFolder() = default;
  ProjectFolder(const ProjectFolder &) = delete;
  ProjectFolder &operator=(const ProjectFolder &) = delete;
  /// Removes what is staged, unless commit() succeeded.
  ~ProjectFolder();

  /// Creates `dir` when missing and the staging folder in it. False after reporting.
  bool open(const std::string &dir);
  /// Writes a whole file into the staging folder. False after reporting.
  bool add(const std::string &name, const std::string &content);
  /// Takes note of a file that write() will write, from any thread.
  void expect(const std::string &name) { names_.push_back(name); }
  /// Writes a whole file into the staging folder, reporting nothing: 0, or the error number
  /// with `*opening` telling whether the file could not be created. Safe from several threads
  /// at once for files of different names.
  int write(const std::string &name, const std::string &content, bool *opening) const;
  /// Reports what write() returned for `name`.
  void report(const std::string &name, int error, bool opening) const;
  /// Moves every staged file into the project folder. False after reporting.
  bool commit();

private:
  void discard();

  std::string dir_;
  std::string staging_;
  std::vector<std::string> names_;
  bool createdDir_ = false;
  bool wholeDir_ = false; ///< the staging folder becomes the project folder
  bool committed_ = false;
};

} // namespace tarvolex
