#pragma once
// Storage for the export's per-byte tables, a few MiB each: blocks of 2 MiB and more are mapped
// with a request for huge pages where they fit, which saves page faults; where the system gives
// none all works the same.

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <vector>

namespace tarvolex {

template <typename T> struct LargeBlockAllocator {
  using value_type = T;
  static constexpr size_t kLarge = size_t{2} << 20;

  LargeBlockAllocator() = default;
  template <typename U> LargeBlockAllocator(const LargeBlockAllocator<U> &) {}

  T *allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLarge) {
      return std::allocator<T>().allocate(n);
    }
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      throw std::bad_alloc();
    }
    madvise(block, bytes, MADV_HUGEPAGE); // a request only
    return static_cast<T *>(block);
  }
  void deallocate(T *block, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLarge) {
      std::allocator<T>().deallocate(block, n);
    } else {
      munmap(block, bytes);
    }
  }
  template <typename U> bool operator==(const LargeBlockAllocator<U> &) const { return true; }
};

/// A per-byte table of the export.
template <typename T> using LargeVector = std::vector<T, LargeBlockAllocator<T>>;

} // namespace tarvolex
