#pragma once
// Independent pieces of work done by a few threads side by side.
//
// The threads are started once, at the first call, and wait between calls: an export makes a
// score of calls of a millisecond or two each, and starting and joining seven threads per call
// took a fifth of a millisecond or more each time.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarvolex {

/// Threads the export uses at most (fewer where the machine has fewer processors).
constexpr unsigned kExportThreads = 8;

/// One call of runInParallel: its pieces, each taken by one of the threads that work on it.
struct ParallelJob {
  void (*run)(void *work, unsigned piece) = nullptr;
  void *work = nullptr;
  unsigned count = 0;
  std::atomic<unsigned> next{0};
  std::atomic<bool> outOfMemory{false};
  unsigned helpers = 0; ///< threads of the pool working on it; guarded by the pool's mutex

  /// Takes and runs pieces until none is left (or memory ran out in one).
  void runPieces() {
    for (unsigned i = next++; i < count && !outOfMemory; i = next++) {
      try {
        run(work, i);
      } catch (const std::bad_alloc &) {
        outOfMemory = true;
      }
    }
  }
};

/// The threads that help every runInParallel of the process: kExportThreads - 1 of them (fewer
/// on a machine with fewer processors, or where no more could be started), waiting for jobs.
/// Jobs may be offered from several threads at once, and from within a piece of another job.
class WorkerPool {
public:
  static WorkerPool &instance() {
    static WorkerPool pool;
    return pool;
  }
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  /// Runs the pieces of `job` on this thread and on the pool's; returns once no thread works
  /// on it any more.
  void run(ParallelJob &job) {
    const auto helpers =
        static_cast<unsigned>(std::min<size_t>(threads_.size(), job.count > 0 ? job.count - 1 : 0));
    if (helpers > 0) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(&job);
      }
      if (helpers == threads_.size()) {
        wake_.notify_all();
      } else {
        for (unsigned h = 0; h < helpers; ++h) {
          wake_.notify_one();
        }
      }
    }
    job.runPieces();
    if (helpers > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      withdraw(&job);
      done_.wait(lock, [&] { return job.helpers == 0; });
    }
  }

  ~WorkerPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_) {
      thread.join();
    }
  }

private:
  WorkerPool() {
    const unsigned threads =
        std::min(std::max(std::thread::hardware_concurrency(), 1u), kExportThreads);
    try {
      threads_.reserve(threads - 1);
      for (unsigned t = 1; t < threads; ++t) {
        threads_.emplace_back([this] { serve(); });
      }
    } catch (const std::exception &) {
      // Fewer threads then; the caller of each job works too.
    }
  }

  // Takes `job` off the list of jobs with pieces left, if it is still there. Under the mutex.
  void withdraw(ParallelJob *job) {
    const auto at = std::find(jobs_.begin(), jobs_.end(), job);
    if (at != jobs_.end()) {
      jobs_.erase(at);
    }
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      ParallelJob *job = jobs_.front(); // the oldest first
      if (job->next >= job->count) {
        withdraw(job);
        continue;
      }
      job->helpers += 1;
      lock.unlock();
      job->runPieces();
      lock.lock();
      withdraw(job);
      if (--job->helpers == 0) {
        done_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_; ///< a job was offered, or the pool stops
  std::condition_variable done_; ///< a job's last helper left it
  std::vector<ParallelJob *> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

/// Calls work(i) for every i below `count`, on up to kExportThreads threads (this one among
/// them); returns when all are done. Running out of memory in any piece throws std::bad_alloc
/// here, after all threads have stopped working on it.
template <typename Work> void runInParallel(unsigned count, Work &&work) {
  using Callable = std::remove_reference_t<Work>;
  ParallelJob job;
  job.run = [](void *w, unsigned piece) { (*static_cast<Callable *>(w))(piece); };
  job.work = const_cast<void *>(static_cast<const void *>(std::addressof(work)));
  job.count = count;
  WorkerPool::instance().run(job);
  if (job.outOfMemory) {
    throw std::bad_alloc();
  }
}

} // namespace tarvolex
