#pragma once
// tarvolex-export --html: the project's source as linked pages that a browser opens from disk.
// Each page shows the lines the export writes for the project; every name the lines define is
// an anchor, every use of it a link, and every definition lists the lines that use it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "htmlsource.h"
#include "svgmap.h"

namespace tarvolex {

struct PagesInput {
  std::string imageName;         ///< the image's file name, for titles
  std::vector<SourceFile> files; ///< the project's source files, bank files first in bank order
  /// Per bank file, the physical page it is seen through (for the go-to box), or UINT32_MAX
  /// for a bank that no page shows.
  std::vector<uint32_t> bankPages;
  /// What each image byte is, 8 KiB per bank file, for the picture.
  std::span<const MapByte> bytes;
};

struct PageFile {
  std::string name;
  std::string content;
};

/// What the pages show, for the summary.
struct PagesFigures {
  uint64_t routines = 0;
  uint64_t names = 0;
  uint64_t ramAddresses = 0; ///< addresses of the RAM and hardware page
  uint64_t texts = 0;        ///< data lines with a string
};

/// Every page and the files beside them: index.html, one page per source file
/// ("bank_03.html", "equates.html", ...), ram.html, names.js, pages.js and style.css. Throws
/// std::bad_alloc when memory runs out.
std::vector<PageFile> renderPages(const PagesInput &input, PagesFigures *figures);

/// The marker that tells a folder of pages from any other folder: index.html holds it.
extern const char *const kPagesGenerator;

/// Puts `pages` into `dir` in place of what it held, as a whole: written beside it first and
/// swapped in at the end, so a failure leaves the earlier pages. A `dir` that exists must be
/// empty or hold pages written before. Returns false after reporting.
bool writePagesFolder(const std::string &dir, const std::vector<PageFile> &pages);

} // namespace tarvolex
