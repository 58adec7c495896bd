// Reading the pages of tarvolex-export --html back in the tests: the source lines a page shows
// (with the address each line stands at and the name it defines), the anchors of a page and its
// links, and a check that every link of a folder of pages lands on an anchor that is there.
// Header only.

#pragma once

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"

namespace pages {

namespace fs = std::filesystem;

struct ShownLine {
  std::string address; ///< the four hex digits of its address, or empty
  std::string defines; ///< the name it defines, or empty
  std::string text;    ///< the source line as the page shows it, tags and entities undone
};

inline std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t semi = text.find(';', i);
    const std::string_view entity = text.substr(i, semi - i + 1);
    out += entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&amp;" ? "&" : "\"";
    i = semi;
  }
  return out;
}

inline std::string withoutTags(std::string_view text) {
  std::string out;
  bool inTag = false;
  for (const char c : text) {
    if (c == '<') {
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      out += c;
    }
  }
  return unescape(out);
}

/// The lines of a page's <pre> (there is one on a source page).
inline std::vector<ShownLine> shownLines(const std::string &page) {
  std::vector<ShownLine> lines;
  const size_t pre = page.find("<pre>\n");
  const size_t end = page.find("</pre>", pre);
  if (pre == std::string::npos || end == std::string::npos) {
    return lines;
  }
  for (std::string_view line :
       e2e::splitLines(std::string_view(page).substr(pre + 6, end - pre - 6))) {
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
    }
    ShownLine shown;
    // The uses of a definition stand after it, in a span of their own.
    std::string rest(line);
    const size_t uses = rest.find("<span class=\"x\">");
    if (uses != std::string::npos) {
      rest.erase(uses, rest.find("</span>", uses) + 7 - uses);
    }
    if (rest.starts_with("<i")) {
      const size_t close = rest.find("</i>");
      const std::string gutter = withoutTags(rest.substr(0, close));
      if (gutter.size() == 5 && std::isxdigit(static_cast<unsigned char>(gutter[0])) != 0) {
        shown.address = gutter.substr(0, 4);
      }
      rest.erase(0, close + 4);
    } else {
      rest.erase(0, 5);
    }
    const size_t bold = rest.find("<b>");
    if (bold != std::string::npos) {
      shown.defines = withoutTags(rest.substr(bold, rest.find("</b>") - bold));
    }
    shown.text = withoutTags(rest);
    lines.push_back(shown);
  }
  return lines;
}

/// The source text a page shows, a line feed after each line.
inline std::string shownText(const std::string &page) {
  std::string text;
  for (const ShownLine &line : shownLines(page)) {
    text += line.text;
    text += '\n';
  }
  return text;
}

/// Values of an attribute (`id` or `href`) in a page, as written between double quotes.
inline std::vector<std::string> attributeValues(std::string_view page, std::string_view name) {
  std::vector<std::string> values;
  const std::string key = " " + std::string(name) + "=\"";
  for (size_t at = page.find(key); at != std::string_view::npos; at = page.find(key, at + 1)) {
    const size_t start = at + key.size();
    values.push_back(unescape(page.substr(start, page.find('"', start) - start)));
  }
  return values;
}

/// Every link of every page in `dir` (and of names.js) that does not land on an anchor of a
/// page there, as "from -> to"; empty when all do. `links` counts the links looked at.
inline std::vector<std::string> brokenLinks(const fs::path &dir, size_t *links) {
  std::map<std::string, std::set<std::string>> ids;
  std::map<std::string, std::vector<std::string>> hrefs;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = e2e::readFileOrEmpty(entry.path());
    if (name.ends_with(".html")) {
      for (const std::string &id : attributeValues(text, "id")) {
        ids[name].insert(id);
      }
      hrefs[name] = attributeValues(text, "href");
    } else if (name == "names.js") {
      // ["name","bank_00.html#e000","00:e000"]
      std::vector<std::string> &found = hrefs[name];
      for (size_t at = text.find(".html#"); at != std::string::npos;
           at = text.find(".html#", at + 1)) {
        const size_t start = text.rfind('"', at) + 1;
        found.push_back(text.substr(start, text.find('"', at) - start));
      }
    }
  }
  std::vector<std::string> broken;
  *links = 0;
  for (const auto &[from, targets] : hrefs) {
    for (const std::string &href : targets) {
      if (href == "style.css") {
        continue;
      }
      ++*links;
      const size_t hash = href.find('#');
      const std::string file = hash == 0 ? from : href.substr(0, hash);
      const auto page = ids.find(file);
      if (page == ids.end() ||
          (hash != std::string::npos && page->second.count(href.substr(hash + 1)) == 0)) {
        broken.push_back(from + " -> " + href);
      }
    }
  }
  return broken;
}

} // namespace pages
