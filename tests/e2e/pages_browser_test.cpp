// The pages of tarvolex-export --html in a real browser: headless Chromium loads the index and
// a bank page of an image mklayout makes and tarvolex-map maps; every link on them lands on an
// anchor of a page Chromium loads too, a screenshot of the index is a picture, the search box
// and the address box, given their query in the page's fragment, find a routine, and an address
// inside a line marks that line.
//
// The browser is the TARVOLEX_BROWSER environment variable, else the one the build was
// configured with (the CMake cache variable of the same name), else chromium or
// chromium-browser on PATH; without one the cases are skipped, saying so.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "pages_support.h"

#ifndef TARVOLEX_EXPORT_BINARY
#error "TARVOLEX_EXPORT_BINARY must name the tarvolex-export executable under test"
#endif
#ifndef TARVOLEX_MAP_BINARY
#error "TARVOLEX_MAP_BINARY must name tarvolex-map"
#endif
#ifndef TARVOLEX_MKLAYOUT
#error "TARVOLEX_MKLAYOUT must name the mklayout generator"
#endif
#ifndef TARVOLEX_BROWSER
#define TARVOLEX_BROWSER ""
#endif

namespace {

namespace fs = std::filesystem;

std::string findBrowser() {
  const char *fromEnvironment = std::getenv("TARVOLEX_BROWSER");
  std::string chosen =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TARVOLEX_BROWSER;
  if (!chosen.empty()) {
    return access(chosen.c_str(), X_OK) == 0 ? chosen : std::string();
  }
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char *name : {"chromium", "chromium-browser"}) {
      const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
  }
  return {};
}

class PagesInBrowser : public ::testing::Test {
protected:
  // ctest runs each case in a process of its own, side by side: each makes its pages in a
  // folder of its own.
  void SetUp() override {
    browser_ = findBrowser();
    if (browser_.empty()) {
      GTEST_SKIP() << "no browser: install chromium, or set TARVOLEX_BROWSER, to run the pages "
                      "in one";
    }
    work_ = fs::path(TARVOLEX_PAGES_WORK_DIR) /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(work_);
    fs::create_directories(work_);
    doms_.clear();
    ASSERT_EQ(run(TARVOLEX_MKLAYOUT, "mklayout", {"game"}), 0);
    ASSERT_EQ(run(TARVOLEX_MAP_BINARY, "tarvolex-map", {"game.pce"}), 0);
    ASSERT_EQ(
        run(TARVOLEX_EXPORT_BINARY, "tarvolex-export",
            {"-l", "game.map/labels.cfg", "--html", "pages", "game.map/sections.cfg", "game.pce"}),
        0)
        << e2e::readFileOrEmpty(work_ / "tarvolex-export.stderr");
  }
  void TearDown() override {
    if (!browser_.empty() && !HasFailure()) {
      fs::remove_all(work_);
    }
  }

  static int run(const std::string &binary, const std::string &argv0,
                 const std::vector<std::string> &args) {
    e2e::RunOptions options;
    options.binary = binary;
    options.argv0 = argv0;
    options.args = args;
    options.cwd = work_;
    options.stdoutPath = work_ / (argv0 + ".stdout");
    options.stderrPath = work_ / (argv0 + ".stderr");
    options.timeout = std::chrono::seconds{90};
    const e2e::RunResult result = e2e::runProgram(options);
    return result.failure.empty() ? result.exitStatus : -1;
  }

  // Chromium on one page, with a profile of its own each time; `what` is "--dump-dom" or
  // "--screenshot=FILE". Returns what it printed.
  static std::string browse(const std::string &page, const std::string &what) {
    static int runs = 0;
    const fs::path profile = work_ / ("profile" + std::to_string(runs++));
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     "--window-size=1280,1000",
                                     what,
                                     "file://" + (work_ / "pages").string() + "/" + page};
    if (geteuid() == 0) {
      args.insert(args.begin(), "--no-sandbox"); // Chromium refuses root otherwise
    }
    EXPECT_EQ(run(browser_, "chromium", args), 0)
        << e2e::readFileOrEmpty(work_ / "chromium.stderr");
    fs::remove_all(profile);
    return e2e::readFileOrEmpty(work_ / "chromium.stdout");
  }

  static std::string dom(const std::string &page) {
    auto found = doms_.find(page);
    if (found == doms_.end()) {
      found = doms_.emplace(page, browse(page, "--dump-dom")).first;
    }
    return found->second;
  }

  // What the search or address box shows.
  static std::string foundBox(const std::string &loaded) {
    const size_t at = loaded.find("<div id=\"found\">");
    return at == std::string::npos ? std::string()
                                   : loaded.substr(at, loaded.find("</div>", at) - at);
  }

  static inline std::string browser_;
  static inline fs::path work_;
  static inline std::map<std::string, std::string> doms_;
};

