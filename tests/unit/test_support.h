/*
 * Gives tests a temporary directory that deletes itself and a recorder that catches reported
 * messages. Both tie their effect to an object's lifetime: the constructor creates the directory
 * or redirects the global PrintMsg pointer, and the destructor undoes it. While a recorder lives,
 * calls through PrintMsg reach a static function, which formats the text and appends it to the
 * recorder found through one shared pointer. That pointer has room for one recorder, so two must
 * not live at once.
 */
#pragma once
// What several unit tests need: a scratch directory and a recorder of reported messages.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "message.h"

namespace tarvolex::test {

/// A fresh temporary directory, removed with everything in it.
class ScratchDir {
public:
  ScratchDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolex_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a scratch directory";
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    // The error_code form does not report a failed removal by throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &path() const { return path_; }

  /// Writes a file of the directory and returns its path.
  std::string write(const std::string &name, const std::string &content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The stream closes as the function returns, so the caller can read the file at once.
    return file.string();
  }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

private:
  std::filesystem::path path_;
};

struct Reported {
  MessageType type;
  std::string function;
  std::string text;
};

/// Stands in for PrintMsg while it lives and keeps every message reported.
class MessageRecorder {
public:
  MessageRecorder() : previous_(PrintMsg) {
    active() = this;
    PrintMsg = record;
  }
  ~MessageRecorder() {
    PrintMsg = previous_;
    active() = nullptr;
  }
  MessageRecorder(const MessageRecorder &) = delete;
  MessageRecorder &operator=(const MessageRecorder &) = delete;

  const std::vector<Reported> &reported() const { return reported_; }
  void clear() { reported_.clear(); }

  /// Each message as "E:", "W:" or "I:" followed by its text.
  std::vector<std::string> tagged() const {
    std::vector<std::string> rows;
    for (const Reported &r : reported_) {
      const char *kind = r.type == MESSAGE_TYPE_ERROR     ? "E:"
                         : r.type == MESSAGE_TYPE_WARNING ? "W:"
                                                          : "I:";
      rows.push_back(kind + r.text);
    }
    return rows;
  }
  /// The texts alone.
  std::vector<std::string> texts() const {
    std::vector<std::string> rows;
    for (const Reported &r : reported_) {
      rows.push_back(r.text);
    }
    return rows;
  }

private:
  static MessageRecorder *&active() {
    static MessageRecorder *recorder = nullptr;
    return recorder;
  }

  __attribute__((format(printf, 5, 6))) static void record(MessageType type, const char *, ssize_t,
                                                           const char *function,
                                                           const char *format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring the length uses up args, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    // One extra byte takes the terminator vsnprintf writes; pop_back removes it. A negative
    // length, which means a formatting error, counts as 0.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    va_end(args);
    text.pop_back();
    if (active() != nullptr) {
      active()->reported_.push_back({type, function, text});
    }
  }

  PrintMsgProc previous_;
  std::vector<Reported> reported_;
};

} // namespace tarvolex::test
