/*
 * Fills, copies and empties a byte block whose bytes live in a vector or in a read-only file
 * mapping. While `view` is set, bytes() answers from the mapping, otherwise from `data`. copyView
 * switches a block from one to the other, after which pointers taken earlier from bytes() no
 * longer hold.
 */
#include "memory.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>

#include "message.h"

namespace tarvolex {

int createMemory(Memory *memory, uint64_t size) {
  try {
    memory->data.assign(size, 0);
  } catch (const std::exception &) {
    memory->data = {};
    memory->length = 0;
    errno = ENOMEM;
    TARVOLEX_ERROR("Unable to allocate memory : %s.\n", std::strerror(errno));
    return 0;
  }
  memory->length = size;
  return 1;
}

void FileUnmapper::operator()(void *address) const { munmap(address, size); }

int viewFile(Memory *memory, int fd, uint64_t fileSize, uint64_t offset, uint64_t length) {
  // Subtracting avoids a sum that could wrap: with `offset` 0x200, a `length` of
  // 0xFFFFFFFFFFFFFF00 would add up to 0x100 and pass.
  if (offset > fileSize || length > fileSize - offset) {
    return 0;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return 0;
  }
  // Every page is mapped at once: one call instead of a fault per page.
  void *address = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (address == MAP_FAILED) {
    return 0;
  }
  // munmap needs the start and full size of the mapping, so the pointer kept is the file's first
  // byte.
  memory->view = std::unique_ptr<void, FileUnmapper>(address, FileUnmapper{fileSize});
  memory->viewOffset = offset;
  memory->viewDevice = static_cast<uint64_t>(info.st_dev);
  memory->viewInode = static_cast<uint64_t>(info.st_ino);
  memory->length = length;
  return 1;
}

int copyView(Memory *memory) {
  if (!memory->view) {
    return 1;
  }
  try {
    const uint8_t *bytes = memory->bytes();
    memory->data.assign(bytes, bytes + memory->length);
  } catch (const std::exception &) {
    memory->data = {};
    errno = ENOMEM;
    TARVOLEX_ERROR("Unable to allocate memory : %s.\n", std::strerror(errno));
    return 0;
  }
  // The mapping was the source of the copy, so it may go only now.
  memory->view.reset();
  memory->viewOffset = 0;
  return 1;
}

void destroyMemory(Memory *memory) {
  if (memory == nullptr) {
    return;
  }
  memory->data = {};
  memory->view.reset();
  memory->viewOffset = 0;
  memory->viewDevice = 0;
  memory->viewInode = 0;
  memory->length = 0;
}

} // namespace tarvolex
