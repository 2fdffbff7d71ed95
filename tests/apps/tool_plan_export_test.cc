// The three ways a tool plan is written out, on rows whose texts need care: commas,
// quotes, line breaks, non-ASCII characters and bytes that are not UTF-8.
#include "tool_plan_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/xml_config.h"

namespace tpgsim {
namespace {

std::shared_ptr<MemoryToolPlan> Plan(std::vector<ToolPlanRow> rows) {
  auto plan = std::make_shared<MemoryToolPlan>("interpret PART1", "PART1", MakeIdNode("N1"));
  plan->Rows() = std::move(rows);
  return plan;
}

const std::vector<ToolPlanRow> kAwkwardRows = {
    {"FRÄSER_D10", 1, 38, 1, "10", 0},
    {"DRILL \"8,5\"", 2, -4, 1, "line\r\n2", 3},
    {"T\t\xC4", 12, 1234, 7, "110", 0},
};

TEST(ToolPlanExport, ParsesTheThreeFormatNames) {
  EXPECT_EQ(ParseToolPlanFormat("table"), ToolPlanFormat::kTable);
  EXPECT_EQ(ParseToolPlanFormat("json"), ToolPlanFormat::kJson);
  EXPECT_EQ(ParseToolPlanFormat("csv"), ToolPlanFormat::kCsv);
  for (const char* name : {"", "CSV", "xml", "table "}) {
    EXPECT_EQ(ParseToolPlanFormat(name), std::nullopt) << name;
  }
}

TEST(ToolPlanExport, TableAlignsColumnsByCharacterAndShowsControlBytes) {
  auto plan = Plan(kAwkwardRows);
  EXPECT_EQ(ExportToolPlan(*plan, ToolPlanFormat::kTable),
            "Tool plan: interpret PART1\n"
            "Program:   PART1\n"
            "\n"
            "No  ToolId       EdgeNo  CutTime  CutCount         LineNo  MonMode\n"
            " 1  FRÄSER_D10        1       38         1             10        0\n"
            " 2  DRILL \"8,5\"       2       -4         1  line\\x0D\\x0A2        3\n"
            " 3  T\\x09\\xC4        12     1234         7            110        0\n"
            "\n"
            "3 entries, cutting time 1268 in total\n");
}

TEST(ToolPlanExport, EmptyTableKeepsItsHeader) {
  auto plan = Plan({});
  EXPECT_EQ(ExportToolPlan(*plan, ToolPlanFormat::kTable),
            "Tool plan: interpret PART1\n"
            "Program:   PART1\n"
            "\n"
            "No  ToolId  EdgeNo  CutTime  CutCount  LineNo  MonMode\n"
            "\n"
            "0 entries, cutting time 0 in total\n");
}

TEST(ToolPlanExport, CsvQuotesWhatRfc4180AsksAndKeepsBytes) {
  auto plan = Plan(kAwkwardRows);
  EXPECT_EQ(ExportToolPlan(*plan, ToolPlanFormat::kCsv),
            "No,ToolId,EdgeNo,CutTime,CutCount,LineNo,MonMode\r\n"
            "1,FRÄSER_D10,1,38,1,10,0\r\n"
            "2,\"DRILL \"\"8,5\"\"\",2,-4,1,\"line\r\n2\",3\r\n"
            "3,T\t\xC4,12,1234,7,110,0\r\n");
}

TEST(ToolPlanExport, JsonKeepsUtf8AndReadsOtherBytesAsLatin1) {
  auto plan = Plan(kAwkwardRows);
  const auto json = nlohmann::json::parse(ExportToolPlan(*plan, ToolPlanFormat::kJson));
  const auto expected = nlohmann::json::parse(R"({
    "title": "interpret PART1",
    "program": "PART1",
    "entries": [
      {"No": 1, "ToolId": "FRÄSER_D10", "EdgeNo": 1, "CutTime": 38, "CutCount": 1,
       "LineNo": "10", "MonMode": 0},
      {"No": 2, "ToolId": "DRILL \"8,5\"", "EdgeNo": 2, "CutTime": -4, "CutCount": 1,
       "LineNo": "line\r\n2", "MonMode": 3},
      {"No": 3, "ToolId": "T\tÄ", "EdgeNo": 12, "CutTime": 1234, "CutCount": 7,
       "LineNo": "110", "MonMode": 0}
    ],
    "total_cut_time": 1268
  })");
  EXPECT_EQ(json, expected);
}

}  // namespace
}  // namespace tpgsim
