#pragma once
// Storage for the export's per-byte tables, a few MiB each: zeroed blocks, those of 2 MiB and
// more mapped with a request for huge pages where they fit, which saves page faults (where the
// system gives none all works the same). A table resized from empty starts as zeros at no cost.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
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
      void *block = std::calloc(n, sizeof(T));
      if (block == nullptr) {
        throw std::bad_alloc();
      }
      return static_cast<T *>(block);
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
      std::free(block);
    } else {
      munmap(block, bytes);
    }
  }
  template <typename U> bool operator==(const LargeBlockAllocator<U> &) const { return true; }

  // Blocks come zeroed: elements made without a value are left as they are, all bits zero,
  // so that a table starting out as zeros costs no pass over it.
  template <typename U> void construct(U *p) noexcept { (void)p; }
  template <typename U, typename... Args> void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

/// A per-byte table of the export.
template <typename T> using LargeVector = std::vector<T, LargeBlockAllocator<T>>;

} // namespace tarvolex
