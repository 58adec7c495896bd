#pragma once
// A second, independent reading of the definitions-file rules (README.md, "Syntax of both
// definitions files", "The section definitions file", "The label definitions file"), written
// for the fuzz targets to hold the real readers against. It works on the whole file in memory,
// without the parser's line buffer, and predicts the callbacks, the result code and the line
// the parser stops at, then what the section and the label readers make of those callbacks.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex::fuzz {

// ---- The syntax -------------------------------------------------------------------------------

enum class EventKind : uint8_t { Begin, KeyValue, End };

struct Event {
  EventKind kind;
  std::string first;  ///< section name or key
  std::string second; ///< value
  int32_t line;       ///< the parser's line during the call

  bool operator==(const Event &) const = default;
};

struct SyntaxResult {
  uint32_t code = 0;
  int32_t line = 0;
  std::vector<Event> events; ///< every callback made, the failing one included
};

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Trims, checks and unescapes one name, key or value. Returns 0, 5 (empty) or 6 (invalid).
inline uint32_t modelValidate(std::string_view text, std::string *out) {
  size_t begin = 0;
  while (begin < text.size() && isBlank(text[begin])) {
    ++begin;
  }
  if (begin == text.size()) {
    return 5;
  }
  size_t end = text.size();
  while (isBlank(text[end - 1])) {
    --end;
  }
  static constexpr char kEscaped[] = {'n', 'r', 't', '\'', '"', '\\', '?', '=', ';'};
  static constexpr char kTranslated[] = {'\n', '\r', '\t', '\'', '"', '\\', '?', '=', ';'};
  std::string result;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '=' || c == ';' || c == ' ' || c == '\t') {
      return 6;
    }
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    if (i + 1 == end) {
      return 6;
    }
    const void *found = std::memchr(kEscaped, text[i + 1], sizeof(kEscaped));
    if (found == nullptr) {
      return 6;
    }
    result.push_back(kTranslated[static_cast<const char *>(found) - kEscaped]);
    ++i; // the escape letter is consumed; what it stands for is never looked at again
  }
  // The text handed to a callback is a C string: it ends at a NUL read from the file.
  *out = result.substr(0, result.find('\0'));
  return 0;
}

// Predicts a whole parse. `decide(i)` gives the result of the i-th callback (from 0).
template <class Decide> SyntaxResult modelParse(std::string_view file, Decide decide) {
  SyntaxResult r;
  size_t calls = 0;
  int32_t line = 0;
  const auto call = [&](EventKind kind, std::string first = {}, std::string second = {}) {
    r.events.push_back(Event{kind, std::move(first), std::move(second), line});
    return decide(calls++) > 0;
  };
  const auto stop = [&](uint32_t code) {
    r.code = code;
    r.line = line;
    return r;
  };

  size_t pos = 0;
  bool begun = false;
  for (;;) {
    ++line;
    while (pos < file.size() && isBlank(file[pos])) {
      ++pos;
    }
    if (pos == file.size()) {
      break;
    }
    const size_t start = pos;
    while (pos < file.size() && file[pos] != '\n' && file[pos] != '\r') {
      ++pos;
    }
    const bool atEnd = pos == file.size();
    std::string_view text = file.substr(start, pos - start);
    if (!atEnd) {
      ++pos; // CR and LF each end one line
    }
    while (!text.empty() && isBlank(text.back())) {
      text.remove_suffix(1);
    }
    if (text.empty()) {
      continue; // the end of the file is met only after blanks, at the top of the loop
    }
    if (text[0] == ';') {
      if (atEnd) {
        break; // a comment at the end goes straight to the end-of-file processing
      }
      continue;
    }
    if (text[0] == '=') {
      return stop(11);
    }
    if (text[0] == '[') {
      if (begun && !call(EventKind::End)) {
        return stop(9);
      }
      const size_t close = text.find(']', 1);
      if (close == std::string_view::npos) {
        return stop(7);
      }
      size_t rest = close + 1;
      while (rest < text.size() && isBlank(text[rest])) {
        ++rest;
      }
      if (rest < text.size() && text[rest] != ';') {
        return stop(8);
      }
      std::string name;
      if (const uint32_t code = modelValidate(text.substr(1, close - 1), &name); code != 0) {
        return stop(code);
      }
      if (!call(EventKind::Begin, name)) {
        return stop(9);
      }
      begun = true;
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      return stop(11);
    }
    std::string key;
    if (const uint32_t code = modelValidate(text.substr(0, equals), &key); code != 0) {
      return stop(code);
    }
    std::string value;
    if (equals + 1 != text.size()) {
      // The character after '=' belongs to the value even when it is a ';'.
      const size_t comment = text.find(';', equals + 2);
      const size_t valueEnd = comment == std::string_view::npos ? text.size() : comment;
      if (const uint32_t code = modelValidate(text.substr(equals + 1, valueEnd - equals - 1), &value);
          code != 0) {
        return stop(code);
      }
    }
    if (!call(EventKind::KeyValue, key, value)) {
      return stop(10);
    }
  }
  if (!begun) {
    return stop(4);
  }
  if (!call(EventKind::End)) {
    return stop(9);
  }
  return stop(0);
}

