// FillToolPlanData, reached through an SM interpretation of a protocol without records:
// the call then reports the newest entry of the tool plan as it stood before.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "support/test_host.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;

class ToolPlanOutput : public ::testing::Test {
 protected:
  ToolPlanOutput() {
    t.SetPanelFolder("C:\\Panel");
    t.files.AddFile(R"(C:\Panel\Add_on\sim_contr\PART1.cdf)", "no records\n");
  }

  // Runs the interpretation on a plan holding `rows`; the event and error lines it wrote.
  Lines Report(const std::vector<ToolPlanRow>& rows, std::set<std::string> failing = {}) {
    auto plan = std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
    plan->Rows() = rows;
    plan->SetFailing(std::move(failing));
    TPGSIMK object(t.host, module, events);
    t.trace.lines.clear();
    events.lines.clear();
    EXPECT_EQ(object.TPGIni(plan, "en", 10), 0);
    Lines lines = events.lines;
    for (const std::string& line : t.trace.lines) {
      if (line.starts_with("E 6104 ")) lines.push_back(line);
    }
    return lines;
  }

  testing::TestHost t;
  ModuleState module;
  testing::EventLog events;
};

const std::vector<ToolPlanRow> kThree = {
    {"T1", 1, 10, 1, "100", 0},
    {"T2", 2, 20, 1, "200", 0},
    {"DRILL 8", -3, 125, 7, "N300", 2},
};

TEST_F(ToolPlanOutput, ReportsTheLastEntryOnce) {
  EXPECT_EQ(Report(kThree), Lines{"OnNewTool(3,DRILL 8,-3,125.00,7,N300,2)"});
  EXPECT_EQ(Report({}), Lines{});
}

TEST_F(ToolPlanOutput, CuttingTimeHasTwoZeroDecimalsAfterTheRegionalSeparator) {
  const struct {
    char separator;
    Long cut_time;
    std::string text;
  } cases[] = {
      {'.', 12, "12.00"},
      {',', 12, "12,00"},
      {'.', 0, "0.00"},
      {'.', -5, "-5.00"},
      {',', 2147483647, "2147483647,00"},
      {'.', -2147483647 - 1, "-2147483648.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    t.locale = FixedLocale(c.separator);  // in place: the host refers to it
    EXPECT_EQ(Report({{"T1", 1, c.cut_time, 1, "10", 0}}),
              Lines{"OnNewTool(1,T1,1," + c.text + ",1,10,0)"});
  }
}

TEST_F(ToolPlanOutput, AnEntryThatCannotBeReadGivesOneErrorLineAndNoEvent) {
  for (const std::string op : {"Item", "Entry.ToolId", "Entry.CutTime", "Entry.MonMode"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(
        Report(kThree, {op}),
        Lines{"E 6104 39 ToolPlanControl.FillToolPlanData Error : 440 ToolPlan." + op + " failed"});
  }
}

}  // namespace
}  // namespace tpgsim
