/*
 * Parses a hints file of [name] sections with key = value lines into a list of checked hints, and
 * recognises names that follow the generated patterns. Reader goes through the text line by line:
 * a heading opens a Pending section, each key line is split by keyValue and stored by apply, and
 * finish checks the section as a whole once the next heading or the end of the text is reached.
 * Rules that involve several keys therefore belong in finish, since keys may come in any order.
 * The first error is reported with its line and ends the reading; hints finished before it are
 * already in the output.
 */
#include "hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "cfg.h"
#include "message.h"
#include "symbols.h"

namespace tarvolex {

namespace {

constexpr uint32_t kPhysicalSpace = 0x200000; // 256 banks of 8 KiB
constexpr uint32_t kIsoLimit = 0xFFFFFFFFu;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only narrows the view, so the result still points into the caller's text. A carriage return is
// not blank here; read takes it off beforehand.
std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A whole hexadecimal number, with an optional 0x, of at most 8 digits.
std::optional<uint32_t> hexNumber(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  }
  // Eight digits fill 32 bits exactly, so the shifts below lose nothing. A bare "0x" is empty by
  // now and is refused too.
  if (text.empty() || text.size() > 8) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (const char c : text) {
    if (!isHex(c)) {
      return std::nullopt;
    }
    // Digits sort before letters in ASCII, and | 0x20 makes a letter lower case: "1F" gives 1,
    // then 1 << 4 | 15 = 31.
    value = value << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// Exactly `digits` hexadecimal digits, lower case only: unlike hexNumber this matches the spelling
// of generated names, so "C000" fails where "c000" passes.
bool hexRun(std::string_view text, size_t digits) {
  if (text.size() != digits) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The text as the definitions files' syntax gives it: trimmed, escapes resolved; empty on a
// forbidden character or a bad escape.
std::optional<std::string> plainText(std::string_view text) {
  // ValidateString takes a writable, terminated buffer, so it gets a copy; its result becomes a
  // string of its own before that copy goes away.
  std::string copy(text);
  copy.push_back('\0');
  char *out = nullptr;
  if (ValidateString(copy.data(), copy.data() + text.size(), &out) != CFG_OK) {
    return std::nullopt;
  }
  return std::string(out);
}

// One hint in the making: which keys it has had.
struct Pending {
  Hint hint;
  // Set when the key was read, whatever its value: physical = -1 has to count as given, and
  // logical = 0 as well.
  bool havePhysical = false;
  bool haveLogical = false;
  // Serves to refuse a repeated key with the line of the first, and tells finish whether window
  // and bank were given.
  std::unordered_map<std::string, int> keys; ///< key -> line
  int tableLine = 0;
};

// Holds the state of one reading: the open section and the names used so far. A Reader is good for
// one text, as names_ is not cleared between calls of read.
class Reader {
public:
  Reader(const char *name, HintsFile *out) : name_(name), out_(out) {}

  // Returns 0 so that callers can report and leave in one statement; in the methods that return
  // bool it becomes false.
  int fail(int line, const std::string &what) {
    TARVOLEX_ERROR("%s:%d: %s", name_, line, what.c_str());
    return 0;
  }
  // The message in parts: g++ 12 warns wrongly about "text" + std::string.
  int fail(int line, std::initializer_list<std::string_view> parts) {
    std::string what;
    for (const std::string_view part : parts) {
      what += part;
    }
    return fail(line, what);
  }

  int read(std::string_view text) {
    int line = 0;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      std::string_view raw =
          text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
      // After a final newline `at` equals the size and the loop ends, so no empty last line is
      // counted; a last line without a newline is still read.
      at = end == std::string_view::npos ? text.size() : end + 1;
      ++line;
      if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
      }
      // plainText builds its result from a terminated string, which a NUL inside the line would
      // cut short without an error.
      if (raw.find('\0') != std::string_view::npos) {
        return fail(line, "a NUL byte: not a text file");
      }
      const std::string_view content = trim(raw);
      if (content.empty() || content.front() == ';') {
        continue;
      }
      if (content.front() == '[') {
        // The section before must be finished first: heading replaces current_, and the names of
        // earlier sections have to be registered in order.
        if (!finish()) {
          return 0;
        }
        if (!heading(content, line)) {
          return 0;
        }
        continue;
      }
      if (!current_) {
        return fail(line, "a key before the first [name] heading");
      }
      if (!keyValue(content, line)) {
        return 0;
      }
    }
    // No heading follows the last section, so it is checked and kept here. A text without sections
    // succeeds with no hints.
    return finish() ? 1 : 0;
  }

private:
  bool heading(std::string_view content, int line) {
    // The first ']' closes the name, even after a backslash. For "[main] ; note" close is 5, and
    // the four characters from index 1 are the name.
    const size_t close = content.find(']');
    if (close == std::string_view::npos) {
      return fail(line, "a heading without its closing ']'");
    }
    const std::string_view after = trim(content.substr(close + 1));
    if (!after.empty() && after.front() != ';') {
      return fail(line, "text after a heading's ']' that is no ';' comment");
    }
    const std::optional<std::string> name = plainText(content.substr(1, close - 1));
    if (!name) {
      return fail(line, "a heading's name that is empty or holds a space, '=', ';' or a bad "
                        "escape");
    }
    current_ = std::make_unique<Pending>();
    current_->hint.line = line;
    // A "-" leaves the name empty, which finish and sectionName take as no name.
    if (*name != "-") {
      if (!isValidSymbol(*name)) {
        return fail(line, {"\"", *name,
                           "\" is no name a listing can carry (a letter or '_', then "
                           "letters, digits, '_' or '.', at most 63): use [-] for none"});
      }
      current_->hint.name = *name;
    }
    return true;
  }

  bool keyValue(std::string_view content, int line) {
    // Looks for the first '=' that no backslash escapes, stepping over a backslash together with
    // the character after it. In "a\=b = 1" the one at index 2 is skipped and the one at index 5
    // splits the line. A backslash at the very end steps past the size, hence >= in the test
    // below.
    size_t eq = 0;
    while (eq < content.size() && content[eq] != '=') {
      eq += content[eq] == '\\' ? 2 : 1;
    }
    if (eq >= content.size()) {
      return fail(line, "a line that is no [name] heading, no key = value and no ';' comment");
    }
    const std::optional<std::string> key = plainText(content.substr(0, eq));
    if (!key) {
      return fail(line, "an empty key, or one that holds a space, ';' or a bad escape");
    }
    std::string_view rest = trim(content.substr(eq + 1));
    std::string value;
    if (rest.starts_with('"')) {
      if (!quoted(rest, line, value)) {
        return false;
      }
    } else {
      // An escaped semicolon belongs to the value: "a\;b ; note" is cut at the second one. If
      // there is none, or nothing follows '=', the position becomes npos and the whole rest goes
      // to plainText; 0 therefore means that a comment stands where the value should be.
      size_t semicolon = 0; // the first that no backslash escapes
      while (semicolon < rest.size() && rest[semicolon] != ';') {
        semicolon += rest[semicolon] == '\\' ? 2 : 1;
      }
      semicolon = semicolon >= rest.size() ? std::string_view::npos : semicolon;
      if (semicolon == 0) {
        return fail(line, "no value after '='");
      }
      const std::optional<std::string> plain =
          plainText(rest.substr(0, semicolon == std::string_view::npos ? rest.size() : semicolon));
      if (!plain) {
        return fail(line, "a value that is empty or holds a space (put text with spaces in "
                          "double quotes) or a bad escape");
      }
      value = *plain;
    }
    Pending &p = *current_;
    if (const auto seen = p.keys.find(*key); seen != p.keys.end()) {
      return fail(line, {"\"", *key, "\" given twice in [", sectionName(), "] (first at line ",
                         std::to_string(seen->second), ")"});
    }
    // Recorded before apply, because finish looks window and bank up here rather than in the hint.
    p.keys.emplace(*key, line);
    return apply(*key, value, line);
  }

  // "text" with \" \\ \n \t escapes; after the closing quote only a ';' comment.
  bool quoted(std::string_view rest, int line, std::string &value) {
    // Starts behind the opening quote, which keyValue has already seen. Spaces and semicolons are
    // taken as they are, so only a quoted value can hold a plain space.
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] != '\\') {
        value += rest[i];
        continue;
      }
      // A backslash as the last character leaves i at the size, so it is reported below as a
      // missing closing quote.
      if (++i >= rest.size()) {
        break;
      }
      switch (rest[i]) {
      case '"':
      case '\\':
        value += rest[i];
        break;
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      default:
        return fail(line, std::string("a bad escape \\") + rest[i] +
                              " in quotes (\\\", \\\\, \\n and \\t are taken)");
      }
    }
    if (i >= rest.size()) {
      return fail(line, "a quoted value without its closing '\"'");
    }
    const std::string_view after = trim(rest.substr(i + 1));
    if (!after.empty() && after.front() != ';') {
      return fail(line, "text after a quoted value that is no ';' comment");
    }
    return true;
  }

  std::string sectionName() const {
    // Gives "-" for a nameless section, so messages show the heading as it stands in the file.
    return current_->hint.name.empty() ? "-" : current_->hint.name;
  }

  // Takes 0 to `limit` inclusive and leaves `out` alone on failure. The message buffer is fixed,
  // so a very long value is cut in the message.
  bool number(const std::string &key, const std::string &value, int line, uint32_t limit,
              uint32_t &out) {
    const std::optional<uint32_t> n = hexNumber(value);
    if (!n || *n > limit) {
      char text[160];
      std::snprintf(text, sizeof text, "%s = %s: not a hexadecimal number from 0 to %x",
                    key.c_str(), value.c_str(), static_cast<unsigned>(limit));
      return fail(line, text);
    }
    out = *n;
    return true;
  }

  bool yesNo(const std::string &key, const std::string &value, int line, bool &out) {
    if (value == "yes" || value == "no") {
      out = value == "yes";
      return true;
    }
    return fail(line, key + " = " + value + ": yes or no");
  }

  // Checks each value by itself and stores it in the open hint; what depends on other keys waits
  // for finish. A new key needs a branch here and a place in the list of the last message.
  bool apply(const std::string &key, const std::string &value, int line) {
    Pending &p = *current_;
    Hint &h = p.hint;
    uint32_t n = 0;
    if (key == "physical") {
      if (value == "-1") {
        h.physical = kHintNoAddress;
      } else {
        const std::optional<uint32_t> v = hexNumber(value);
        // Addresses end at 1fffff; ffffffff passes as the unsigned spelling of -1, and both mean
        // no address.
        if (!v || (*v >= kPhysicalSpace && *v != 0xFFFFFFFFu)) {
          return fail(line, {"physical = ", value,
                             ": not -1 or a hexadecimal physical address below 200000"});
        }
        h.physical = *v == 0xFFFFFFFFu ? kHintNoAddress : static_cast<int32_t>(*v);
      }
      p.havePhysical = true;
    } else if (key == "logical") {
      if (!number(key, value, line, 0xFFFF, n)) {
        return false;
      }
      h.logical = static_cast<uint16_t>(n);
      p.haveLogical = true;
    } else if (key == "comment") {
      h.comment = value;
    } else if (key == "holds") {
      // "data" and "bytes" are two words for the same kind, and messages built with holdsName say
      // "bytes" for either.
      static constexpr std::pair<const char *, HintHolds> kWords[] = {
          {"routine", HintHolds::Routine}, {"code", HintHolds::Code},
          {"data", HintHolds::Bytes},      {"bytes", HintHolds::Bytes},
          {"words", HintHolds::Words},     {"pointers", HintHolds::Pointers},
          {"text", HintHolds::Text}};
      for (const auto &[word, holds] : kWords) {
        if (value == word) {
          h.holds = holds;
          return true;
        }
      }
      return fail(line,
                  {"holds = ", value, ": routine, code, data, bytes, words, pointers or text"});
    } else if (key == "size") {
      // fail returns 0, so !fail(...) is true: a zero is reported and refused in the same
      // condition. That keeps 0 free to mean "no size given" in finish.
      if (!number(key, value, line, kPhysicalSpace, n) || (n == 0 && !fail(line, "size = 0"))) {
        return false;
      }
      h.size = n;
    } else if (key == "returns") {
      bool returns = true;
      if (!yesNo(key, value, line, returns)) {
        return false;
      }
      // The key is worded positively and the field negatively, so the answer is turned round:
      // returns = no sets neverReturns.
      h.neverReturns = !returns;
    } else if (key == "inline") {
      if (!number(key, value, line, 0xFF, n)) {
        return false;
      }
      h.inlineBytes = static_cast<uint8_t>(n);
    } else if (key == "keeps_mprs") {
      return yesNo(key, value, line, h.keepsMprs);
    } else if (key == "table") {
      if (!number(key, value, line, 0xFFFF, n)) {
        return false;
      }
      // Address 0 is a valid table; finish takes a negative value as none.
      h.table = static_cast<int32_t>(n);
    } else if (key == "table_words") {
      // A zero is refused here because finish reads tableWords == 0 as the key being absent.
      if (!number(key, value, line, 0x100, n) || (n == 0 && !fail(line, "table_words = 0"))) {
        return false;
      }
      h.tableWords = static_cast<uint16_t>(n);
    } else if (key == "window") {
      // An MPR number, or the first address of its window.
      const std::optional<uint32_t> v = hexNumber(value);
      // Above 7 the value must be a multiple of 2000 hexadecimal, the size of a window. The upper
      // limit keeps the shift below within 7: 4000 gives 2, e000 gives 7, while 10000 would give
      // 8.
      if (!v || *v > 0xFFFF || (*v > 7 && (*v & 0x1FFF) != 0)) {
        return fail(line, {"window = ", value,
                           ": an MPR from 0 to 7, or the first address of a window (2000, 4000, "
                           "... e000)"});
      }
      h.window = static_cast<int8_t>(*v > 7 ? *v >> 13 : *v);
    } else if (key == "bank") {
      if (!number(key, value, line, 0xFF, n)) {
        return false;
      }
      h.bank = static_cast<uint8_t>(n);
    } else if (key == "program") {
      // "overlay" is 7 characters, so a longer value has something after it, and that must be
      // digits only: "overlay12" passes, "overlay" and "overlay1a" do not.
      if (value != "boot" && !(value.starts_with("overlay") && value.size() > 7 &&
                               value.find_first_not_of("0123456789", 7) == std::string::npos)) {
        return fail(line, {"program = ", value, ": boot, or overlay1, overlay2, ..."});
      }
      h.program = value;
    } else if (key == "iso_offset") {
      // The limit is the largest 32-bit value, so only text that is no number of up to 8 digits is
      // refused.
      if (!number(key, value, line, kIsoLimit, n)) {
        return false;
      }
      h.isoOffset = n;
    } else {
      return fail(line, {"\"", key,
                         "\" is no key of a hints file (physical, logical, comment, holds, "
                         "size, returns, inline, keeps_mprs, table, table_words, window, bank, "
                         "program, iso_offset)"});
    }
    return true;
  }

  // Checks the section read last and keeps it.
  bool finish() {
    // Nothing is open at the first heading or in a text without sections; that is no error.
    if (!current_) {
      return true;
    }
    Pending &p = *current_;
    Hint &h = p.hint;
    // Errors found here concern the section as a whole, so they carry the line of its heading
    // rather than of a key.
    const int line = h.line;
    std::string where(1, '[');
    where += sectionName();
    where += "]: ";
    if (!p.havePhysical || !p.haveLogical) {
      return fail(line, where + "physical and logical are both needed (physical = -1 for any "
                                "bank)");
    }
    // Asked of the keys and not of the values, since MPR 0 and bank 0 are both valid.
    const bool hasWindow = p.keys.count("window") != 0;
    const bool hasBank = p.keys.count("bank") != 0;
    if (hasWindow != hasBank) {
      return fail(line, where + "window and bank go together");
    }
    // Each side is true when its key was given, so the two differ only if one is missing.
    if ((h.table >= 0) != (h.tableWords != 0)) {
      return fail(line, where + "table and table_words go together");
    }
    // These hints describe a range of bytes, so they need a size and a fixed place. A routine is
    // only a starting point and takes no size, unless the section also gives a window.
    if (h.holds == HintHolds::Code || holdsData(h.holds) || hasWindow) {
      if (h.size == 0) {
        return fail(line, where + "a size is needed: the bytes that code, data or a window's "
                                  "range cover");
      }
      if (h.physical < 0) {
        return fail(line, where + "code, data and a window's range need their physical address");
      }
      // The test for a negative address has to come first, or the cast would turn it into a huge
      // number. Both operands are at most 200000 hexadecimal, so the sum cannot wrap. A range may
      // end exactly at the limit: logical fff0 with size 10 reaches 10000 and passes, size 11 does
      // not.
      if (static_cast<uint32_t>(h.physical) + h.size > kPhysicalSpace ||
          uint32_t{h.logical} + h.size > 0x10000) {
        return fail(line, where + "the size runs past the end of the memory");
      }
    } else if (h.size != 0) {
      return fail(line, where + "a size is taken for code, data and a window's range only");
    }
    // A section that says nothing about what it holds may still have routine properties; only
    // another kind conflicts with them.
    if (h.routineProperties() && h.holds != HintHolds::Nothing && h.holds != HintHolds::Routine) {
      return fail(line, where + "routine properties (returns, inline, keeps_mprs, table) for " +
                            holdsName(h.holds));
    }
    if (h.neverReturns && h.inlineBytes != 0) {
      return fail(line, where + "a routine that never returns takes no inline bytes");
    }
    if (!h.program.empty() && h.isoOffset >= 0) {
      return fail(line, where + "program and iso_offset: one of them");
    }
    // A name alone is enough to keep a section, so this can only concern [-].
    if (h.name.empty() && h.comment.empty() && h.holds == HintHolds::Nothing &&
        !h.routineProperties() && !hasWindow) {
      return fail(line, "[-] says nothing: no name, comment, holds, routine property or window");
    }
    // Any number of [-] sections may occur; only real names have to be unique within the text.
    if (!h.name.empty()) {
      if (const auto seen = names_.find(h.name); seen != names_.end()) {
        return fail(line, {"[", h.name, "] named twice (first at line ",
                           std::to_string(seen->second), ")"});
      }
      names_.emplace(h.name, line);
    }
    // The name has to be in names_ by now, since the move takes it out of the hint. After the
    // reset, p and h refer to a destroyed object and must not be used.
    out_->hints.push_back(std::move(h));
    current_.reset();
    return true;
  }

  // This pointer and out_ belong to the caller and have to outlive the Reader.
  const char *name_;
  HintsFile *out_;
  // Null before the first heading and after finish has kept a section; read relies on that to
  // refuse a key outside a section.
  std::unique_ptr<Pending> current_;
  // Each name with the line of its heading, for the message about a second use.
  std::unordered_map<std::string, int> names_;
};

} // namespace