inline SyntaxResult modelParse(std::string_view file) {
  return modelParse(file, [](size_t) { return 1; });
}

// ---- Numbers ----------------------------------------------------------------------------------

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// What strtoul-style reading in base 16 sees: white space, a sign, "0x" when a digit follows,
// the digits. `digitsEnd` is where the number ends (0 when there is no digit at all).
struct HexText {
  bool negative = false;
  bool anyDigit = false;
  bool wide = false;       ///< more than 64 bits of digits
  uint64_t magnitude = 0;  ///< saturates when wide
  size_t digitsEnd = 0;
};

inline HexText scanHex(std::string_view text) {
  HexText h;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    h.negative = text[i] == '-';
    ++i;
  }
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
    h.anyDigit = true;
    if (h.magnitude >> 60 != 0) {
      h.wide = true;
      h.magnitude = UINT64_MAX;
    } else {
      h.magnitude = (h.magnitude << 4) | static_cast<uint64_t>(hexDigit(text[i]));
    }
  }
  h.digitsEnd = h.anyDigit ? i : 0;
  return h;
}

// Unsigned 32-bit reading of a section value: too wide reads as 0xFFFFFFFF, '-' negates.
inline uint32_t readUnsigned32(std::string_view text) {
  const HexText h = scanHex(text);
  if (h.wide || h.magnitude > UINT32_MAX) {
    return UINT32_MAX;
  }
  const auto m = static_cast<uint32_t>(h.magnitude);
  return h.negative ? 0u - m : m;
}

// Signed 32-bit reading of a section value, clamped.
inline int64_t readSigned32(std::string_view text) {
  const HexText h = scanHex(text);
  if (h.negative) {
    return (h.wide || h.magnitude > 0x80000000u) ? -int64_t{0x80000000}
                                                  : -static_cast<int64_t>(h.magnitude);
  }
  return (h.wide || h.magnitude > 0x7FFFFFFF) ? int64_t{0x7FFFFFFF}
                                              : static_cast<int64_t>(h.magnitude);
}

// A label value: the whole text one hexadecimal number of at most 32 bits.
inline std::optional<uint32_t> readAddress(std::string_view text) {
  if (text.empty()) {
    return 0u;
  }
  const HexText h = scanHex(text);
  if (!h.anyDigit || h.digitsEnd != text.size() || h.wide || h.magnitude > UINT32_MAX) {
    return std::nullopt;
  }
  const auto m = static_cast<uint32_t>(h.magnitude);
  return h.negative ? 0u - m : m;
}

// ---- The section definitions file -------------------------------------------------------------

struct ModelSection {
  uint8_t type = 0;
  std::string name;
  uint8_t bank = 0;
  uint16_t org = 0;
  uint32_t offset = 0;
  int64_t size = 0;
  uint8_t id = 0;
  std::optional<std::string> filename;
};

