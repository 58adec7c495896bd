/*
 * Maps two blocks of RAM for software kept on CD images and fills mapped memory with stretches of
 * such an image. loadCD finds its destination through the page table, so the pages must be mapped
 * before it is called. Both functions report a failure through TARVOLEX_ERROR and return 0.
 */
#include "cd.h"

#include <cerrno>
#include <cstring>

#include "message.h"

namespace tarvolex {

namespace {

constexpr uint64_t kCDRAMSize = 0x10000;
constexpr uint64_t kSystemCardRAMSize = 0x30000;
constexpr int kCDRAMFirstPage = 0x80;
constexpr int kSystemCardRAMFirstPage = 0x68;

} // namespace

int addCDRAMMemoryMap(MemoryMap *map) {
  if (!createMemory(&map->memory[MEMORY_CD_RAM], kCDRAMSize)) {
    TARVOLEX_ERROR("Failed to allocate cd memory!\n");
    destroyMemoryMap(map);
    return 0;
  }
  for (uint32_t i = 0; i < kCDRAMSize / kPageSize; ++i) {
    mapPage(map, kCDRAMFirstPage + static_cast<int>(i), MEMORY_CD_RAM, i * kPageSize);
  }
  if (!createMemory(&map->memory[MEMORY_SYSTEM_CARD_RAM], kSystemCardRAMSize)) {
    TARVOLEX_ERROR("Failed to allocate system card memory!\n");
    destroyMemoryMap(map);
    return 0;
  }
  // 0x30000 / 0x2000 gives 24 pages, 0x68 to 0x7F, ending right below the first CD RAM page; a
  // larger block would take over entries mapped above.
  for (uint32_t i = 0; i < kSystemCardRAMSize / kPageSize; ++i) {
    mapPage(map, kSystemCardRAMFirstPage + static_cast<int>(i), MEMORY_SYSTEM_CARD_RAM,
            i * kPageSize);
  }
  return 1;
}

int loadCD(const char *path, int32_t position, uint64_t size, uint8_t bank, uint16_t org,
           MemoryMap *map) {
  // The bytes go into the one block behind the bank and never run on into another block.
  const PageEntry &entry = map->page[bank];
  if (entry.block == MEMORY_UNMAPPED) {
    TARVOLEX_ERROR("Bank %x is not mapped: %lu bytes at $%04x cannot be loaded", bank,
                   static_cast<unsigned long>(size), org);
    return 0;
  }
  Memory &block = map->memory[entry.block];
  const uint64_t start = entry.offset + (org & (kPageSize - 1));
  // Comparing with the room left avoids an overflow of start + size. Bank 0x81 with org 0x4100
  // gives start 0x2000 + 0x100 = 0x2100, which leaves 0xDF00 bytes of CD RAM; exactly that many
  // still fit.
  if (size > block.length - start) {
    TARVOLEX_ERROR("%lu bytes at bank %x, $%04x run past the end of the memory behind the bank",
                   static_cast<unsigned long>(size), bank, org);
    return 0;
  }

  File file = openInputFile(path);
  if (!file) {
    TARVOLEX_ERROR("Unable to open %s : %s", path, std::strerror(errno));
    return 0;
  }
  if (std::fseek(file.get(), position, SEEK_SET) != 0) {
    TARVOLEX_ERROR("Offset out of bound : %s", std::strerror(errno));
    return 0;
  }
  // The bytes go straight into the block, so a short read leaves those already read in place
  // although 0 is returned.
  const size_t read = std::fread(block.data.data() + start, 1, size, file.get());
  if (read != size) {
    // A short read without a system error means the image ended first.
    const char *reason = std::ferror(file.get()) ? std::strerror(errno) : "end of file";
    TARVOLEX_ERROR("Failed to read %d bytes : %s", static_cast<int>(size), reason);
    return 0;
  }
  return 1;
}

} // namespace tarvolex
