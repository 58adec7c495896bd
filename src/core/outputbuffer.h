#pragma once
// The buffered writer that the listings, the data sections and the label pass's progress share.

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tarvolex {

// Text gathered in a buffer of N bytes and written to a stream in large pieces.
template <size_t N> class Output {
public:
  explicit Output(FILE *stream) : stream_(stream) {}
  ~Output() { flush(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Room for n bytes (n at most N) at the returned position; commit() takes what was written.
  char *room(size_t n) {
    if (N - used_ < n) {
      flush();
    }
    return buffer_ + used_;
  }
  void commit(char *end) { used_ = static_cast<size_t>(end - buffer_); }

  void append(const char *text, size_t n) {
    if (n <= N) {
      char *p = room(n);
      std::memcpy(p, text, n);
      commit(p + n);
    } else {
      flush();
      std::fwrite(text, 1, n, stream_);
    }
  }

  void flush() {
    if (used_ != 0) {
      std::fwrite(buffer_, 1, used_, stream_);
      used_ = 0;
    }
  }

  // Writing in place: the free part of the buffer runs from cursor() to limit(); what is written
  // there is taken by commit() or drain().
  char *cursor() { return buffer_ + used_; }
  const char *limit() const { return buffer_ + N; }
  // Writes out everything before `at` and returns the start of the emptied buffer.
  char *drain(char *at) {
    commit(at);
    flush();
    return buffer_;
  }

private:
  FILE *stream_;
  size_t used_ = 0;
  char buffer_[N];
};

constexpr size_t kOutputBuffer = 1 << 16;
// A listing's buffer holds the whole file of an 8 KiB bank of code (about 100 KB), so that the
// file is written in one piece: the system takes pieces of 64 KiB and more at about a third of
// the cost of 4 KiB ones.
constexpr size_t kListingBuffer = 1 << 17;

} // namespace tarvolex
