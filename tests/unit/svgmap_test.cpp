// The picture of a map: well-formed standalone SVG with a row per bank, cells coloured by their
// bytes, routine marks and a legend.

#include "svgmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shared_data.h"
#include "test_support.h"
#include "xml_check.h"

namespace tarvolex {
namespace {

// A bank is 8192 bytes; the picture draws it as one row of 256 cells of 32 bytes.
constexpr size_t kBank = 0x2000;

class SvgPicture : public testing::Test {
protected:
  void SetUp() override {
    bytes_.assign(3 * kBank, MapByte::Unknown);
    auto fill = [&](size_t from, size_t count, MapByte kind) {
      std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, kind);
    };
    fill(0, 0x400, MapByte::Code);     // cells 0-31
    fill(0x400, 0x400, MapByte::Data); // cells 32-63
    fill(0x800, 20, MapByte::Code);    // cell 64: most of it code
    fill(0x800 + 20, 12, MapByte::Data);
    fill(0x820, 16, MapByte::Data); // cell 65: as much data as filler: data
    fill(0x830, 16, MapByte::Filler);
    fill(0x840, kBank - 0x840, MapByte::Filler);
    fill(kBank, 0x1000, MapByte::LoggedCode);
    fill(kBank + 0x1000, 0x1000, MapByte::LoggedData);
    map_.title = "game.pce <one> & \"two\"";
    map_.bytes = bytes_;
    // The second value is a set of bits, bit n standing for the address n * $2000: $80 is bit 7
    // and gives the label $E000, $12 is bits 1 and 4 and gives $2000 $8000, and 0 gives a question
    // mark.
    map_.banks = {{0x00, 0x80, ""}, {0x01, 0x12, ""}, {0x02, 0x00, ""}};
    // The third routine lies at bank 5, past the three banks of the map, and must leave no mark.
    map_.routines = {{0x0000, "reset"}, {kBank + 0x1234, "sub_01_d234"}, {5 * kBank, "gone"}};
  }

  // Returns the first element whose name and decoded text both match exactly, or nullptr. The
  // pointer leads into doc, so it holds only while doc lives.
  const test::XmlElement *find(const test::XmlDocument &doc, const std::string &name,
                               const std::string &text) {
    for (const test::XmlElement &e : doc.elements) {
      if (e.name == name && e.text == text) {
        return &e;
      }
    }
    return nullptr;
  }

  std::vector<MapByte> bytes_;
  SvgMap map_;
};

TEST_F(SvgPicture, IsWellFormedAndShowsEveryPart) {
  const std::string svg = renderSvgMap(map_);
  const test::XmlDocument doc = test::checkXml(svg);
  ASSERT_EQ(doc.fault, "");
  ASSERT_FALSE(doc.elements.empty());
  const test::XmlElement &root = doc.elements[0];
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.attributes.at("xmlns"), "http://www.w3.org/2000/svg");
  EXPECT_EQ(root.attributes.at("width"), "1160");

  EXPECT_NE(find(doc, "text", "game.pce <one> & \"two\""), nullptr);
  for (const char *label : {"00", "01", "02", "$E000", "$2000 $8000", "?", "+0000", "+1C00"}) {
    EXPECT_NE(find(doc, "text", label), nullptr) << label;
  }

  // Runs of cells of one colour in row 0: code, data, the two mixed cells, filler.
  std::vector<std::string> row0;
  std::vector<std::string> marks;
  for (const test::XmlElement &e : doc.elements) {
    // Rows are told apart by y, and 40 is the row of bank 0. The count test comes before
    // at("class"), which throws on a rect without that attribute.
    if (e.name == "rect" && e.attributes.count("class") != 0 && e.attributes.at("y") == "40" &&
        e.attributes.at("class") != "r") {
      row0.push_back(e.attributes.at("class") + "@" + e.attributes.at("x") + "+" +
                     e.attributes.at("width"));
    }
    if (e.name == "title") {
      marks.push_back(e.text);
    }
  }
  // A cell is 4 units wide and the row starts at 124. Cells 0-31 take 128 units, cell 64 starts at
  // 124 + 64 * 4 = 380, and the filler of cells 66-255 takes 190 * 4 = 760.
  EXPECT_EQ(row0, (std::vector<std::string>{"c@124+128", "d@252+128", "c@380+4", "d@384+4",
                                            "f@388+760"}));
  EXPECT_EQ(marks,
            (std::vector<std::string>{"reset (bank 00 +0000)", "sub_01_d234 (bank 01 +1234)"}));

  // The legend counts bytes and not cells: 0x400 + 20 = 1044 of 24576, or 4.2 percent. The 20 come
  // from the mixed cell 64.
  EXPECT_NE(find(doc, "text", "code 1044 bytes (4.2%)"), nullptr);
  EXPECT_NE(find(doc, "text", "code (logged) 4096 bytes (16.7%)"), nullptr);
  EXPECT_NE(find(doc, "text", "unknown 8192 bytes (33.3%)"), nullptr);
}

