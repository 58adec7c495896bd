/*
 * Sets up and empties byte blocks, keeping the recorded length equal to the vector's size.
 */
#include "memory.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "message.h"

namespace tarvolex {

int createMemory(Memory *memory, uint64_t size) {
  try {
    // The vector throws for an impossible size as well as for exhausted memory.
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

void destroyMemory(Memory *memory) {
  if (memory == nullptr) {
    return;
  }
  memory->data = {};
  memory->length = 0;
}

} // namespace tarvolex