TEST_F(PagesInBrowser, EveryLinkOfTheIndexAndABankPageLands) {
  for (const std::string from : {"index.html", "bank_01.html"}) {
    SCOPED_TRACE(from);
    const std::vector<std::string> links = pages::attributeValues(dom(from), "href");
    EXPECT_GT(links.size(), 20u);
    for (const std::string &href : links) {
      if (href == "style.css") {
        continue;
      }
      const size_t hash = href.find('#');
      const std::string page = hash == 0 ? from : href.substr(0, hash);
      ASSERT_TRUE(fs::exists(work_ / "pages" / page)) << href;
      if (hash != std::string::npos) {
        const std::vector<std::string> ids = pages::attributeValues(dom(page), "id");
        EXPECT_NE(std::find(ids.begin(), ids.end(), href.substr(hash + 1)), ids.end()) << href;
      }
    }
  }
}

TEST_F(PagesInBrowser, TheIndexShowsAsAPicture) {
  const fs::path shot = work_ / "index.png";
  browse("index.html", "--screenshot=" + shot.string());
  const std::string png = e2e::readFileOrEmpty(shot);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&png](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 1280u); // IHDR width and height
  EXPECT_EQ(be32(20), 1000u);
  // A page of one colour compresses to a few KiB; the map, the tables and the text do not.
  EXPECT_GT(png.size(), 30000u);
}

// The boxes take their query from the fragment as if typed: "#search=NAME", "#goto=ADDRESS".
TEST_F(PagesInBrowser, SearchAndAddressBoxesFindARoutine) {
  // A routine of bank $01 from the index's table: its link and its address.
  const std::string index = e2e::readFileOrEmpty(work_ / "pages" / "index.html");
  const std::regex row("<tr><td><a href=\"(bank_01\\.html#([0-9a-f]{4}))\">([A-Za-z0-9_]+)</a>"
                       "</td><td>01:([0-9a-f]{4})</td>");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(index, match, row)) << "no routine of bank $01 in the index";
  const std::string href = match[1];
  const std::string name = match[3];
  const std::string logical = match[4];
  const std::string link = "<a href=\"" + href + "\">";

  const std::string searched =
      foundBox(dom("index.html#search=" + name.substr(0, name.size() - 1)));
  EXPECT_NE(searched.find(link + name + " 01:" + logical), std::string::npos) << searched;
  EXPECT_NE(foundBox(dom("index.html#search=" + name)).find(link), std::string::npos);

  EXPECT_NE(foundBox(dom("index.html#goto=01:" + logical)).find(link), std::string::npos);
  // The same place by its physical address: bank $01 is physical page $01.
  const unsigned physical = 0x2000 + (std::stoul(logical, nullptr, 16) & 0x1FFF);
  char text[16];
  std::snprintf(text, sizeof text, "$%05x", physical);
  EXPECT_NE(foundBox(dom(std::string("index.html#goto=") + text)).find(link), std::string::npos)
      << text;
  EXPECT_NE(foundBox(dom("index.html#goto=zz:1")).find("nothing found"), std::string::npos);
}

// An address inside a line, where no anchor stands: the page marks the line that holds it.
TEST_F(PagesInBrowser, AnAddressInsideALineMarksThatLine) {
  const std::vector<std::string> ids =
      pages::attributeValues(e2e::readFileOrEmpty(work_ / "pages" / "bank_01.html"), "id");
  std::string line;
  std::string inside;
  for (size_t i = 0; i + 1 < ids.size() && inside.empty(); ++i) {
    if (ids[i].size() == 4 && ids[i + 1].size() == 4 &&
        std::stoul(ids[i + 1], nullptr, 16) - std::stoul(ids[i], nullptr, 16) >= 2) {
      line = ids[i];
      char text[8];
      std::snprintf(text, sizeof text, "%04lx", std::stoul(ids[i], nullptr, 16) + 1);
      inside = text;
    }
  }
  ASSERT_FALSE(inside.empty()) << "no line of two bytes or more in bank $01";
  const std::string loaded = dom("bank_01.html#" + inside);
  EXPECT_NE(loaded.find("<i id=\"" + line + "\" class=\"here\">"), std::string::npos)
      << "#" << inside << " does not mark the line at " << line;
}

} // namespace
