#pragma once
// An owned byte block of fixed size, or a read-only view of a file's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvolex {

/// Unmaps a file mapping of `size` bytes.
struct FileUnmapper {
  size_t size = 0;
  void operator()(void *address) const;
};

struct Memory {
  uint64_t length = 0;       ///< bytes held; 0 when the block holds no storage
  std::vector<uint8_t> data; ///< the bytes, zero-filled at creation; empty for a file view
  /// A file mapped read-only, whose bytes from `viewOffset` on are the block's instead of
  /// `data` (see viewFile), and the file's device and inode numbers.
  std::unique_ptr<void, FileUnmapper> view;
  size_t viewOffset = 0;
  uint64_t viewDevice = 0;
  uint64_t viewInode = 0;

  uint8_t *bytes() {
    return view ? static_cast<uint8_t *>(view.get()) + viewOffset : data.data();
  }
};

/// Gives the empty block `size` zero bytes. Returns 1, or 0 after reporting when the storage
/// cannot be had (the block then stays empty).
int createMemory(Memory *memory, uint64_t size);

/// Makes the empty block a read-only view of `length` bytes of the open file `fd`, from
/// `offset` on, all of which the file holds (`fileSize` bytes). Returns 1, or 0 when the file
/// cannot be mapped (nothing is reported; the block stays empty).
int viewFile(Memory *memory, int fd, uint64_t fileSize, uint64_t offset, uint64_t length);

/// Gives a block that is a file view bytes of its own, a copy of the file's: emptying or
/// shortening the file would otherwise take them away. Returns 1 (also for a block that is no
/// view), or 0 after reporting when the storage cannot be had (the block stays a view).
int copyView(Memory *memory);

/// Releases the block's storage; null and repeated calls are harmless.
void destroyMemory(Memory *memory);

} // namespace tarvolex