TEST_F(SvgPicture, WrittenWholeOrNotAtAll) {
  test::ScratchDir scratch;
  const std::string path = (scratch.path() / "map.svg").string();
  ASSERT_EQ(writeSvgMap(path.c_str(), map_), 1);
  EXPECT_EQ(test::readText(path), renderSvgMap(map_));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  test::MessageRecorder recorder;
  const std::string missing = (scratch.path() / "no" / "map.svg").string();
  EXPECT_EQ(writeSvgMap(missing.c_str(), map_), 0);
  EXPECT_EQ(recorder.tagged(), std::vector<std::string>{"E:Cannot write picture " + missing +
                                                        " : No such file or directory"});
  const std::string directory = scratch.path().string();
  recorder.clear();
  // A directory takes the name of the output, so the write must fail, report once and leave no
  // temporary file behind.
  std::filesystem::create_directory(directory + "/dir.svg");
  const std::string intoDirectory = directory + "/dir.svg";
  EXPECT_EQ(writeSvgMap(intoDirectory.c_str(), map_), 0);
  EXPECT_EQ(recorder.tagged().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(intoDirectory + ".tmp"));
}

// In a page: no XML declaration, and a bank's row (its number and its cells) is one link.
TEST_F(SvgPicture, EmbeddedRowsLinkToTheirBanks) {
  map_.embedded = true;
  map_.banks[1].link = "bank_01.html";
  map_.banks[2].link = "a&b.html";
  const std::string svg = renderSvgMap(map_);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << svg.substr(0, 40);
  const test::XmlDocument doc = test::checkXml(svg);
  ASSERT_EQ(doc.fault, "");
  std::vector<std::string> links;
  for (size_t i = 0; i < doc.elements.size(); ++i) {
    const test::XmlElement &e = doc.elements[i];
    if (e.name != "a") {
      continue;
    }
    // The bank number is the link's first child, its cells follow inside it.
    ASSERT_LT(i + 1, doc.elements.size());
    // Bank 0 has no link and so yields no entry here. The checker gives texts and attributes
    // decoded, so a&b.html comes back plain although the markup must escape it.
    links.push_back(e.attributes.at("href") + " " + doc.elements[i + 1].text);
    EXPECT_EQ(doc.elements[i + 3].name, "rect");
    EXPECT_EQ(doc.elements[i + 3].depth, e.depth + 1);
  }
  EXPECT_EQ(links, (std::vector<std::string>{"bank_01.html 01", "a&b.html 02"}));
}

TEST(SvgFiller, OnlyLongRunsOfOneValueThatNothingElseClaims) {
  std::vector<uint8_t> bytes(200, 0xFF);
  std::vector<MapByte> kinds(200, MapByte::Unknown);
  std::fill_n(bytes.begin() + 40, 31, uint8_t{0});     // 31 zeros: too short
  std::fill_n(kinds.begin() + 100, 10, MapByte::Code); // code in the middle of $FF bytes
  bytes[150] = 0x12;
  markFillerRuns(kinds, bytes.data());
  const auto count = [&](size_t from, size_t to, MapByte kind) {
    return std::count(kinds.begin() + static_cast<std::ptrdiff_t>(from),
                      kinds.begin() + static_cast<std::ptrdiff_t>(to), kind);
  };
  EXPECT_EQ(count(0, 40, MapByte::Filler), 40);
  // Runs of 31 and 29 bytes stay unknown while those of 40 become filler, so the shortest accepted
  // run lies between 32 and 40.
  EXPECT_EQ(count(40, 71, MapByte::Unknown), 31);
  EXPECT_EQ(count(71, 100, MapByte::Unknown), 29); // cut short by the code
  EXPECT_EQ(count(100, 110, MapByte::Code), 10);
  EXPECT_EQ(count(110, 150, MapByte::Filler), 40);
  EXPECT_EQ(kinds[150], MapByte::Unknown);
  // A run that reaches the end of the data counts too.
  EXPECT_EQ(count(151, 200, MapByte::Filler), 49);
}

// The checker itself must refuse what a browser would.
TEST(XmlCheck, RefusesMalformedDocuments) {
  // Each text breaks one rule: in order an unclosed element, a wrong end tag, an unquoted value, a
  // repeated attribute, an undefined entity, a bare ampersand, a second root and a < inside a
  // value.
  for (const char *bad : {"<a>", "<a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>", "<a>&nbsp;</a>",
                          "<a>x & y</a>", "<a/><b/>", "<a x=\"<\"/>"}) {
    EXPECT_NE(test::checkXml(bad).fault, "") << bad;
  }
  EXPECT_EQ(test::checkXml("<?xml version=\"1.0\"?>\n<a x='1'><b>&amp;</b><!-- c --></a>\n").fault,
            "");
}

} // namespace
} // namespace tarvolex
