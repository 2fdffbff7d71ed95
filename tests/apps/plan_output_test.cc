// The commands' one output vocabulary: a host plan's rows (texts that need care: commas,
// quotes, line breaks, non-ASCII characters, bytes that are not UTF-8), line references,
// m:ss and sums of unrounded values.
#include "plan_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/xml_config.h"
#include "tool_plan_export.h"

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
    {"T\t\xC4", 12, 1234, 7, "N110", 0},
};

const ToolPlanTotals kTotals{"run", 1300, 200, {}, {}, {}};

TEST(PlanOutput, ParsesTheThreeFormatNames) {
  EXPECT_EQ(ParsePlanFormat("table"), PlanFormat::kTable);
  EXPECT_EQ(ParsePlanFormat("json"), PlanFormat::kJson);
  EXPECT_EQ(ParsePlanFormat("csv"), PlanFormat::kCsv);
  for (const char* name : {"", "CSV", "xml", "table "}) {
    EXPECT_EQ(ParsePlanFormat(name), std::nullopt) << name;
  }
}

TEST(PlanOutput, MinutesSecondsRoundsOnce) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},       {0.49, "0:00"},    {59.5, "1:00"}, {65, "1:05"},
      {3599.4, "59:59"}, {3725, "1:02:05"}, {-61, "-1:01"}, {1.0 / 0.0, "-"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(MinutesSeconds(seconds), text) << seconds;
}

TEST(PlanOutput, SplitsLineReferencesIntoFileLineAndNNumber) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> line;
    const char* block;
    const char* rest;
  };
  const Case cases[] = {
      {"120", 120, "", ""},          {"N270", std::nullopt, "N270", ""},
      {"N270 (12)", 12, "N270", ""}, {"line 3", std::nullopt, "", "line 3"},
      {"N", std::nullopt, "", "N"},  {"", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    PlanEntry entry;
    SetLineReference(entry, c.text);
    EXPECT_EQ(entry.line, c.line) << c.text;
    EXPECT_EQ(entry.block, c.block) << c.text;
    EXPECT_EQ(entry.line_text, c.rest) << c.text;
  }
}

TEST(PlanOutput, HostPlanTableAlignsByCharacterAndShowsControlBytes) {
  auto plan = Plan(kAwkwardRows);
  EXPECT_EQ(ExportToolPlan(*plan, PlanFormat::kTable, kTotals),
            "Program:   PART1\n"
            "Tool plan: interpret PART1\n"
            "\n"
            "No  Tool         Edge  Cutting time       s  1/100 min  Cuts           Line  Block"
            "  Monitoring mode\n"
            " 1  FRÄSER_D10      1          0:23   22.80         38     1             10"
            "                       0\n"
            " 2  DRILL \"8,5\"     2         -0:02   -2.40         -4     1  line\\x0D\\x0A2"
            "                       3\n"
            " 3  T\\x09\\xC4      12         12:20  740.40       1234     7                 N110"
            "                 0\n"
            "\n"
            "3 entries\n"
            "               m:ss       s  1/100 min\n"
            "Cutting time  12:41  760.80       1268\n"
            "Main time     13:00  780.00       1300\n"
            "Idle time      2:00  120.00        200\n"
            "Total time    15:00  900.00       1500\n");
}

TEST(PlanOutput, EmptyTableKeepsItsHeaderAndTotals) {
  auto plan = Plan({});
  EXPECT_EQ(ExportToolPlan(*plan, PlanFormat::kTable, {"run", 0, 0, {}, {}, {}}),
            "Program:   PART1\n"
            "Tool plan: interpret PART1\n"
            "\n"
            "No  Tool  Edge  Cutting time  s  1/100 min  Cuts  Line\n"
            "\n"
            "0 entries\n"
            "              m:ss     s  1/100 min\n"
            "Cutting time  0:00  0.00          0\n"
            "Main time     0:00  0.00          0\n"
            "Idle time     0:00  0.00          0\n"
            "Total time    0:00  0.00          0\n");
}

