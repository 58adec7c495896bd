#pragma once
// The project folder's manifest: the files the export wrote there, each with its CRC-32 and
// size, so that exporting again can tell the files a user has changed from its own.
//
//   ; tarvolex-export wrote these files: CRC-32, size in bytes, name
//   9b0e4c1f 8731 bank_00.asm

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex {

/// The manifest's file name in the project folder.
constexpr const char *kManifestName = "checksums.txt";

/// The CRC-32 of `bytes` (the polynomial of zip and PNG: "123456789" gives cbf43926).
uint32_t crc32(std::string_view bytes);

struct FileSum {
  std::string name;
  uint32_t crc = 0;
  uint64_t size = 0;
};

/// The manifest's text for these files, in their order.
std::string manifestText(const std::vector<FileSum> &files);

/// The files of `names` that stand in `dir` as regular files other than the manifest there
/// says the export wrote them: changed since, or never written by it (a folder without a
/// manifest has only such files). Files that are missing or no regular file are not among
/// them. In the order of `names`.
std::vector<std::string> changedFiles(const std::string &dir,
                                      const std::vector<std::string> &names);

} // namespace tarvolex