const char *holdsName(HintHolds holds) {
  switch (holds) {
  case HintHolds::Nothing:
    return "nothing";
  case HintHolds::Routine:
    return "routine";
  case HintHolds::Code:
    return "code";
  case HintHolds::Bytes:
    return "bytes";
  case HintHolds::Words:
    return "words";
  case HintHolds::Pointers:
    return "pointers";
  case HintHolds::Text:
    return "text";
  }
  // Reached only by a value that is none of the enumerators, so the result is never null.
  return "nothing";
}

// Goes by spelling alone: a name typed by hand in one of these patterns counts as generated too.
bool isGeneratedName(std::string_view name) {
  // A CD overlay's sections carry its number in front: ovl1_code_84_c000.
  if (name.starts_with("ovl")) {
    // The first character after the number. 3 means there is no number and npos that nothing
    // follows it. For "ovl12_code_84_c000" it is 5, and six characters are dropped to leave
    // "code_84_c000". Only code_ and data_ lose the front part, so "ovl1_sub_84_c000" keeps it and
    // matches nothing below.
    const size_t digits = name.find_first_not_of("0123456789", 3);
    if (digits != 3 && digits != std::string_view::npos && name[digits] == '_' &&
        (name.substr(digits + 1).starts_with("code_") ||
         name.substr(digits + 1).starts_with("data_"))) {
      name.remove_prefix(digits + 1);
    }
  }
  // sub_BB_AAAA, loc_BB_AAAA (a jump target), sub_xx_AAAA and loc_xx_AAAA (a target no listing
  // holds), code_BB_AAAA, data_BB_AAAA
  for (const std::string_view prefix : {"sub_", "loc_", "code_", "data_"}) {
    if (name.starts_with(prefix)) {
      const std::string_view rest = name.substr(prefix.size());
      // Seven characters are two for the bank, '_' and four for the address, as in "84_c000". The
      // length is tested first, so rest[2] and the substrings stay in range.
      if (rest.size() == 7 && rest[2] == '_' && hexRun(rest.substr(3), 4) &&
          (hexRun(rest.substr(0, 2), 2) ||
           ((prefix == "sub_" || prefix == "loc_") && rest.substr(0, 2) == "xx"))) {
        return true;
      }
    }
  }
  // lAAAA_NN with NN two or three decimal digits
  if (name.size() >= 8 && name.size() <= 9 && name[0] == 'l' && hexRun(name.substr(1, 4), 4) &&
      name[5] == '_') {
    const std::string_view id = name.substr(6);
    // Sizes 8 and 9 leave two or three characters here: "lc000_12" and "lc000_123" match,
    // "lc000_1" is too short.
    return id.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

int readHintsText(std::string_view text, const char *name, HintsFile *out) {
  *out = HintsFile{};
  Reader reader(name, out);
  return reader.read(text);
}

int readHintsFile(const char *path, HintsFile *out) {
  // Opened as binary, so line ends reach the Reader unchanged and it strips the carriage returns
  // itself. The deleter closes the file on every return.
  std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) {
    TARVOLEX_ERROR("%s: cannot open the hints file: %s", path, std::strerror(errno));
    return 0;
  }
  std::string text;
  if (!readRest(file.get(), text)) {
    TARVOLEX_ERROR("%s: cannot read the hints file: %s", path, std::strerror(errno));
    return 0;
  }
  // Only here is *out reset and filled; a file that cannot be opened or read leaves it as it was.
  return readHintsText(text, path, out);
}

} // namespace tarvolex
