// The HTML report, the SVG toolpath, the moves lines and simulate over many programs:
// what is drawn is thinned and bounded, what is counted never is; texts from files cannot
// break out of the page; a failing program in a batch is reported and the others go on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "html_report.h"
#include "ncsim/nc_interpreter.h"
#include "report_data.h"
#include "support/command_outcome.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::RunTpgsim;

constexpr const char* kTwoTools =
    "T1 M6\nS1000 M3\nG0 X0 Y0 Z5\nG1 Z-1 F300\nG1 X20\nG2 X40 Y0 I10 J0\nG0 Z5\n"
    "T2 M6\nG0 X0 Y10\nG1 Z-2 F200\nG1 Y30\nG4 F1\nM30\n";

sim::Simulation RunProgram(const std::string& text, sim::SimulationSink* sink) {
  std::istringstream in(text);
  sim::MemoryProgramSource none;
  return sim::Simulate(in, "P", none, sim::DefaultMachine(), sink);
}

TEST(ReportCollectorTest, TimelineAndTotalsAddUpToTheRun) {
  ReportCollector collector;
  const sim::Simulation run = RunProgram(kTwoTools, &collector);
  const ReportData data = collector.Finish(run);
  ASSERT_EQ(data.stretches.size(), 2u);
  ASSERT_EQ(data.changes.size(), 2u);
  const double total = run.totals.main + run.totals.idle;
  EXPECT_NEAR(data.stretches.back().start + data.stretches.back().duration, total, 1e-9);
  EXPECT_NEAR(
      data.rapid_time + data.feed_time + data.dwell_time + data.change_time + data.spindle_time,
      total, 1e-9);
  EXPECT_NEAR(data.feed_time, run.totals.main, 1e-9);
  EXPECT_NEAR(data.dwell_time, 1.0, 1e-9);
  double spans = 0;
  for (const TimeSpan& s : data.activity) spans += s.duration;
  EXPECT_NEAR(spans, total, 1e-9);
  // The arc is drawn as chords on its circle: every point 10 mm from (30, 0).
  int on_circle = 0;
  for (const DrawnMove& m : data.moves) {
    if (m.line == 6) {
      EXPECT_NEAR(std::hypot(m.to[0] - 30.0, m.to[1]), 10.0, 1e-4);
      ++on_circle;
    }
  }
  EXPECT_GT(on_circle, 8);
}

TEST(ReportCollectorTest, ALongProgramIsThinnedForDrawingButCountedWhole) {
  std::string text = "T1 M6\nG1 F1000\n";
  for (int i = 0; i < 100000; ++i) {
    text += fmt::format("X{:.3f} Y{:.3f}\n", (i + 1) * 0.01, (i % 2) * 0.0001 + (i / 1000) * 0.5);
  }
  text += "M30\n";
  ReportCollector collector(2000, 500);
  const sim::Simulation run = RunProgram(text, &collector);
  const ReportData data = collector.Finish(run);
  EXPECT_LE(data.moves.size(), 2000u);
  EXPECT_GT(data.moves.size(), 50u);
  EXPECT_LE(data.activity.size(), 500u);
  ASSERT_EQ(data.run.plan.size(), 1u);
  EXPECT_EQ(data.run.plan[0].cuts, 100000);
  // The drawn path still ends where the program does.
  EXPECT_NEAR(data.moves.back().to[0], 1000.0, 1e-3);
}

TEST(HtmlReportTest, TextsFromFilesCannotLeaveTheirElements) {
  ReportCollector collector;
  const sim::Simulation run = RunProgram("T=\"</script><b>x\" M6\nG1 X10 F100\nM30\n", &collector);
  ReportData data = collector.Finish(run);
  data.program = "</title><script>alert(1)</script>";
  data.machine_text = "name = \"</script>\"";
  std::ostringstream page;
  WriteHtmlReport(data, page);
  const std::string html = page.str();
  EXPECT_EQ(html.find("</script><b>"), std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(html.find("<b>x"), std::string::npos);
  EXPECT_NE(html.find("&lt;/title&gt;"), std::string::npos);
  // Three scripts: the two data elements and the code; each closed once.
  std::size_t closers = 0;
  for (auto at = html.find("</script>"); at != std::string::npos;
       at = html.find("</script>", at + 1)) {
    ++closers;
  }
  EXPECT_EQ(closers, 3u);
  // Nothing is fetched: no sources, links, imports or requests.
  for (const char* banned : {"src=", "href=", "url(", "@import", "fetch(", "XMLHttpRequest"}) {
    EXPECT_EQ(html.find(banned), std::string::npos) << banned;
  }
}

TEST(SvgToolpathTest, OnePathPerToolAndKindInAWellFormedDocument) {
  ReportCollector collector;
  ReportData data = collector.Finish(RunProgram(kTwoTools, &collector));
  data.program = "P&<Q>";
  std::ostringstream svg;
  WriteSvgToolpath(data, svg);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(svg.str().c_str())) << svg.str();
  std::vector<std::string> paths;
  for (const auto& p : doc.child("svg").children("path")) {
    paths.push_back(std::string(p.attribute("class").value()) + ":" +
                    p.attribute("data-tool").value());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"rapid:1", "feed:1", "rapid:2", "feed:2"}));
  EXPECT_EQ(std::string(doc.child("svg").child("title").text().get()),
            "Toolpath: P&<Q> (top view, mm)");
}

class ManyProgramsTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"tpgsim-batch"};
};

