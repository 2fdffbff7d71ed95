// The interpreters on a host whose trace service drops trace lines unread (KeepsTrace
// false), where they read block times only when time now is used: everything else they
// write or do must be what a host that keeps every line sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
using testing::records::SmBlock;
using testing::records::SmTool;
using testing::records::StBlock;
using testing::records::StTool;

const std::string kFolder = R"(C:\Panel\Add_on\sim_contr\)";
constexpr Integer kSm = 10;
constexpr Integer kSt = 11;

// Keeps the error lines only, and says so, as a host with tracing off does.
class ErrorsOnlyTrace : public testing::RecordingTrace {
 public:
  void WriteTrace(Long, const std::string&) override {}
  bool KeepsTrace(Long) override { return false; }
};

struct Protocol {
  Integer mode = kSm;
  std::string cdf;
  std::string tdf;
  bool tracing = false;  // IsTraceEnabled(6104)
  int fail_at = -1;
  bool failing_tool_add = false;
};

// The result, then every error line, tool plan call and event in order; trace lines
// and the lines of the configuration readers (the host has no configuration) are left
// out.
template <typename Trace>
Lines Interpret(const Protocol& setup) {
  MemoryFileSystem memory;
  testing::BasicTestHost<testing::FaultyFiles, Trace> t(testing::TestHost::kStartTick, memory);
  t.SetPanelFolder("C:\\Panel");
  memory.AddFile(kFolder + "PART1.cdf", setup.cdf);
  if (!setup.tdf.empty()) memory.AddFile(kFolder + "PART1.tdf", setup.tdf);
  t.files.fail_every_after = setup.fail_at;
  if (setup.tracing) t.trace.enabled = {6104};
  auto plan = std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
  plan->SetObserver([&](const std::string& op, const nlohmann::ordered_json& args) {
    t.trace.lines.push_back(op + args.dump());
  });
  if (setup.failing_tool_add) plan->SetFailing({"ToolAdd"});
  ModuleState module;
  testing::EventLog events(t.trace.lines);
  TPGSIMK object(t.host, module, events);
  const Long result = object.TPGIni(plan, "en", setup.mode);
  Lines lines = {"result " + std::to_string(result)};
  for (const std::string& line : t.trace.lines) {
    if (!line.starts_with("T ") && !line.starts_with("E 6101 ")) lines.push_back(line);
  }
  return lines;
}

Lines Untraced(const Protocol& setup) { return Interpret<ErrorsOnlyTrace>(setup); }
Lines Kept(const Protocol& setup) { return Interpret<testing::RecordingTrace>(setup); }

// A block line of exactly `length` characters whose value 7 is `time`.
std::string LongSmBlock(std::size_t length, const std::string& time) {
  std::string line = SmBlock(time);
  line.resize(length, 'x');
  return line;
}

const std::string kToolAdd = "ToolAdd";

struct Case {
  const char* name;
  std::string cdf;
  Lines lines;
};

// Each case's CDF file in `setup` gives its lines with tracing off and with every line kept.
void ExpectOnBothHosts(Protocol setup, std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setup.cdf = c.cdf;
    EXPECT_EQ(Untraced(setup), c.lines);
    EXPECT_EQ(Kept(setup), c.lines);
  }
}

TEST(UntracedInterpretation, ABlockLineTheParserRefusesWritesItsErrorLineInPlace) {
  const std::string overflow = "E 6105 25 Utility2.StringParser:Overflow (6)";
  const Case cases[] = {
      {"the longest line that is read",
       SmTool("1", "T1", "10") + "\n" + SmBlock("3") + "\n" + LongSmBlock(32767, "5") +
           "\nmsim_terminate\n",
       {"result 0", kToolAdd + R"(["T1",1,5,1,10,"0",0])", "OnNewTool(1,T1,1,5.00,1,10,0)"}},
      {"one character more: no time, and no entry at the end record",
       SmTool("1", "T1", "10") + "\n" + SmBlock("3") + "\n" + LongSmBlock(32768, "5") +
           "\nmsim_terminate\n",
       {"result 0", overflow}},
      {"a later block line gives the time again",
       SmTool("1", "T1", "10") + "\n" + LongSmBlock(40000, "5") + "\n" + SmBlock("6") + "\n" +
           LongSmBlock(40000, "7") + "\n" + SmBlock("8") + "\n" + SmTool("2", "T2", "20") + "\n",
       {"result 0", overflow, overflow, kToolAdd + R"(["T1",1,8,1,10,"0",0])",
        "OnNewTool(1,T1,1,8.00,1,10,0)"}},
  };
  ExpectOnBothHosts({kSm, "", ""}, cases);
}