// The sections the file gives after `reserved` entries, or nothing when the reading fails.
// Choices of this program on top of the syntax: a key before the first header, a negative size
// and a section without filename are refused.
inline std::optional<std::vector<ModelSection>> modelSections(const SyntaxResult &syntax,
                                                              size_t reserved) {
  if (syntax.code != 0) {
    return std::nullopt;
  }
  static constexpr const char *kKeys[] = {"type", "bank", "org", "offset", "size", "id", "filename"};
  std::vector<ModelSection> list;
  uint32_t given = 0;
  bool current = false;
  for (const Event &e : syntax.events) {
    if (e.kind == EventKind::Begin) {
      ModelSection s;
      s.name = e.first;
      s.id = static_cast<uint8_t>((reserved + list.size()) % 256);
      list.push_back(std::move(s));
      given = 0;
      current = true;
      continue;
    }
    if (!current) {
      return std::nullopt;
    }
    ModelSection &s = list.back();
    if (e.kind == EventKind::KeyValue) {
      size_t k = 0;
      while (k < 7 && e.first != kKeys[k]) {
        ++k;
      }
      if (k == 7 || (given & (1u << k)) != 0) {
        return std::nullopt;
      }
      given |= 1u << k;
      const std::string &v = e.second;
      // The numbers (bank, org, offset, size, id) refuse a leading '$'.
      if (k >= 1 && k <= 5 && !v.empty() && v[0] == '$') {
        return std::nullopt;
      }
      switch (k) {
      case 0: {
        std::string lower;
        for (const char c : v) {
          lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        if (lower == "bin_data") {
          s.type = 0;
        } else if (lower == "inc_data") {
          s.type = 1;
        } else if (lower == "code") {
          s.type = 2;
        } else {
          return std::nullopt;
        }
        break;
      }
      case 1:
      case 2:
      case 3: {
        const uint32_t n = readUnsigned32(v);
        if (n == UINT32_MAX) {
          return std::nullopt;
        }
        if (k == 1) {
          s.bank = static_cast<uint8_t>(n);
        } else if (k == 2) {
          s.org = static_cast<uint16_t>(n);
        } else {
          s.offset = n;
        }
        break;
      }
      case 4: {
        const int64_t n = readSigned32(v);
        if (n == 0x7FFFFFFF || n < 0) {
          return std::nullopt;
        }
        s.size = n;
        break;
      }
      case 5: {
        const uint32_t n = readUnsigned32(v);
        if (n > 0xFF) {
          return std::nullopt;
        }
        s.id = static_cast<uint8_t>(n);
        break;
      }
      default:
        s.filename = v;
        break;
      }
      continue;
    }
    // End of the section: type, bank, org and filename are required.
    if ((given & 0x47) != 0x47) {
      return std::nullopt;
    }
    if ((given & (1u << 3)) == 0) {
      s.offset = (uint32_t{s.bank} << 13) | (s.org & 0x1FFFu);
    }
    if (s.type != 2 && s.size == 0) {
      return std::nullopt;
    }
    current = false;
  }
  return list;
}

// ---- The label definitions file ---------------------------------------------------------------

struct ModelLabel {
  std::string name;
  uint16_t logical = 0;
  int32_t physical = -1;
};

struct LabelsResult {
  bool ok = false;
  std::vector<ModelLabel> added; ///< in order; they stay in the repository after a failure
};

inline LabelsResult modelLabels(const SyntaxResult &syntax) {
  LabelsResult r;
  ModelLabel current;
  unsigned flags = 0;
  for (const Event &e : syntax.events) {
    if (e.kind == EventKind::Begin) {
      current = ModelLabel{e.first.substr(0, 63), 0, -1};
      flags = 0;
    } else if (e.kind == EventKind::KeyValue) {
      const std::optional<uint32_t> value = readAddress(e.second);
      if (!value) {
        return r;
      }
      if (e.first == "physical") {
        flags |= 1;
        current.physical = static_cast<int32_t>(*value);
      } else if (e.first == "logical") {
        flags |= 2;
        current.logical = static_cast<uint16_t>(*value);
      }
    } else {
      if (flags != 3) {
        return r;
      }
      if (current.physical != -1) {
        for (const ModelLabel &l : r.added) {
          if (l.physical == current.physical) {
            return r;
          }
        }
      }
      r.added.push_back(current);
    }
  }
  r.ok = syntax.code == 0;
  return r;
}

} // namespace tarvolex::fuzz
