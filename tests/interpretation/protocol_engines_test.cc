// The SM and ST engines fed lines directly: what each adds to the plan and traces, and
// where it stops for a line of the other protocol. The interpreters' tests run the same
// engines through TPGIni and the CDF file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "interpretation/sm_engine.h"
#include "interpretation/st_engine.h"
#include "support/protocol_records.h"
#include "support/recording_trace.h"

namespace tpgsim {
namespace {

using namespace testing::records;
using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  Lines records;
  Lines out;  // "stop at N" for a line the engine refuses, then the rows and the trace
};

class ProtocolEngines : public ::testing::Test {
 protected:
  ProtocolEngines() { trace.enabled = {6104}; }

  // Feeds the records to `engine` until it refuses one; then the rows "id edge time line"
  // and every trace line.
  template <typename Engine>
  Lines Feed(Engine& engine, const Lines& records) {
    Lines out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::string line = records[i];
      if (!engine.Take(line)) {
        out.push_back("stop at " + std::to_string(i + 1));
        break;
      }
    }
    for (const ToolPlanRow& row : plan->Rows()) {
      out.push_back(row.ToolId + " " + std::to_string(row.EdgeNo) + " " +
                    std::to_string(row.CutTime) + " " + row.LineNo);
    }
    out.insert(out.end(), trace.lines.begin(), trace.lines.end());
    return out;
  }

  Lines Sm(const Lines& records) {
    protocol::SmEngine engine(trace, *plan);
    return Feed(engine, records);
  }

  // References 5 and 6 have edges 1 and 2; every other reference edge 0. An incomplete
  // block line's time is 7, and the question is traced.
  Lines St(const Lines& records) {
    const std::map<std::string, Integer> edges = {{"5", 1}, {"6", 2}};
    protocol::StEngine engine(
        trace, *plan,
        [&](const std::string& ref) {
          const auto found = edges.find(ref);
          return found == edges.end() ? Integer{0} : found->second;
        },
        [&](const std::string& line) {
          trace.lines.push_back("block time of " + line);
          return std::string("7");
        });
    return Feed(engine, records);
  }

  // Each case on a fresh plan and trace, through the SM engine or (`st`) the ST engine.
  void Expect(bool st, std::span<const Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      plan->Rows().clear();
      trace.lines.clear();
      EXPECT_EQ(st ? St(c.records) : Sm(c.records), c.out);
    }
  }

  testing::RecordingTrace trace;
  std::shared_ptr<MemoryToolPlan> plan =
      std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
};

// Block and tool-change lines are written to a trace that keeps them, tracing on or off.
TEST_F(ProtocolEngines, SmEntersEachToolsStretchAtTheNextToolChangeOrTheEnd) {
  const std::string block = "T 6104 pInterpreteSM msim_block: CutTime=";
  const Case cases[] = {
      {"two tools",
       {SmTool("1", "T1", "10"), SmBlock("5"), SmTool("2", "T2", "20"), SmBlock("12"), kSmEnd},
       {"T1 1 5 10", "T2 2 7 20", block + "5", "T 6104 pInterpreteSM msim_tool: CutTime=5 TmpTime=",
        "T 6104 pInterpreteSM msim_tool, gSub: CutTime=5.0", block + "12"}},
      {"a stretch without time enters nothing",
       {SmTool("1", "T1", "10"), SmTool("2", "T2", "20"), SmBlock("4"), kSmEnd},
       {"T2 2 4 20", block + "4"}},
      {"quotes around the name are dropped",
       {SmTool("3", "\"T 1\"", "7"), SmBlock("2"), kSmEnd},
       {"T 1 3 2 7", block + "2"}},
      {"lines without records", {"N10 G0 X0", "", "sim_", "xsim_block"}, {}},
      {"an ST record stops it",
       {SmTool("1", "T1", "10"), SmBlock("5"), StBlock("6"), kSmEnd},
       {"stop at 3", block + "5"}},
  };
  trace.enabled.clear();
  Expect(false, cases);
}

TEST_F(ProtocolEngines, SmTracesTheEntryWhenTracing) {
  EXPECT_EQ(Sm({SmTool("1", "T1", "10"), SmBlock("5"), SmTool("2", "T2", "20")}),
            (Lines{"T1 1 5 10", "T 6104 pInterpreteSM msim_block: CutTime=5",
                   "T 6104 pInterpreteSM msim_tool: CutTime=5 TmpTime=",
                   "T 6104 pInterpreteSM msim_tool, gSub: CutTime=5.0",
                   "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=5.0"}));
}

// An activation enters the active tool's stretch with the program line of the tool just
// announced.
TEST_F(ProtocolEngines, StEntersEachToolsStretchAtTheNextActivationOrTheEnd) {
  const Case cases[] = {
      {"two tools",
       {StTool("5", "T1", "11"), kStActivate, StBlock("1.5"), StBlock("3.0"),
        StTool("6", "T2", "22"), kStActivate, StBlock("5.0"), kStEnd},
       {"T1 1 3 22", "T2 2 2 22"}},
      {"an unknown reference has edge 0",
       {StTool("9", "T9", "4"), kStActivate, StBlock("2"), kStEnd},
       {"T9 0 2 4"}},
      {"only an incomplete block line asks for its time",
       {StTool("5", "T1", "1"), kStActivate, StBlock("3"), "2 5) tsim_block", kStEnd},
       {"T1 1 7 1", "block time of 2 5) tsim_block"}},
      {"an SM record stops it",
       {StTool("5", "T1", "1"), kStActivate, SmBlock("5"), kStEnd},
       {"stop at 3"}},
  };
  trace.enabled.clear();
  Expect(true, cases);
}

}  // namespace
}  // namespace tpgsim
