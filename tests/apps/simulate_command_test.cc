// `tpgsim simulate` through the command table: the example programs give their expected
// plans, the three formats, the moves file, and the exit statuses.
#include <gtest/gtest.h>

#include <cmath>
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
  for (const char* name : {"MILL1", "TURN1", "NGC_PLATE", "NGC_INCH", "PART1"}) {
    std::ifstream file(kPrograms / "expected" / (std::string(name) + ".json"));
    const auto expected = nlohmann::json::parse(file);
    std::vector<std::string> args = {
        (kPrograms / "MPF.DIR" / (std::string(name) + ".MPF")).string(), "--format", "json"};
    const Outcome run = Simulate(args);
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    const auto got = nlohmann::json::parse(run.out);
    // Numbers to the millisecond the documents carry, however the file spelled them.
    auto same = [](const nlohmann::json& a, const nlohmann::json& b) {
      if (a.is_number_float() || b.is_number_float())
        return a.is_number() && b.is_number() &&
               std::fabs(a.get<double>() - b.get<double>()) < 1e-9;
      return a == b;
    };
    for (const char* key :
         {"time_unit", "rapid_time", "feed_time", "dwell_time", "tool_change_time", "spindle_time",
          "main_time", "idle_time", "total_time", "warnings", "alarm"}) {
      EXPECT_TRUE(same(got[key], expected[key])) << name << " " << key << ": " << got[key];
    }
    // The expected entries hold the keys that matter here; the rest are the plan schema's.
    ASSERT_EQ(got["entries"].size(), expected["entries"].size()) << name;
    for (std::size_t i = 0; i < expected["entries"].size(); ++i) {
      const auto& want = expected["entries"][i];
      for (auto it = want.begin(); it != want.end(); ++it)
        EXPECT_TRUE(same(got["entries"][i][it.key()], it.value()))
            << name << " " << i << " " << it.key();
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
            "No  Tool  Edge  Cutting time     s  Cuts  Line\n"
            " 1  A        1          0:06  6.02     1     1\n"
            " 2  B        1          0:06  6.02     1     3\n"
            "\n"
            "2 entries, 5 blocks\n"
            "                  m:ss      s\n"
            "Cutting time      0:12  12.03\n"
            "Main time         0:12  12.03\n"
            "Idle time         0:04   4.00\n"
            "Rapid time        0:00   0.00\n"
            "Feed time         0:12  12.03\n"
            "Dwell time        0:00   0.00\n"
            "Tool change time  0:04   4.00\n"
            "Spindle time      0:00   0.00\n"
            "Total time        0:16  16.03\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(SimulateFileTest, CsvAndMovesFile) {
  const std::string moves = (temp.path() / "moves.jsonl").string();
  const Outcome run = Simulate({Program(kTwoTools), "--format", "CSV", "--moves", moves});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "row,no,tool,edge,cutting_time,tool_plan_cutting_time,cut_count,line,block,line_text,"
            "program,monitoring_mode\r");
  EXPECT_NE(run.out.find("\nentry,2,B,1,"), std::string::npos);
  // The times by kind, each rounded once from its unrounded sum (two entries of 6.008 s
  // make 12.017 s).
  EXPECT_NE(run.out.find("\nfeed,,,,12.017,,,,,,,\r\ndwell,,,,0.000,,,,,,,\r\n"
                         "tool_change,,,,12.000,,,,,,,\r\n"),
            std::string::npos)
      << run.out;
  std::ifstream in(moves);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u);  // two tool changes, two feeds
  EXPECT_EQ(lines[1]["kind"], "feed");
  EXPECT_EQ(lines[1]["tool"], "A");
  EXPECT_EQ(lines[3]["tool"], "B");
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
      {"bad tool table",
       {alarm, "--tool-table", temp.Put("t.tbl", "T1 D2\nT1 D3\n").string()},
       2,
       "t.tbl: line 2: tool T1 is already on line 1\n"},
      {"missing tool table",
       {alarm, "--tool-table", (temp.path() / "none.tbl").string()},
       2,
       "none.tbl: cannot read the tool table\n"},
      {"unknown tool table unit", {alarm, "--tool-table-unit", "furlong"}, 2, "unit"},
  };
  for (const Case& c : cases) {
    const Outcome run = Simulate(c.args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run.err;
  }
}

}  // namespace
}  // namespace tpgsim

namespace tpgsim {
namespace {

// A program of more warnings than are kept: the first 1000 are shown, the rest counted.
TEST_F(SimulateFileTest, WarningsBeyondTheKeptOnesAreCounted) {
  std::string text = "T1 M6\n";
  for (int i = 0; i < 1200; ++i) text += "M123\n";
  text += "M30\n";
  const Outcome run = Simulate({Program(text), "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto got = nlohmann::json::parse(run.out);
  EXPECT_EQ(got["warnings"].size(), 1000u);
  EXPECT_EQ(got["warnings_left_out"], 200);
  EXPECT_NE(run.err.find("tpgsim simulate: 200 further warnings are left out\n"),
            std::string::npos);
}

// The machine file's name and the program's texts reach the terminal with their control
// characters shown, not obeyed.
TEST_F(SimulateFileTest, TextsFromFilesReachTheTerminalEscaped) {
  const Outcome run = Simulate(
      {Program("T=\"A\xc2\x9b"
               "2J\" M6\nG1 X100 F1000\nM30\n"),
       "--machine", temp.Put("m.toml", "name = \"evil\\u001b]0;owned\\u0007\"\n").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Machine:   evil\\x1B]0;owned\\x07\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("A\\xC2\\x9B2J"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tpgsim