TEST(PlanOutput, CsvQuotesWhatRfc4180AsksAndKeepsBytes) {
  auto plan = Plan(kAwkwardRows);
  EXPECT_EQ(ExportToolPlan(*plan, PlanFormat::kCsv, kTotals),
            "row,no,tool,edge,cutting_time,tool_plan_cutting_time,cut_count,line,block,line_text,"
            "program,monitoring_mode\r\n"
            "entry,1,FRÄSER_D10,1,22.800,38,1,10,,,,0\r\n"
            "entry,2,\"DRILL \"\"8,5\"\"\",2,-2.400,-4,1,,,\"line\r\n2\",,3\r\n"
            "entry,3,T\t\xC4,12,740.400,1234,7,,N110,,,0\r\n"
            "cutting,,,,760.800,1268,,,,,,\r\n"
            "main,,,,780.000,1300,,,,,,\r\n"
            "idle,,,,120.000,200,,,,,,\r\n"
            "total,,,,900.000,1500,,,,,,\r\n");
}

TEST(PlanOutput, JsonNamesItsUnitsKeepsUtf8AndReadsOtherBytesAsLatin1) {
  auto plan = Plan(kAwkwardRows);
  const auto json = nlohmann::json::parse(ExportToolPlan(*plan, PlanFormat::kJson, kTotals));
  EXPECT_EQ(json["time_unit"], "s");
  EXPECT_EQ(json["tool_plan_time_unit"], "1/100 min");
  EXPECT_EQ(json["entries"][0]["tool"], "FRÄSER_D10");
  EXPECT_EQ(json["entries"][1]["tool"], "DRILL \"8,5\"");
  EXPECT_EQ(json["entries"][1]["line_text"], "line\r\n2");
  EXPECT_EQ(json["entries"][2]["tool"], "T\tÄ");
  EXPECT_EQ(json["entries"][2]["block"], "N110");
  EXPECT_EQ(json["entries"][2]["line"], nullptr);
  EXPECT_EQ(json["entries"][2]["tool_plan_cutting_time"], 1234);
  EXPECT_DOUBLE_EQ(json["entries"][2]["cutting_time"].get<double>(), 740.4);
  EXPECT_EQ(json["tool_plan_cutting_time"], 1268);
  EXPECT_EQ(json["tool_plan_total_time"], 1500);
}

// Sums come from the unrounded values, rounded once: three entries of 0.4 s of 1/100 min
// each are 1 together, not 0 + 0 + 0 and not 1 + 1 + 1.
TEST(PlanOutput, SumsUnroundedValuesAndRoundsOnce) {
  auto plan = Plan({{"A", 1, 1, 1, "1", 0}, {"B", 1, 1, 1, "2", 0}, {"C", 1, 1, 1, "3", 0}});
  ToolPlanTotals totals{"run", 0, 0, 0.0, 0.0, {0.2, 0.2, 0.2}};
  const auto json = nlohmann::json::parse(ExportToolPlan(*plan, PlanFormat::kJson, totals));
  EXPECT_DOUBLE_EQ(json["cutting_time"].get<double>(), 0.6);
  EXPECT_EQ(json["tool_plan_cutting_time"], 1);
}

TEST(PlanOutput, FurtherTimesFollowMainAndIdle) {
  PlanReport report;
  report.command = "simulate";
  report.program = "P";
  report.main_time = 10;
  report.idle_time = 5;
  report.times = {{"rapid", 3}, {"tool_change", 2}};
  const auto json = nlohmann::json::parse(FormatPlan(report, PlanFormat::kJson));
  EXPECT_EQ(json["rapid_time"], 3);
  EXPECT_EQ(json["tool_change_time"], 2);
  EXPECT_NE(FormatPlan(report, PlanFormat::kTable).find("\nTool change time  0:02   2.00\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tpgsim
