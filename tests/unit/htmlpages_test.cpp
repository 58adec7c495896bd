// The pages made from source lines as a later export may write them: names in operands (RAM,
// hardware and data), a pointer table, a string, a comment, and two entries sharing one body.
// What the lines say must show in the pages: the routines (not the places inside them) and
// their sizes, the uses of each definition, the RAM and hardware page, the texts.

#include "htmlpages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace tarvolex {
namespace {

class Pages : public ::testing::Test {
protected:
  void SetUp() override {
    bytes_.assign(0x2000, 0xEA);
    // The instruction bytes at their offsets: what the lines below assemble to.
    const auto put = [this](size_t at, std::initializer_list<uint8_t> b) {
      for (const uint8_t v : b) {
        bytes_[at++] = v;
      }
    };
    put(0, {0xA5, 0x13});       // $e000 LDA <player
    put(2, {0x8D, 0x02, 0x00}); // $e002 STA vdc_data
    put(5, {0x20, 0x0A, 0xE0}); // $e005 JSR draw
    put(8, {0xEE, 0x00, 0x22}); // $e008 INC $2200
    put(13, {0x80, 0xFE});      // $e00d BRA again
    input_.imageName = "game.pce";
    SourceFile bank;
    bank.name = "bank_00.asm";
    bank.bank = 0;
    bank.bytes = bytes_.data();
    bank.text = "; bank $00\n"
                "\t.bank $00\n"
                "\t.org $e000\n"
                "main:\n"
                "          LDA     <player ; who plays\n"
                "          STA     vdc_data\n"
                "          JSR     draw\n"
                "          INC     $2200\n"
                "    .db $ea\n" // $e00b: data ends main
                "\t.org $e00c\n"
                "draw:\n"
                "          NOP     \n"
                "draw_more:\n" // an entry inside draw's body
                "again:\n"     // a place inside it, which only a branch names
                "          BRA     again\n"
                "table:\n"
                "    .dw draw, draw_more\n"
                "hello:\n"
                "    .db \"HI \"\n" // one text written over two rows
                "    .db \"YOU\",$00\n";
    // The rest of the bank as data, to make its 8 KiB.
    bank.text += "    .ds " + std::to_string(0x2000 - 0x1a) + "\n";
    SourceFile equates;
    equates.name = "equates.asm";
    equates.text = "player = $2013\nvdc_data = $0002\nfar = $4000\ncount = $08\n";
    input_.files = {bank, equates};
    input_.bankPages = {0};
    kinds_.assign(0x2000, MapByte::Unknown);
    input_.bytes = kinds_;
    PagesFigures figures;
    test::MessageRecorder recorder;
    for (PageFile &page : renderPages(input_, &figures)) {
      pages_[page.name] = page.content;
    }
    figures_ = figures;
    // The lines are read as PCEAS reads them: 8 KiB for the bank, no warning.
    EXPECT_EQ(recorder.tagged(), std::vector<std::string>{});
  }

  std::string page(const std::string &name) { return pages_.at(name); }

