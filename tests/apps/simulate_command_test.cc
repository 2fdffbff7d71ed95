// `tpgsim simulate` through the command table: the example programs give their expected
// plans, the three formats, the moves file, and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_outcome.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;

Outcome Simulate(std::vector<std::string> args) {
  args.insert(args.begin(), "simulate");
  return testing::RunTpgsim(args);
}

const fs::path kPrograms = fs::path(TPGSIM_SOURCE_DIR) / "examples" / "programs";

TEST(SimulateCommandTest, ExampleProgramsGiveTheirExpectedPlans) {
  for (const char* name : {"MILL1", "TURN1", "NGC_PLATE", "NGC_INCH"}) {
    std::ifstream file(kPrograms / "expected" / (std::string(name) + ".json"));
    const auto expected = nlohmann::json::parse(file);
    std::vector<std::string> args = {
        (kPrograms / "MPF.DIR" / (std::string(name) + ".MPF")).string(), "--format", "json"};
    const Outcome run = Simulate(args);
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    const auto got = nlohmann::json::parse(run.out);
    for (const char* key :
         {"entries", "time_unit", "rapid_time", "feed_time", "dwell_time", "tool_change_time",
          "spindle_time", "main_time", "idle_time", "total_time", "warnings", "alarm"}) {
      EXPECT_EQ(got[key], expected[key]) << name << " " << key;
    }
  }
}

class SimulateFileTest : public ::testing::Test {
 protected:
  std::string Program(const std::string& text) { return temp.Put("MPF.DIR/P.MPF", text).string(); }
  testing::TempFolder temp{"tpgsim-simulate"};
};

constexpr const char* kTwoTools = "T=\"A\" M6\nG1 X100 F1000\nT=\"B\" M6\nG1 X0 F1000\nM30\n";

TEST_F(SimulateFileTest, TableShowsToolsAndTimes) {
  const Outcome run = Simulate(
      {Program(kTwoTools), "--machine",
       temp.Put("m.toml", "name = \"hand\"\n[axes.X]\naccel = 1000\n[tool_change]\ntime = 2\n")
           .string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.find("No")),
            "No  ToolId          EdgeNo   CutTime  CutCount  LineNo\n"
            " 1  A                    1      6.02         1       1\n"
            " 2  B                    1      6.02         1       3\n"
            "\n"
            "Main time        12.03 s\n"
            "Idle time         4.00 s\n"
            "Total time       16.03 s\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(SimulateFileTest, CsvAndMovesFile) {
  const std::string moves = (temp.path() / "moves.jsonl").string();
  const Outcome run = Simulate({Program(kTwoTools), "--format", "CSV", "--moves", moves});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "row,tool,edge,cutting_time,cut_count,line,unit");
  EXPECT_NE(run.out.find("\ntool,B,1,"), std::string::npos);
  // The totals by kind, each rounded once from its unrounded sum (two 6.008 s entries make
  // 12.017 s), each row naming its unit.
  EXPECT_NE(run.out.find("\ntool_change,,,12.000,,,s\nspindle,,,0.000,,,s\nmain,,,12.017,,,s\n"
                         "idle,,,12.000,,,s\ntotal,,,24.017,,,s\n"),
            std::string::npos)
      << run.out;
  std::ifstream in(moves);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u);  // two tool changes, two feeds
  EXPECT_EQ(lines[1]["kind"], "feed");
  EXPECT_EQ(lines[1]["line"], 2);
  EXPECT_EQ(lines[1]["length"], 100.0);
  EXPECT_EQ(lines[1]["entry_speed"], 0.0);
  EXPECT_NEAR(lines[1]["peak_speed"].get<double>(), 1000.0 / 60, 1e-6);
}

TEST_F(SimulateFileTest, SubprogramsComeFromTheStore) {
  temp.Put("SPF.DIR/SIDE.SPF", "G91 G1 X10 F500\nG90\nM17\n");
  const Outcome run = Simulate({Program("T1 M6\nSIDE P3\nM30\n"), "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["entries"][0]["cut_count"], 3);
}

TEST_F(SimulateFileTest, ExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const std::string alarm = Program("T1 M6\nG1 X10\nM30\n");
  const Case cases[] = {
      {"alarm", {alarm}, 1, "tpgsim simulate: alarm: P, line 2: a feed move without a feed F\n"},
      {"no such program", {(temp.path() / "none.MPF").string()}, 2, "cannot read"},
      {"bad machine",
       {alarm, "--machine", temp.Put("bad.toml", "[feed]\nmax = -1\n").string()},
       2,
       "bad.toml: line 2: feed.max must be above 0 and at most 1e9\n"},
      {"unknown format", {alarm, "--format", "xml"}, 2, "format"},
  };
  for (const Case& c : cases) {
    const Outcome run = Simulate(c.args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run.err;
  }
}

}  // namespace
}  // namespace tpgsim