TEST(UntracedInterpretation, AnStBlockLineWithoutItsValueWritesItsErrorLineInPlace) {
  const std::string tdf = "tsim_tool_ref(5,1)\n";
  const std::string start = StTool("5", "T1", "1") + "\ntsim_activate_tool(1)\n";
  const std::string invalid = "E 6104 59 Invalid procedure call or argument";
  const Case cases[] = {
      {"no closing parenthesis after a block with a time: the time is empty",
       start + StBlock("4") + "\ntsim_block(1,7\ntsim_terminate\n",
       {"result 0", invalid}},
      {"no comma: the characters before the parenthesis",
       start + StBlock("4") + "\n2 5) tsim_block\ntsim_terminate\n",
       {"result 0", invalid, kToolAdd + R"(["T1",1,25,1,1,"0",0])",
        "OnNewTool(1,T1,1,25.00,1,1,0)"}},
      {"a good block after a refused one",
       start + "2 5) tsim_block\n" + StBlock("30") + "\ntsim_terminate\n",
       {"result 0", invalid, kToolAdd + R"(["T1",1,30,1,1,"0",0])",
        "OnNewTool(1,T1,1,30.00,1,1,0)"}},
  };
  ExpectOnBothHosts({kSt, "", tdf}, cases);
}

// Deterministic, so that a failure names a file that can be made again.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::size_t Below(std::size_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state_ >> 33) % n;
  }
  template <typename T>
  T Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

 private:
  std::uint64_t state_;
};

const std::vector<std::string> kTimes = {"5",   "12.25", "0",   "-3", "4x",  "1e999", "",
                                         " 7 ", "3e9",   "2,5", "20", "6.5", "1 2.5"};

std::string SmLine(Random& random) {
  switch (random.Below(12)) {
    case 0:
    case 1:
      return SmTool(random.Pick<std::string>({"1", " 2 ", "x", "", "40000"}),
                    random.Pick<std::string>({"T1", "\"T 2\"", ""}),
                    random.Pick<std::string>({"10", "7.5", "3e9"}));
    case 2:
      return SmBlock(random.Pick(kTimes)) + " msim_terminate";
    case 3:
      return SmTool("3", "T3", "30") + " " + SmBlock(random.Pick(kTimes));
    case 4:
      return "msim_terminate()";
    case 5:
      return LongSmBlock(32767 + random.Below(2), random.Pick(kTimes));
    case 6:
      return random.Below(8) == 0 ? "tsim_block(1,0,3)" : "N10 G1 X5 sim_ msim_";
    default:
      return SmBlock(random.Pick(kTimes));
  }
}

std::string StLine(Random& random) {
  switch (random.Below(12)) {
    case 0:
      return StTool(random.Pick<std::string>({"5", "6", "x", "8"}),
                    random.Pick<std::string>({"T1", "\"T2\"", ""}),
                    random.Pick<std::string>({"1", "2.5", "3e9"}));
    case 1:
    case 2:
      return "tsim_activate_tool(1)";
    case 3:
      return random.Pick<std::string>({"2 5) tsim_block", "tsim_block(1,7", ") tsim_block(1,2)"});
    case 4:
      return StBlock(random.Pick(kTimes)) + " tsim_terminate";
    case 5:
      return "tsim_activate_tool(1) " + StBlock(random.Pick(kTimes));
    case 6:
      return "tsim_terminate()";
    case 7:
      return random.Below(8) == 0 ? SmBlock("3") : "N10 G1 X5 sim_ tsim_";
    default:
      return StBlock(random.Pick(kTimes));
  }
}

TEST(UntracedInterpretation, GivesWhatAHostThatKeepsEveryLineSees) {
  const std::string tdf = "tsim_tool_ref(5,1)\ntsim_tool_ref(6,2)\ntsim_tool_ref(8,70000)\n";
  Random random(20261222);
  for (int file = 0; file < 600; ++file) {
    Protocol setup{file % 2 == 0 ? kSm : kSt, "", tdf};
    setup.tracing = random.Below(2) == 0;
    const std::size_t lines = 1 + random.Below(30);
    for (std::size_t i = 0; i < lines; ++i) {
      setup.cdf += (setup.mode == kSm ? SmLine(random) : StLine(random)) + "\n";
    }
    if (random.Below(4) == 0) setup.fail_at = static_cast<int>(random.Below(lines + 1));
    setup.failing_tool_add = random.Below(10) == 0;
    SCOPED_TRACE("file " + std::to_string(file) + ":\n" + setup.cdf.substr(0, 2000));
    ASSERT_EQ(Untraced(setup), Kept(setup));
  }
}

}  // namespace
}  // namespace tpgsim
