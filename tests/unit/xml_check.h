/*
 * Parses a string by recursive descent and returns a flat list of elements plus a fault message. A
 * single cursor moves forward through the text; the prolog is skipped, the root element reads its
 * attributes and content and calls itself for children, and then nothing but space and comments
 * may follow. Helpers report trouble through one function that records the fault and returns
 * false, which callers pass upwards. A test should look at the fault first, because the list still
 * holds the elements met before it.
 */
#pragma once
// A strict reader of well-formed XML, enough to check the SVG pictures: every element with its
// attributes and text, or the first fault found.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolex::test {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes; ///< values with entities resolved
  std::string text;                              ///< the text directly inside, resolved
  size_t depth = 0;                              ///< 0 for the root
};

// The tree is flattened: an element's descendants follow it directly with a greater depth.
struct XmlDocument {
  std::vector<XmlElement> elements; ///< in document order
  std::string fault;                ///< empty when the document is well-formed
};

class XmlChecker {
public:
  // Keeps a view, not a copy, so the text must outlive the checker. The results are strings of
  // their own.
  explicit XmlChecker(std::string_view text) : text_(text) {}

  // Good for one call, since the result is moved out and the cursor is left where it stopped.
  XmlDocument run() {
    skipProlog();
    if (!element(0)) {
      return std::move(doc_);
    }
    skipMisc();
    // An unclosed comment after the root has already set the fault, hence the first test.
    if (doc_.fault.empty() && at_ != text_.size()) {
      fail("content after the root element");
    }
    return std::move(doc_);
  }

private:
  // Keeps the first fault, as later ones may just follow from it. Returning false lets callers
  // write the failure as their return value.
  bool fail(const std::string &why) {
    if (doc_.fault.empty()) {
      doc_.fault = why + " at offset " + std::to_string(at_);
    }
    return false;
  }
  // The cursor never passes the end, so substr cannot throw; at the end it yields an empty view,
  // which matches no token.
  bool startsWith(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (startsWith("<!--")) {
        const size_t end = text_.find("-->", at_ + 4);
        if (end == std::string_view::npos) {
          fail("unclosed comment");
          return;
        }
        at_ = end + 3;
      } else {
        return;
      }
    }
  }
  void skipProlog() {
    if (startsWith("<?xml")) {
      const size_t end = text_.find("?>", at_);
      // An unclosed declaration moves to the end, where the root is then reported as "no element".
      at_ = end == std::string_view::npos ? text_.size() : end + 2;
    }
    skipMisc();
  }
  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
  }
  std::string name() {
    const size_t start = at_;
    while (at_ < text_.size() && nameChar(text_[at_])) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }
  // Text up to `stop`, entities resolved; false on a bare '&' or '<'.
  bool chars(char stop, std::string *out) {
    // Stops before the stop character without consuming it, and also returns true at the end of
    // the input, so callers must check for the end themselves.
    while (at_ < text_.size() && text_[at_] != stop) {
      const char c = text_[at_];
      if (c == '<' && stop != '<') {
        return fail("'<' in an attribute value");
      }
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
      // count as control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') {
        return fail("a control character");
      }
      if (c == '&') {
        const size_t end = text_.find(';', at_);
        if (end == std::string_view::npos) {
          return fail("an unterminated entity");
        }
        const std::string_view entity = text_.substr(at_ + 1, end - at_ - 1);
        static const std::map<std::string_view, char> known = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        // The five predefined entities become their character. A numeric reference adds a single
        // '?', whatever its number, so tests cannot compare such characters.
        if (const auto k = known.find(entity); k != known.end()) {
          *out += k->second;
        } else if (entity.size() > 1 && entity[0] == '#') {
          *out += '?';
        } else {
          return fail("an unknown entity");
        }
        at_ = end + 1;
        continue;
      }
      *out += c;
      ++at_;
    }
    return true;
  }
  bool element(size_t depth) {
    if (!startsWith("<")) {
      return fail("no element");
    }
    ++at_;
    XmlElement e;
    e.name = name();
    e.depth = depth;
    if (e.name.empty()) {
      return fail("an element without a name");
    }
    // An index, not a reference, because reading children appends to the vector and may move its
    // elements. Appending before the content is read puts parents ahead of children.
    const size_t index = doc_.elements.size();
    doc_.elements.push_back(e);
    for (;;) {
      const size_t before = at_;
      skipSpace();
      if (startsWith("/>")) {
        at_ += 2;
        return true;
      }
      if (startsWith(">")) {
        ++at_;
        break;
      }
      // Both tag ends were tried first, so an attribute must come next, and it needs space before
      // it: a="1"b="2" fails here.
      if (at_ == before) {
        return fail("no space before an attribute");
      }
      const std::string attribute = name();
      if (attribute.empty() || !startsWith("=")) {
        return fail("a malformed attribute");
      }
      ++at_;
      if (!startsWith("\"") && !startsWith("'")) {
        return fail("an unquoted attribute value");
      }
      // The value runs to the same kind of quote, so the other kind may appear inside it.
      const char quote = text_[at_++];
      std::string value;
      if (!chars(quote, &value)) {
        return false;
      }
      if (at_ >= text_.size()) {
        return fail("an unterminated attribute value");
      }
      ++at_;
      if (!doc_.elements[index].attributes.emplace(attribute, value).second) {
        return fail("attribute " + attribute + " given twice");
      }
    }
    // Each round takes text up to the next '<', then an end tag, a comment or a child. For a
    // parent holding "a", a child with "x", then "c", the parent's text is "ac" and the child's
    // "x".
    for (;;) {
      std::string text;
      if (!chars('<', &text)) {
        return false;
      }
      doc_.elements[index].text += text;
      if (at_ >= text_.size()) {
        return fail("element " + e.name + " not closed");
      }
      if (startsWith("</")) {
        at_ += 2;
        // The name is read and compared whole, so a longer name with the same beginning does not
        // match; '>' must follow at once.
        if (name() != e.name || !startsWith(">")) {
          return fail("element " + e.name + " closed by another");
        }
        ++at_;
        return true;
      }
      if (startsWith("<!--")) {
        skipMisc();
        continue;
      }
      if (!element(depth + 1)) {
        return false;
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  XmlDocument doc_;
};

inline XmlDocument checkXml(std::string_view text) { return XmlChecker(text).run(); }

} // namespace tarvolex::test
