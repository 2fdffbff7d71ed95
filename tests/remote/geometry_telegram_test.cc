// The geometry telegram built from a master-data record, and the two XML readings.
#include "remote/geometry_telegram.h"

#include <gtest/gtest.h>

#include "remote/xml_dom_helper.h"
#include "support/recording_trace.h"

namespace tpgsim {
namespace {

class TelegramTest : public ::testing::Test {
 protected:
  pugi::xml_node Load(const std::string& xml) {
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return doc.document_element();
  }
  std::optional<std::string> Build(const std::string& xml, const std::string& tool = "T12") {
    return BuildGeometryTelegram(trace, Load(xml), tool);
  }
  // The fields of one edge whose parameters are all missing.
  static std::string EmptyEdge(const std::string& index) {
    std::string out = "|Schneide|" + index;
    for (int k : {3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 21, 22, 23}) {
      out += "|TC_DP|" + std::to_string(k) + "|";
    }
    for (int k : {1, 2, 3, 4, 11, 13}) out += "|TC_MOP|" + std::to_string(k) + "|";
    return out;
  }

  pugi::xml_document doc;
  testing::RecordingTrace trace;
};

TEST_F(TelegramTest, OneEdgeGivesEveryFieldInOrder) {
  const auto telegram = Build(
      "<Tool><DataElem Index='1'><TC_DP><TC_DP3>120.5</TC_DP3><TC_DP6>4</TC_DP6></TC_DP>"
      "</DataElem><DataElem><TC_TP><TC_TP9>0</TC_TP9></TC_TP></DataElem></Tool>");
  std::string expected = "|T12" + EmptyEdge("1") + "|TC_TP|0";
  expected.replace(expected.find("|TC_DP|3|"), 9, "|TC_DP|3|120.5");
  expected.replace(expected.find("|TC_DP|6|"), 9, "|TC_DP|6|4");
  EXPECT_EQ(telegram, expected);
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(TelegramTest, EdgesComeInDocumentOrderWithTheirOwnValues) {
  const auto telegram = Build(
      "<Tool><A><DataElem Index='2'><TC_MOP><TC_MOP13>9</TC_MOP13></TC_MOP></DataElem></A>"
      "<DataElem Index='1'><TC_DP><TC_DP23>7</TC_DP23></TC_DP></DataElem></Tool>");
  std::string first = EmptyEdge("2"), second = EmptyEdge("1");
  first.replace(first.find("|TC_MOP|13|"), 11, "|TC_MOP|13|9");
  second.replace(second.find("|TC_DP|23|"), 10, "|TC_DP|23|7");
  EXPECT_EQ(telegram, "|T12" + first + second + "|TC_TP|");
}

TEST_F(TelegramTest, ParametersAreChildPathsNotDescendants) {
  const auto telegram = Build(
      "<Tool><DataElem Index='1'><X><TC_DP><TC_DP3>1</TC_DP3></TC_DP></X>"
      "<TC_DP><Y><TC_DP4>2</TC_DP4></Y></TC_DP></DataElem></Tool>");
  EXPECT_EQ(telegram, "|T12" + EmptyEdge("1") + "|TC_TP|");
}

TEST_F(TelegramTest, RecordsWithoutAnEdgeGiveNoTelegram) {
  for (const char* xml :
       {"<Tool/>", "<Tool><DataElem/></Tool>", "<Tool><DataElem Index=''/></Tool>",
        "<Tool><dataelem Index='1'/></Tool>"}) {
    EXPECT_EQ(Build(xml), std::nullopt) << xml;
  }
  EXPECT_EQ(TelegramWithoutMasterData("T12"), "|T12|");
}

TEST_F(TelegramTest, ValuesThatCannotBeReadAreEmptyAfterTheirLine) {
  const auto telegram = Build(
      "<Tool><DataElem Index='1'><TC_DP><TC_DP3 dt:dt='int'>x</TC_DP3></TC_DP></DataElem></Tool>");
  EXPECT_EQ(telegram, "|T12" + EmptyEdge("1") + "|TC_TP|");
  EXPECT_EQ(trace.lines,
            std::vector<std::string>{
                "E 1003 19 XMLDomHelper.getXMLNodeTypedValue: Err=Type mismatch [13]"});
}

TEST_F(TelegramTest, AttributeReadings) {
  const pugi::xml_node bare = Load("<E/>");
  EXPECT_EQ(getXMLAttrib(trace, bare, "", "def"), "def");
  EXPECT_EQ(getXMLAttrib(trace, bare, "Index", "def"), "def");
  EXPECT_EQ(getXMLAttrib(trace, pugi::xml_node(), "Index", "def"), "def");
  pugi::xml_document other;
  other.load_string("<E Index='4' B=''/>");
  const pugi::xml_node e = other.document_element();
  EXPECT_EQ(getXMLAttrib(trace, e, "Index", "def"), "4");
  EXPECT_EQ(getXMLAttrib(trace, e, "B", "def"), "");
  EXPECT_EQ(getXMLAttrib(trace, e, "C", "def"), "def");
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(getXMLAttrib(trace, e, "", "def"), "");
  EXPECT_EQ(trace.lines, std::vector<std::string>{
                             "E 1003 20 XMLDomHelper.getXMLAttrib: Err=Type mismatch [13]"});
}

TEST_F(TelegramTest, NodeValueReadings) {
  const pugi::xml_node e = Load("<E><A dt:dt='r8'>1.50</A><B>t|x</B></E>");
  EXPECT_EQ(getXMLNodeTypedValue(trace, e, "A", "def"), "1.5");
  EXPECT_EQ(getXMLNodeTypedValue(trace, e, "B", "def"), "t|x");
  EXPECT_EQ(getXMLNodeTypedValue(trace, e.child("B"), "", "def"), "t|x");
  EXPECT_EQ(getXMLNodeTypedValue(trace, e, "C", "def"), "def");
  EXPECT_EQ(getXMLNodeTypedValue(trace, pugi::xml_node(), "A", "def"), "def");
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(getXMLNodeTypedValue(trace, e, "A[", "def"), "");
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_EQ(trace.lines[0].rfind("E 1003 19 XMLDomHelper.getXMLNodeTypedValue: Err=XPath: ", 0), 0u)
      << trace.lines[0];
  EXPECT_EQ(trace.lines[0].substr(trace.lines[0].size() - 4), " [5]");
}

}  // namespace
}  // namespace tpgsim