TEST_F(ManyProgramsTest, AFailingProgramIsReportedAndTheOthersGoOn) {
  temp.Put("lib/A.MPF", kTwoTools);
  temp.Put("lib/B.nc", "T1 M6\nG1 X10\nM30\n");  // a feed move without F: an alarm
  temp.Put("lib/sub/C.ngc", "T3 M6\nG1 X5 F100\nM30\n");
  temp.Put("lib/notes.txt", "not a program");
  temp.Put("lib/D.MPF", "T1 M6\nM30\n");
  temp.Put("lib/D.toml", "rapid = [\"wrong\"]\n");  // its machine file cannot be read
  const Outcome run =
      RunTpgsim({"simulate", (temp.path() / "lib").string(), "--format", "json", "--jobs", "3"});
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<nlohmann::json> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u) << run.out;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"A.MPF", "ok"}, {"B.nc", "alarm"}, {"D.MPF", "error"}, {"C.ngc", "ok"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(fs::path(lines[i]["program"].get<std::string>()).filename(), want[i].first);
    EXPECT_EQ(lines[i]["status"], want[i].second) << lines[i];
  }
  EXPECT_EQ(lines[0]["tools"], 2);
  EXPECT_TRUE(lines[1]["problem"].get<std::string>().find("line 2") != std::string::npos);
  EXPECT_NE(run.err.find("4 programs, 2 ran to their end, 2 failed"), std::string::npos) << run.err;
}

TEST_F(ManyProgramsTest, SummaryFormatsAndUsageErrors) {
  const auto a = temp.Put("A.MPF", kTwoTools).string();
  const auto b = temp.Put("B.MPF", "T1 M6\nG1 X1 F10\nM30\n").string();
  const Outcome csv = RunTpgsim({"simulate", a, b, "--format", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "program,status,tools,total_time,main_time,warnings,problem");
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3);
  const Outcome table = RunTpgsim({"simulate", a, b});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("Program"), std::string::npos);
  EXPECT_EQ(RunTpgsim({"simulate", a, b, "--format", "html"}).status, 2);
  EXPECT_EQ(RunTpgsim({"simulate", a, b, "--moves", "m.jsonl"}).status, 2);
  const Outcome missing = RunTpgsim({"simulate", a, (temp.path() / "nope").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file or folder"), std::string::npos);
}

TEST_F(ManyProgramsTest, MovesLinesNameWhereEachMoveStartsAndEndsAndWhoseItIs) {
  temp.Put("MPF.DIR/M.MPF", "T1 D2 M6\nG0 X1 Y2 Z3\nSUBP\nM30\n");
  temp.Put("SPF.DIR/SUBP.SPF", "G1 X4 F100\nM17\n");
  const std::string moves = (temp.path() / "moves.jsonl").string();
  const Outcome run =
      RunTpgsim({"simulate", (temp.path() / "MPF.DIR" / "M.MPF").string(), "--moves", moves});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(testing::ReadNative(moves));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_GE(lines.size(), 3u);
  const auto& rapid = lines[lines.size() - 2];
  const auto& feed = lines.back();
  EXPECT_EQ(rapid["kind"], "rapid");
  EXPECT_EQ(rapid["start"], nlohmann::json::parse("[0.0,0.0,0.0]"));
  EXPECT_EQ(rapid["end"], nlohmann::json::parse("[1.0,2.0,3.0]"));
  EXPECT_EQ(rapid["program"], "M");
  EXPECT_EQ(feed["program"], "SUBP");
  EXPECT_EQ(feed["line"], 1);
  EXPECT_EQ(feed["start"], rapid["end"]);
  EXPECT_EQ(feed["tool"], "1");
  EXPECT_EQ(feed["edge"], 2);
}

TEST_F(ManyProgramsTest, ReportCommandWritesThePage) {
  const auto a = temp.Put("A.MPF", kTwoTools).string();
  const std::string page = (temp.path() / "a.html").string();
  const Outcome run = RunTpgsim({"report", a, "--output", page});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = testing::ReadNative(page);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("id=\"report-moves\""), std::string::npos);
  EXPECT_NE(run.err.find("written to"), std::string::npos);
}

}  // namespace
}  // namespace tpgsim

namespace tpgsim {
namespace {

// The run's report: the host's plan in the table, the engine's toolpath for its program.
TEST(RunReportTest, RunWritesTheReportOfItsProgram) {
  testing::TempFolder temp{"tpgsim-run-report"};
  const std::string page = (temp.path() / "mill1.html").string();
  const Outcome run = RunTpgsim({"run", "MILL1", "--format", "html", "--output", page});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = testing::ReadNative(page);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  const auto data_at = html.find("id=\"report-data\">");
  ASSERT_NE(data_at, std::string::npos);
  const auto begin = html.find('>', data_at) + 1;
  const auto doc = nlohmann::json::parse(html.substr(begin, html.find("</script>", begin) - begin));
  const Outcome plan = RunTpgsim({"run", "MILL1", "--format", "json"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  const auto host = nlohmann::json::parse(plan.out);
  ASSERT_EQ(doc["plan"].size(), host["entries"].size());
  for (std::size_t i = 0; i < host["entries"].size(); ++i) {
    EXPECT_EQ(doc["plan"][i]["tool"], host["entries"][i]["tool"]);
  }
  EXPECT_GT(doc["activity"].size(), 0u);
  EXPECT_EQ(RunTpgsim({"run", "MILL1", "--format", "html", "--connect", "127.0.0.1:9"}).status, 2);
}

}  // namespace
}  // namespace tpgsim
