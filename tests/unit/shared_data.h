#pragma once
// The real images beside the project (../shared/roms), which a fresh machine does not have:
// tests that need them skip when they are missing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvolex::test {

/// The folder of real images: $TARVOLEX_SHARED_DIR/roms when that is set, else the one beside
/// the source tree; empty when there is none.
inline std::filesystem::path sharedRomsDir() {
  const char *env = std::getenv("TARVOLEX_SHARED_DIR");
  const std::filesystem::path base = env != nullptr && *env != '\0'
                                         ? std::filesystem::path(env)
                                         : std::filesystem::path(TARVOLEX_SHARED_DEFAULT_DIR);
  std::error_code ignored;
  const std::filesystem::path roms = base / "roms";
  return std::filesystem::is_directory(roms, ignored) ? roms : std::filesystem::path();
}

/// A whole file as text; empty when it cannot be read.
inline std::string readText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tarvolex::test
