// The SM and ST protocol interpreters through TPGIni, on the in-memory host.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "support/basic_test_host.h"
#include "support/faulty_files.h"
#include "support/protocol_records.h"
#include "support/recording_trace.h"
#include "support/test_host.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;

const std::string kFolder = R"(C:\Panel\Add_on\sim_contr\)";
constexpr Integer kSm = 10;
constexpr Integer kSt = 11;

// The shared records as lines of a file.
std::string SmTool(const std::string& edge, const std::string& id, const std::string& line) {
  return testing::records::SmTool(edge, id, line) + "\n";
}
std::string SmBlock(const std::string& time) { return testing::records::SmBlock(time) + "\n"; }
const std::string kSmEnd = testing::records::kSmEnd + "\n";
std::string StTool(const std::string& ref, const std::string& id, const std::string& line) {
  return testing::records::StTool(ref, id, line) + "\n";
}
const std::string kStActivate = testing::records::kStActivate + "\n";
std::string StBlock(const std::string& time) { return testing::records::StBlock(time) + "\n"; }
const std::string kStEnd = testing::records::kStEnd + "\n";

std::string CrLf(std::string text) {
  for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.insert(at, 1, '\r');
  }
  return text;
}

std::string Block(const std::string& time) {
  return "T 6104 pInterpreteSM msim_block: CutTime=" + time;
}

struct Case {
  const char* name;
  std::string cdf;
  Long result;
  Lines lines;  // after the CDFFile line
};

class Interpreters : public ::testing::Test {
 protected:
  Interpreters() {
    t.SetPanelFolder("C:\\Panel");
    t.trace.enabled = {6104};
    plan->SetObserver([this](const std::string& op, const nlohmann::ordered_json& args) {
      std::string text = op + "(";
      for (const auto& arg : args) {
        text += (arg.is_string() ? arg.get<std::string>() : arg.dump()) + ",";
      }
      text.back() = ')';
      t.trace.lines.push_back(text);
    });
  }

  void File(const std::string& name, std::string_view content) {
    memory.AddFile(kFolder + name, content);
  }

  Long Run(Integer mode) {
    TPGSIMK object(t.host, module, events);
    t.trace.lines.clear();
    return object.TPGIni(plan, "en", mode);
  }

