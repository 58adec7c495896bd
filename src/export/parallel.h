#pragma once
// Independent pieces of work done by a few threads side by side.

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace tarvolex {

/// Threads the export uses at most (fewer where the machine has fewer processors).
constexpr unsigned kExportThreads = 8;

/// Calls work(i) for every i below `count`, on up to kExportThreads threads (this one among
/// them); returns when all are done. Running out of memory in any piece throws std::bad_alloc
/// here, after all threads have stopped.
template <typename Work> void runInParallel(unsigned count, Work &&work) {
  std::atomic<unsigned> next{0};
  std::atomic<bool> outOfMemory{false};
  const auto run = [&] {
    for (unsigned i = next++; i < count && !outOfMemory; i = next++) {
      try {
        work(i);
      } catch (const std::bad_alloc &) {
        outOfMemory = true;
      }
    }
  };
  const unsigned threads =
      std::min({std::max(std::thread::hardware_concurrency(), 1u), kExportThreads, count});
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 1; t < threads; ++t) {
      workers.emplace_back(run);
    }
  } catch (const std::exception &) {
    // Fewer threads then; this one works too.
  }
  run();
  for (std::thread &worker : workers) {
    worker.join();
  }
  if (outOfMemory) {
    throw std::bad_alloc();
  }
}

} // namespace tarvolex