  std::vector<uint8_t> bytes_;
  std::vector<MapByte> kinds_;
  PagesInput input_;
  std::map<std::string, std::string> pages_;
  PagesFigures figures_;
};

TEST_F(Pages, RoutinesRunToTheNextEntryOrTheEndOfTheirCode) {
  const std::string index = page("index.html");
  // main: 11 bytes up to the data line; draw: up to draw_more (1); draw_more: 2 up to the
  // table. Called once each: draw by JSR, draw_more by none (the table is no call).
  for (const char *row :
       {"<tr><td><a href=\"bank_00.html#e000\">main</a></td><td>00:e000</td><td class=\"n\">11"
        "</td><td class=\"n\">0</td><td class=\"n\">0</td></tr>",
        "<tr><td><a href=\"bank_00.html#e00c\">draw</a></td><td>00:e00c</td><td class=\"n\">1"
        "</td><td class=\"n\">1</td><td class=\"n\">2</td></tr>",
        "<tr><td><a href=\"bank_00.html#e00d\">draw_more</a></td><td>00:e00d</td><td "
        "class=\"n\">2</td><td class=\"n\">0</td><td class=\"n\">1</td></tr>"}) {
    EXPECT_NE(index.find(row), std::string::npos) << row;
  }
  EXPECT_EQ(figures_.routines, 3u); // not `again`
  EXPECT_NE(index.find("<a href=\"bank_00.html#e00d\">again</a></td><td>code</td>"),
            std::string::npos);
  EXPECT_EQ(figures_.texts, 1u);
  EXPECT_NE(index.find("<tr><td><a href=\"bank_00.html#e013\">00:e013</a></td><td>&quot;HI "
                       "&quot; &quot;YOU&quot;,$00</td></tr>"),
            std::string::npos);
}

TEST_F(Pages, EveryDefinitionListsTheLinesThatUseIt) {
  const std::string bank = page("bank_00.html");
  EXPECT_NE(
      bank.find(
          "<b>draw</b>:<span class=\"x\">&larr; referenced from <a href=\"#e005\">00:e005</a> "
          "JSR, <a href=\"#e00f\">00:e00f</a> .dw</span>"),
      std::string::npos);
  EXPECT_NE(bank.find("<b>table</b>:\n"), std::string::npos); // no use: no list
  EXPECT_NE(bank.find("    .dw <a href=\"#e00c\">draw</a>, <a href=\"#e00d\">draw_more</a>"),
            std::string::npos);
  // The comment stays a comment; its words link nowhere.
  EXPECT_NE(bank.find("<em>; who plays</em>"), std::string::npos);
  EXPECT_NE(page("equates.html").find("<b>far</b> = $4000\n"), std::string::npos);
}

TEST_F(Pages, RamAndHardwareNamesLeadToTheirReadsAndWrites) {
  const std::string bank = page("bank_00.html");
  EXPECT_NE(bank.find("LDA     &lt;<a href=\"ram.html#a2013\">player</a>"), std::string::npos);
  EXPECT_NE(bank.find("STA     <a href=\"ram.html#a0002\">vdc_data</a>"), std::string::npos);
  EXPECT_NE(bank.find("INC     <a href=\"ram.html#a2200\">$2200</a>"), std::string::npos);
  const std::string ram = page("ram.html");
  EXPECT_NE(ram.find("<h3 id=\"a0002\">$0002 <a href=\"equates.html#L2\">vdc_data</a> "
                     "<small>hardware</small></h3>\n<pre><a href=\"bank_00.html#e002\">00:e002</a> "
                     "write STA     vdc_data\n</pre>"),
            std::string::npos)
      << ram;
  EXPECT_NE(
      ram.find("<h3 id=\"a2013\">$2013 <a href=\"equates.html#L1\">player</a> "
               "<small>RAM</small></h3>\n<pre><a href=\"bank_00.html#e000\">00:e000</a> read  "
               "LDA     &lt;player ; who plays\n"),
      std::string::npos);
  EXPECT_NE(ram.find("<a href=\"bank_00.html#e008\">00:e008</a> r/w   INC     $2200"),
            std::string::npos);
  EXPECT_EQ(figures_.ramAddresses, 3u);
  // The index calls them what they are, and `far` (ROM) an equate.
  const std::string index = page("index.html");
  EXPECT_NE(index.find("<a href=\"ram.html#a0002\">vdc_data</a></td><td>hardware"),
            std::string::npos);
  EXPECT_NE(index.find("<a href=\"ram.html#a2013\">player</a></td><td>RAM"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"equates.html#L3\">far</a></td><td>equate"), std::string::npos);
  // A small number that no instruction reaches memory with is a constant, not zero page.
  EXPECT_NE(index.find("<a href=\"equates.html#L4\">count</a></td><td>equate"), std::string::npos);
}

} // namespace
} // namespace tarvolex
