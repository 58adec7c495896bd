#include "rom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "message.h"

namespace tarvolex {

namespace {

constexpr long kHeaderSize = 0x200;
constexpr int kROMPages = 0x80;

// Block page shown by page p for a ROM block of n 8 KiB pages.
uint32_t blockPageFor(int p, uint64_t n) {
  if (n == 48) { // 384 KiB: the first 256 KiB twice, the last 128 KiB four times
    return p < 0x40 ? (p & 0x1F) : 0x20 + (p & 0x0F);
  }
  if (n == 64) { // 512 KiB: all of it, then its second half twice
    return p < 0x40 ? p : 0x20 + (p & 0x1F);
  }
  return static_cast<uint32_t>(p % n);
}

// Shows the ROM block of `length` bytes through pages 0x00-0x7F.
void mapROMPages(MemoryMap *map, uint64_t length) {
  const uint64_t n = length / kPageSize;
  for (int p = 0; p < kROMPages; ++p) {
    mapPage(map, p, MEMORY_ROM, blockPageFor(p, n) * kPageSize);
  }
}

} // namespace

int loadROM(const char *path, MemoryMap *map) {
  File file = openInputFile(path);
  if (!file) {
    TARVOLEX_ERROR("Unable to open %s : %s", path, std::strerror(errno));
    return 0;
  }

  long size = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    size = std::ftell(file.get());
  }
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    // A directory or a stream that cannot be measured.
    TARVOLEX_ERROR("Failed to read ROM data from %s : %s", path, std::strerror(errno));
    return 0;
  }

  long dataSize = size;
  if (size & kHeaderSize) {
    if (std::fseek(file.get(), kHeaderSize, SEEK_SET) != 0) {
      TARVOLEX_ERROR("Failed to jump rom header in %s: %s", path, std::strerror(errno));
      return 0;
    }
    dataSize = size & ~kHeaderSize;
  }
  // A file that is all header holds no ROM byte either.
  if (dataSize == 0) {
    TARVOLEX_ERROR("Empty file: %s", path);
    return 0;
  }

  Memory &rom = map->memory[MEMORY_ROM];
  const uint64_t length = (static_cast<uint64_t>(dataSize) + kPageSize - 1) & ~uint64_t{kPageSize - 1};
  // An image that fills whole 8 KiB pages is mapped rather than read: no copy, and no fresh page
  // of memory to fill for each 4 KiB of it, which costs more than all the rest of loading. The
  // run copies the bytes before it empties the image as one of its output files (copyViews); a
  // file cut short by another program while the run reads it would end the run with SIGBUS.
  if (length == static_cast<uint64_t>(dataSize) &&
      viewFile(&rom, fileno(file.get()), static_cast<uint64_t>(size),
               static_cast<uint64_t>(size - dataSize), length)) {
    mapROMPages(map, length);
    return 1;
  }
  if (!createMemory(&rom, length)) {
    TARVOLEX_ERROR("Failed to allocate ROM storage : %s", std::strerror(errno));
    return 0;
  }
  std::memset(rom.data.data(), 0xFF, length);

  const size_t read = std::fread(rom.data.data(), 1, static_cast<size_t>(dataSize), file.get());
  if (read != static_cast<size_t>(dataSize)) {
    const int error = std::ferror(file.get()) ? errno : EIO;
    destroyMemory(&rom);
    TARVOLEX_ERROR("Failed to read ROM data from %s : %s", path, std::strerror(error));
    return 0;
  }
  file.reset();

  mapROMPages(map, length);
  return 1;
}

} // namespace tarvolex