  // The lines of the interpretation, without those of TPGIni and the configuration readers.
  Lines Written() const {
    Lines lines;
    for (const std::string& line : t.trace.lines) {
      if (line.starts_with("T 6101 ") || line.starts_with("E 6101 ") ||
          line.starts_with("T 6104 TPG.TPGIni(")) {
        continue;
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Interprets each case's CDF file on an empty plan in `mode`; `cdf_line` comes first.
  void ExpectOutcomes(Integer mode, const std::string& cdf_line, std::span<const Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      File("PART1.cdf", c.cdf);
      plan->Rows().clear();
      EXPECT_EQ(Run(mode), c.result);
      Lines want = {cdf_line};
      want.insert(want.end(), c.lines.begin(), c.lines.end());
      EXPECT_EQ(Written(), want);
    }
  }

  MemoryFileSystem memory;
  testing::BasicTestHost<testing::FaultyFiles, testing::RecordingTrace> t{
      testing::TestHost::kStartTick, memory};
  ModuleState module;
  // Events into the trace's line list, so that one list shows the order of everything.
  testing::EventLog events{t.trace.lines};
  std::shared_ptr<MemoryToolPlan> plan =
      std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
};

TEST_F(Interpreters, SmLinesThatAreAlwaysWrittenAppearWithoutTracing) {
  t.trace.enabled.clear();
  File("PART1.cdf", SmTool("1", "\"T1\"", "10") + SmBlock("5.5") + SmBlock("12.25") +
                        SmTool("2", "\"T2\"", "20") + SmBlock("20") + kSmEnd);
  EXPECT_EQ(Run(kSm), 0);
  EXPECT_EQ(
      Written(),
      (Lines{Block("5.5"), Block("12.25"), "T 6104 pInterpreteSM msim_tool: CutTime=12.25 TmpTime=",
             "T 6104 pInterpreteSM msim_tool, gSub: CutTime=12.25", "ToolAdd(T1,1,12,1,10,0,0)",
             Block("20"), "ToolAdd(T2,2,8,1,20,0,1)", "OnNewTool(2,T2,2,8.00,1,20,0)"}));
}

TEST_F(Interpreters, ProtocolFilesAreNamedAfterTheProgramAlone) {
  const struct {
    const char* program;
    const char* file;
  } cases[] = {
      {"PART1", "PART1"},
      {R"(\MPF.DIR\PART1.MPF)", "PART1"},
      {R"(\WKS.DIR\ABC.WPD\PART1.MPF)", "PART1"},
      {R"(ABC\PART1)", "PART1"},
      // The workpiece text goes wherever it recurs.
      {R"(A\B\A\C)", R"(B\C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    plan = std::make_shared<MemoryToolPlan>("TP", c.program, MakeIdNode("N1"));
    EXPECT_EQ(Run(kSm), 0);
    EXPECT_EQ(Written(), (Lines{"T 6104 pInterpreteSM CDFFile=" + kFolder + c.file + ".cdf",
                                "OnWriteDialog(11,)"}));
    EXPECT_EQ(Run(kSt), 0);
    EXPECT_EQ(Written(), (Lines{"T 6104 pInterpreteST: CDFFile=" + kFolder + c.file + ".cdf",
                                "OnWriteDialog(12,)"}));
  }
}

const std::string kSmTypeMismatch = "E 6104 41 TPG.pInterpreteSM Error : 13 Type mismatch";
const std::string kSmOverflow = "E 6104 41 TPG.pInterpreteSM Error : 6 Overflow";
const std::string kLongBlock = "msim_block(" + std::string(1 << 20, '7') + ",1)\n";

TEST_F(Interpreters, SmOutcomes) {
  const Case cases[] = {
      {"time before the first tool record",
       SmBlock("5") + SmTool("1", "T1", "10"),
       -1,
       {Block("5"), "T 6104 pInterpreteSM msim_tool: CutTime=5 TmpTime=",
        "T 6104 pInterpreteSM msim_tool, gSub: CutTime=5.0",
        "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId= EdgeNo= CutTime=5.0", kSmTypeMismatch}},
      {"two tool records in a row",
       SmTool("1", "T1", "10") + SmBlock("4") + SmTool("2", "T2", "20") + SmTool("3", "T3", "30") +
           kSmEnd,
       0,
       {Block("4"), "T 6104 pInterpreteSM msim_tool: CutTime=4 TmpTime=",
        "T 6104 pInterpreteSM msim_tool, gSub: CutTime=4.0",
        "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=4.0",
        "ToolAdd(T1,1,4,1,10,0,0)", "T 6104 pInterpreteSM msim_tool: CutTime=4 TmpTime=4",
        "T 6104 pInterpreteSM msim_tool, gSub: CutTime=0.0", "OnNewTool(1,T1,1,4.00,1,10,0)"}},
      {"quotes, blanks and a name after other text",
       SmTool(" 2 ", "\"T \"\"1\"", "7.5") + "N10 X1 " + SmBlock("2.5") + kSmEnd,
       0,
       {Block("2.5"), "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T 1 EdgeNo=2 CutTime=2.5",
        "ToolAdd(T 1,2,2,1,8,0,0)", "OnNewTool(1,T 1,2,2.00,1,8,0)"}},
      {"a block and an end record in one line, then an ST record",
       SmTool("1", "T1", "10") + "msim_block(1,0,0,0,0,0,3,0) msim_terminate\n" +
           "tsim_block(1,0,3)\n" + SmBlock("9"),
       0,
       {Block("3"), "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=3.0",
        "ToolAdd(T1,1,3,1,10,0,0)", "OnWriteDialog(11,)"}},
      {"a name that starts inside another one",
       SmTool("1", "T1", "10") + "sim_msim_msim_block(1,0,0,0,0,0,6,0)\n" + kSmEnd,
       0,
       {Block("6"), "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=6.0",
        "ToolAdd(T1,1,6,1,10,0,0)", "OnNewTool(1,T1,1,6.00,1,10,0)"}},
      {"edge number beyond 16 bits",
       SmTool("40000", "T1", "10") + SmBlock("3") + kSmEnd,
       -1,
       {Block("3"), "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=40000 CutTime=3.0",
        kSmOverflow}},
      {"program line beyond 32 bits", SmTool("1", "T1", "3e9"), -1, {kSmOverflow}},
      {"cutting time beyond 32 bits",
       SmTool("1", "T1", "10") + SmBlock("3e9") + kSmEnd,
       -1,
       {Block("3e9"),
        "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=3000000000.0",
        kSmOverflow}},
      {"time beyond a double",
       SmTool("1", "T1", "10") + SmBlock("1e999") + SmTool("2", "T2", "20"),
       -1,
       {Block("1e999"), kSmOverflow}},
      {"an end record without time and an empty plan", kSmEnd + kSmEnd, 0, {}},
      {"carriage returns and no final line feed",
       CrLf(SmTool("1", "T1", "10") + SmBlock("2.5")) + "msim_terminate()",
       0,
       {Block("2.5"), "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=2.5",
        "ToolAdd(T1,1,2,1,10,0,0)", "OnNewTool(1,T1,1,2.00,1,10,0)"}},
      {"binary bytes in a time",
       SmTool("1", "T1", "10") + std::string("\xff\0\x80\n", 4) + SmBlock("4\x80") + kSmEnd,
       0,
       {Block("4\x80"), "E 6105 27 Utility2.gSub:Type mismatch (13)"}},
      {"a block line of a megabyte",
       SmTool("1", "T1", "10") + SmBlock("3") + kLongBlock + SmBlock("5") + kSmEnd,
       0,
       {Block("3"), "E 6105 25 Utility2.StringParser:Overflow (6)", Block(""), Block("5"),
        "T 6104 pInterpreteSM g_ToolPlan.ToolAdd: ToolId=T1 EdgeNo=1 CutTime=5.0",
        "ToolAdd(T1,1,5,1,10,0,0)", "OnNewTool(1,T1,1,5.00,1,10,0)"}},
  };
  ExpectOutcomes(kSm, "T 6104 pInterpreteSM CDFFile=" + kFolder + "PART1.cdf", cases);
}

const std::string kStTypeMismatch = "E 6104 42 TPG.pInterpreteST Error : 13 Type mismatch";

std::string StAdd(const std::string& id, const std::string& edge, const std::string& time) {
  return "T 6104 pInterpreteST g_ToolPlan.ToolAdd: ToolId=" + id + " EdgeNo=" + edge +
         " CutTime=" + time;
}

TEST_F(Interpreters, StOutcomes) {
  File("PART1.tdf",
       "tsim_tool_ref(5,1)\ntsim_tool_ref(6,2)\ntsim_tool_ref(5,3)\n"
       "tsim_tool_ref(8,70000)\ntsim_tool_ref(8,4)\n");
  const Case cases[] = {
      {"later announcement gives the program line, end record the last stretch",
       StTool("5", "T1", "11") + kStActivate + StBlock("1.5") + StBlock("3.0") +
           StTool("6", "T2", "22") + kStActivate + StBlock("5.0") + kStEnd,
       0,
       {StAdd("T1", "3", "3.0"), "ToolAdd(T1,3,3,1,22,0,0)", StAdd("T2", "2", "2.0"),
        "ToolAdd(T2,2,2,1,22,0,1)", "OnNewTool(2,T2,2,2.00,1,22,0)"}},
      {"two activations without a block between them",
       StTool("5", "T1", "1") + kStActivate + StBlock("4") + StTool("6", "T2", "2") + kStActivate +
           kStActivate,
       0,
       {StAdd("T1", "3", "4.0"), "ToolAdd(T1,3,4,1,2,0,0)", StAdd("T2", "2", "0.0"),
        "ToolAdd(T2,2,0,1,2,0,1)", "OnNewTool(2,T2,2,0.00,1,2,0)"}},
      {"a tool announced after the last activation takes the end record",
       StTool("5", "T1", "1") + kStActivate + StBlock("4") + StTool("6", "T3", "3") + kStEnd,
       0,
       {StAdd("T3", "2", "4.0"), "ToolAdd(T3,2,4,1,3,0,0)", "OnNewTool(1,T3,2,4.00,1,3,0)"}},
      {"time before the first activation",
       StTool("5", "T1", "1") + StBlock("4") + kStActivate,
       -1,
       {StAdd("", "", "4.0"), kStTypeMismatch}},
      {"a time that gSub cannot read",
       StTool("5", "T1", "1") + kStActivate + StBlock("4x") + kStActivate,
       -1,
       {"E 6105 27 Utility2.gSub:Type mismatch (13)", StAdd("T1", "3", ""), kStTypeMismatch}},
      {"an SM record",
       StTool("5", "T1", "1") + kStActivate + StBlock("4") + StTool("6", "T2", "2") + kStActivate +
           SmBlock("5") + kStEnd,
       0,
       {StAdd("T1", "3", "4.0"), "ToolAdd(T1,3,4,1,2,0,0)", "OnWriteDialog(10,)"}},
      {"block records without a comma or a closing parenthesis",
       StTool("5", "T1", "1") + kStActivate + "2 5) tsim_block\n" + kStEnd + "tsim_block(1,7\n" +
           kStEnd,
       0,
       {"E 6104 59 Invalid procedure call or argument", StAdd("T1", "3", "25.0"),
        "ToolAdd(T1,3,25,1,1,0,0)", "E 6104 59 Invalid procedure call or argument",
        "OnNewTool(1,T1,3,25.00,1,1,0)"}},
      {"spaces inside a block value",
       StTool("5", "T1", "1") + kStActivate + "tsim_block(1,9, 1 2.5 )\n" + kStEnd,
       0,
       {StAdd("T1", "3", "12.5"), "ToolAdd(T1,3,12,1,1,0,0)", "OnNewTool(1,T1,3,12.00,1,1,0)"}},
      {"references that are no number or whose edge is out of range",
       StTool("x", "T1", "1") + StTool("8", "T2", "2") + kStActivate + StBlock("1") + kStEnd,
       0,
       {"E 6104 42 TPG.GetEdgeNo Error : 13 Type mismatch",
        "E 6104 42 TPG.GetEdgeNo Error : 6 Overflow", StAdd("T2", "0", "1.0"),
        "ToolAdd(T2,0,1,1,2,0,0)", "OnNewTool(1,T2,0,1.00,1,2,0)"}},
      {"an announcement of a megabyte",
       "tsim_new_tool(1," + std::string(1 << 20, '5') + ")\n" + kStActivate + StBlock("1") + kStEnd,
       0,
       {"E 6105 25 Utility2.StringParser:Overflow (6)",
        "E 6105 25 Utility2.StringParser:Overflow (6)",
        "E 6104 42 TPG.GetEdgeNo Error : 13 Type mismatch",
        "E 6105 25 Utility2.StringParser:Overflow (6)", StAdd("", "0", "1.0"),
        "ToolAdd(,0,1,1,0,0,0)", "OnNewTool(1,,0,1.00,1,0,0)"}},
  };
  ExpectOutcomes(kSt, "T 6104 pInterpreteST: CDFFile=" + kFolder + "PART1.cdf", cases);
}

TEST_F(Interpreters, TheTdfFileIsReadOncePerCall) {
  File("PART1.tdf", "tsim_tool_ref(5,1)\n");
  std::string cdf;
  for (int i = 0; i < 50; ++i) cdf += StTool("5", "T1", "1");
  File("PART1.cdf", cdf);
  EXPECT_EQ(Run(kSt), 0);
  EXPECT_EQ(Run(kSt), 0);
  EXPECT_EQ(t.files.opens[kFolder + "PART1.tdf"], 2);
}

TEST_F(Interpreters, AMissingTdfFileGivesOneErrorLinePerAnnouncementAndEdgeZero) {
  t.trace.enabled.clear();
  File("PART1.cdf", StTool("5", "T1", "1") + kStActivate + StBlock("2") + StTool("6", "T2", "2") +
                        kStActivate + kStEnd);
  EXPECT_EQ(Run(kSt), 0);
  const std::string missing = "E 6104 42 TPG.GetEdgeNo Error : 53 File not found";
  EXPECT_EQ(Written(),
            (Lines{missing, missing, "ToolAdd(T1,0,2,1,2,0,0)", "OnNewTool(1,T1,0,2.00,1,2,0)"}));

  memory.AddUnreadable(kFolder + "PART1.tdf", "tsim_tool_ref(5,1)\n");
  EXPECT_EQ(Run(kSt), 0);
  const std::string locked = "E 6104 42 TPG.GetEdgeNo Error : 75 Path/File access error";
  EXPECT_EQ(Written(),
            (Lines{locked, locked, "ToolAdd(T1,0,2,1,2,0,0)", "OnNewTool(2,T1,0,2.00,1,2,0)"}));
}

// The file is closed on every way out; the entries made before a failure stay.
TEST_F(Interpreters, CdfFilesThatCannotBeReadEndInTheFailureLine) {
  t.trace.enabled.clear();
  const std::string cdf = kFolder + "PART1.cdf";
  memory.AddUnreadable(cdf, "msim_terminate()\n");
  EXPECT_EQ(Run(kSm), -1);
  EXPECT_EQ(Written(), Lines{"E 6104 41 TPG.pInterpreteSM Error : 75 Path/File access error"});
  EXPECT_EQ(Run(kSt), -1);
  EXPECT_EQ(Written(), Lines{"E 6104 42 TPG.pInterpreteST Error : 75 Path/File access error"});

  memory.AddFile(
      cdf, SmTool("1", "T1", "1") + SmBlock("2") + SmTool("2", "T2", "2") + SmBlock("3") + kSmEnd);
  t.files.fail_after[cdf] = 4;
  EXPECT_EQ(Run(kSm), -1);
  EXPECT_EQ(Written(),
            (Lines{Block("2"), "T 6104 pInterpreteSM msim_tool: CutTime=2 TmpTime=",
                   "T 6104 pInterpreteSM msim_tool, gSub: CutTime=2.0", "ToolAdd(T1,1,2,1,1,0,0)",
                   Block("3"), "E 6104 41 TPG.pInterpreteSM Error : 62 Input past end of file"}));

  memory.AddFile(cdf, StTool("5", "T1", "1") + kStActivate + StBlock("2") + kStActivate + kStEnd);
  t.files.fail_after[cdf] = 4;
  EXPECT_EQ(Run(kSt), -1);
  EXPECT_EQ(Written(),
            (Lines{"E 6104 42 TPG.GetEdgeNo Error : 53 File not found", "ToolAdd(T1,0,2,1,1,0,0)",
                   "E 6104 42 TPG.pInterpreteST Error : 62 Input past end of file"}));
}

TEST_F(Interpreters, FailingToolPlanCallsEndInTheFailureLine) {
  t.trace.enabled.clear();
  File("PART1.cdf", SmTool("1", "T1", "1") + SmBlock("2") + kSmEnd);
  const struct {
    const char* op;
    Lines lines;
  } cases[] = {
      {"ProgramName", {"E 6104 41 TPG.pInterpreteSM Error : 440 ToolPlan.ProgramName failed"}},
      {"ToolAdd", {Block("2"), "E 6104 41 TPG.pInterpreteSM Error : 440 ToolPlan.ToolAdd failed"}},
      {"Count",
       {Block("2"), "ToolAdd(T1,1,2,1,1,0,0)",
        "E 6104 41 TPG.pInterpreteSM Error : 440 ToolPlan.Count failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    plan->SetFailing({c.op});
    EXPECT_EQ(Run(kSm), -1);
    EXPECT_EQ(Written(), c.lines);
  }
}

}  // namespace
}  // namespace tpgsim
