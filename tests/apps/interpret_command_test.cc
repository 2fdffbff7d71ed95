// `tpgsim interpret` end to end: command line, real host over a temporary copy of the
// example protocols, the component's interpreters, the printed plan and exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

// The command lives with the executable, which the test binary does not link.
#include "interpret_command.h"
#include "support/command_outcome.h"
#include "support/failing_stream.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using testing::ReadNative;

using testing::Outcome;

class InterpretCommandTest : public ::testing::Test {
 protected:
  InterpretCommandTest() {
    fs::copy(fs::path(TPGSIM_SOURCE_DIR) / "examples" / "panel", panel,
             fs::copy_options::recursive);
    where.xdg_data_home = (root / "data").string();
    where.xdg_config_home = (root / "config").string();
    // Found without --settings; fixes the separator that new-tool lines show.
    temp.Put("config/tpgsim/host.ini", "[locale]\ndecimal=.\n");
  }
  // As main runs the subcommand: a command line that does not parse exits with 2. The
  // plan goes to `sink` when one is given.
  Outcome Run(std::vector<std::string> args, std::ostream* sink = nullptr) {
    return testing::RunSubcommand<InterpretOptions>(
        "interpret", std::move(args), AddInterpretOptions,
        [&](const InterpretOptions& options, std::ostream& out, std::ostream& err) {
          return RunInterpret(options, where, {&err, false}, sink ? *sink : out);
        });
  }
  Outcome RunPanel(const std::string& program, const std::string& mode,
                   std::vector<std::string> more = {}) {
    std::vector<std::string> args = {program, "--mode", mode, "--panel", panel.string()};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
  std::string SimContr() const { return (panel / "Add_on" / "sim_contr").string(); }

  testing::TempFolder temp{"tpgsim-interpret"};
  const fs::path& root = temp.path();
  const fs::path panel = root / "panel";
  HostLocations where;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string WithLineEnds(std::string text, const std::string& end) {
  std::string out;
  for (char c : text) out += c == '\n' ? end : std::string(1, c);
  return out;
}

// Files may grow to `bytes` only while it lives; a longer write fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

const char* const kPart1NewTool =
    "new tool: entry 4, tool TAP_M10, edge 1, cutting time 59.00, cut count 1, line 160, "
    "monitoring mode 0\n";

TEST_F(InterpretCommandTest, SmExamplePrintsItsToolPlan) {
  const Outcome run = RunPanel("PART1", "SM");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Program:   PART1\n"
            "Tool plan: interpret PART1\n"
            "\n"
            "No  Tool            Edge  Cutting time      s  1/100 min  Cuts  Line\n"
            " 1  FACEMILL_D63       1          0:23  22.80         38     1    10\n"
            " 2  CENTERDRILL_D6     1          0:14  14.40         24     1    60\n"
            " 3  DRILL_D8.5         1          0:49  48.60         81     1   110\n"
            " 4  TAP_M10            1          0:35  35.40         59     1   160\n"
            "\n"
            "4 entries\n"
            "              m:ss       s  1/100 min\n"
            "Cutting time  2:01  121.20        202\n"
            "Main time        -       -\n"
            "Idle time        -       -\n"
            "Total time       -       -\n");
  EXPECT_TRUE(Contains(run.err,
                       "new tool: entry 4, tool TAP_M10, edge 1, cutting time 59.00, cut count 1, "
                       "line 160, monitoring mode 0\n"))
      << run.err;
}

TEST_F(InterpretCommandTest, StExampleAsJson) {
  const Outcome run = RunPanel("PART2", "st", {"--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["title"], "interpret PART2");
  EXPECT_EQ(json["program"], "PART2");
  const struct {
    const char* tool;
    int edge;
    int plan_time;
    int line;
  } kEntries[] = {
      {"ROUGH_CNMG12", 1, 64, 50}, {"FINISH_VBMT16", 2, 37, 90}, {"GROOVE_W3", 1, 16, 90}};
  ASSERT_EQ(json["entries"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = json["entries"][i];
    EXPECT_EQ(e["no"], i + 1);
    EXPECT_EQ(e["tool"], kEntries[i].tool);
    EXPECT_EQ(e["edge"], kEntries[i].edge);
    EXPECT_EQ(e["tool_plan_cutting_time"], kEntries[i].plan_time);
    EXPECT_DOUBLE_EQ(e["cutting_time"].get<double>(), kEntries[i].plan_time * 0.6);
    EXPECT_EQ(e["cut_count"], 1);
    EXPECT_EQ(e["line"], kEntries[i].line);
    EXPECT_EQ(e["monitoring_mode"], 0);
  }
  EXPECT_EQ(json["tool_plan_cutting_time"], 117);
  // A protocol carries no main and idle time.
  EXPECT_EQ(json["main_time"], nullptr);
}

TEST_F(InterpretCommandTest, EveryFormOfTheProgramNameFindsTheSameProtocol) {
  for (const char* program : {"PART1", R"(\MPF.DIR\PART1.MPF)", R"(ABC\PART1)"}) {
    const Outcome run = RunPanel(program, "SM", {"--format", "csv"});
    EXPECT_EQ(run.status, 0) << program << run.err;
    EXPECT_TRUE(Contains(run.out, "\r\nentry,4,TAP_M10,1,35.400,59,1,160,,,,0\r\n"))
        << program << run.out;
  }
}

TEST_F(InterpretCommandTest, OutputFileTakesThePlan) {
  const fs::path file = root / "plan.csv";
  const Outcome run = RunPanel("PART2", "ST", {"--format", "csv", "--output", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadNative(file),
            "row,no,tool,edge,cutting_time,tool_plan_cutting_time,cut_count,line,block,line_text,"
            "program,monitoring_mode\r\n"
            "entry,1,ROUGH_CNMG12,1,38.400,64,1,50,,,,0\r\n"
            "entry,2,FINISH_VBMT16,2,22.200,37,1,90,,,,0\r\n"
            "entry,3,GROOVE_W3,1,9.600,16,1,90,,,,0\r\n"
            "cutting,,,,70.200,117,,,,,,\r\n"
            "main,,,,,,,,,,,\r\n"
            "idle,,,,,,,,,,,\r\n"
            "total,,,,,,,,,,,\r\n");
}

TEST_F(InterpretCommandTest, ProtocolsFolderWorksOnTheDefaultLayout) {
  const Outcome run = Run({"PART1", "--mode", "SM", "--protocols", SimContr(), "--format", "csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\r\nentry,4,TAP_M10,1,35.400,59,1,160,,,,0\r\n")) << run.out;
}

TEST_F(InterpretCommandTest, DialogsSayWhyTheProtocolWasNotTakenAndTheRunFails) {
  const std::string folder = R"(P:\Add_on\sim_contr ()" + SimContr() + ")";
  fs::create_directories(panel / "Add_on" / "sim_contr" / "DIR.cdf");
  fs::create_symlink("LOOP.cdf", panel / "Add_on" / "sim_contr" / "LOOP.cdf");
  const fs::path outside = root / "outside.cdf";
  fs::copy_file(panel / "Add_on" / "sim_contr" / "PART2.cdf", outside);
  fs::create_symlink(outside, panel / "Add_on" / "sim_contr" / "OUT.cdf");
  const struct {
    const char* program;
    const char* mode;
    std::string line;
  } kCases[] = {
      {"PART9", "SM",
       "dialog 11: no SM protocol of PART9: its CDF file in " + folder + " is missing\n"},
      {"PART2", "SM",
       "dialog 11: the CDF file of PART2 in " + folder + " holds an ST protocol; try --mode ST\n"},
      {"PART1", "ST",
       "dialog 10: the CDF file of PART1 in " + folder + " holds an SM protocol; try --mode SM\n"},
      {"PART9", "ST",
       "dialog 12: no ST protocol of PART9: its CDF file in " + folder + " is missing\n"},
      {"DIR", "SM",
       "dialog 11: no SM protocol of DIR: its CDF file in " + folder + " is a folder\n"},
      {"LOOP", "ST",
       "dialog 12: no ST protocol of LOOP: its CDF file in " + folder +
           " cannot be read: its name leads out of its drive or round a loop of links\n"},
      {"OUT", "ST",
       "dialog 12: no ST protocol of OUT: its CDF file in " + folder +
           " cannot be read: its name leads out of its drive or round a loop of links\n"},
  };
  for (const auto& c : kCases) {
    const Outcome run = RunPanel(c.program, c.mode, {"--format", "csv"});
    EXPECT_EQ(run.status, 1) << c.program;
    EXPECT_TRUE(Contains(run.err, c.line)) << run.err;
    EXPECT_TRUE(run.out.starts_with("row,no,tool,")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\r\ncutting,,,,0.000,0,")) << run.out;
    EXPECT_FALSE(Contains(run.out, "\r\nentry,")) << run.out;
  }
}

TEST_F(InterpretCommandTest, AMissingProtocolFolderIsNamed) {
  const fs::path empty = root / "empty";
  fs::create_directories(empty);
  const Outcome run = Run({"PART1", "--mode", "SM", "--panel", empty.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, R"(dialog 11: no SM protocol of PART1: the protocol folder )"
                                R"(P:\Add_on\sim_contr ()" +
                                    (empty / "Add_on" / "sim_contr").string() + ") is missing\n"))
      << run.err;
}

TEST_F(InterpretCommandTest, AnUnreadableProtocolFolderIsNotCalledMissing) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  fs::permissions(SimContr(), fs::perms::none);
  const Outcome run = RunPanel("PART1", "SM");
  fs::permissions(SimContr(), fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err,
                       "dialog 11: no SM protocol of PART1: its CDF file in P:\\Add_on"
                       "\\sim_contr (" +
                           SimContr() + ") cannot be read: Permission denied\n"))
      << run.err;
}

TEST_F(InterpretCommandTest, AFailedInterpretationShowsItsErrorLineAndExitsWith1) {
  temp.Put("panel/Add_on/sim_contr/BAD.cdf",
           "msim_block(1,10,0,0,0,0,5.0)\nmsim_tool(1,1,1,0,0,0,0,0,0,0,0,\"T1\",10)\n");
  const Outcome run = RunPanel("BAD", "SM");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, " ERROR 6104 41 TPG.pInterpreteSM Error : 13 Type mismatch\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "tpgsim interpret: TPGIni returned -1\n")) << run.err;
  EXPECT_TRUE(Contains(ReadNative(root / "data" / "tpgsim" / "tpgsim.log"),
                       " ERROR 6104 41 TPG.pInterpreteSM Error : 13 Type mismatch\n"));
}

TEST_F(InterpretCommandTest, TraceShowsTheComponentsTraceLines) {
  const std::string cdf_line = R"( TRACE 6104 pInterpreteSM CDFFile=P:\Add_on\sim_contr\PART1.cdf)";
  EXPECT_TRUE(Contains(RunPanel("PART1", "SM", {"--trace"}).err, cdf_line));
  EXPECT_TRUE(Contains(RunPanel("PART1", "SM", {"--trace"}).err, " TRACE 6101 "));
  EXPECT_FALSE(Contains(RunPanel("PART1", "SM").err, " TRACE "));
}

TEST_F(InterpretCommandTest, CommandLineOptionsOverrideTheSettings) {
  fs::create_directories(root / "d");
  fs::create_directories(root / "p");
  InterpretOptions options;
  options.settings = temp.Put("s.ini", "[registry]\nAppPath=X:\\\n").string();
  options.drives = {"d=" + (root / "d").string(), "P=" + (root / "p").string()};
  options.panel = panel.string();
  options.protocols = SimContr();
  options.trace = true;
  const HostSettings s = InterpretSettings(options, where);
  EXPECT_EQ(s.drives.at('D').folder, root / "d");
  EXPECT_EQ(s.drives.at('P').folder, root / "p");
  EXPECT_EQ(s.drives.at('Q').folder, panel);
  EXPECT_EQ(s.app_path, R"(Q:\)");
  EXPECT_EQ(s.protocol_folder, fs::path(SimContr()));
  EXPECT_EQ(s.trace_echoed, (std::set<Long>{6101, 6104}));
}

TEST_F(InterpretCommandTest, UsageAndSetupErrorsExitWith2) {
  temp.Put("bad.ini", "[x]\ny=1\n");
  const std::string bad = (root / "bad.ini").string();
  const std::vector<std::string> kCases[] = {
      {"PART1"},
      {"--mode", "SM"},
      {"PART1", "--mode", "XY"},
      {"PART1", "--mode", "SM", "--format", "xml"},
      {"PART1", "--mode", "SM", "--drive", "7=/x"},
      {"PART1", "--mode", "SM", "--panel", (root / "missing").string()},
      {"PART1", "--mode", "SM", "--settings", (root / "missing.ini").string()},
      {"PART1", "--mode", "SM", "--settings", bad},
      {"PART1", "--mode", "SM", "--drive", "D=" + (root / "missing").string()},
      {"PART1", "--mode", "SM", "--panel", panel.string(), "--output",
       (root / "no" / "plan.txt").string()},
  };
  for (const auto& args : kCases) {
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_FALSE(run.err.empty()) << args.back();
  }
  EXPECT_TRUE(Contains(Run({"PART1", "--mode", "SM", "--settings", bad}).err,
                       "tpgsim interpret: settings file " + bad + ", line 1: unknown section [x]"));
}

TEST_F(InterpretCommandTest, AFirstRunIsQuietAndLeavesItsConfigurationDocumentToRead) {
  const Outcome run = RunPanel("PART1", "SM");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kPart1NewTool);
  EXPECT_EQ(temp.Read("data/tpgsim/drive_c/Config/qtx_cfg.xml"), DefaultConfigDocument());
  EXPECT_EQ(RunPanel("PART1", "SM").err, kPart1NewTool);
}

TEST_F(InterpretCommandTest, AMalformedConfigurationDocumentIsExplainedOnce) {
  temp.Put("data/tpgsim/drive_c/Config/qtx_cfg.xml", "<qtx_cfg><RootNodeLocal></qtx_cfg>");
  const Outcome run = RunPanel("PART1", "SM");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Count(run.err, "tpgsim interpret: the configuration document "), 1u) << run.err;
  EXPECT_TRUE(Contains(run.err, R"(cannot be read: Malformed XML in C:\Config\qtx_cfg.xml: )"
                                "Start-end tags mismatch at offset 26 (line 1, column 27)\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, " ERROR 6101 35 GetTPGSimToolsFromCFG: ")) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "tpgsim interpret: the component wrote 2 error lines; the plan "
                       "may be incomplete\n"))
      << run.err;
}

TEST_F(InterpretCommandTest, RunsThatProducedNothingMeaningfulExitWith1) {
  const std::string part1 = temp.Read("panel/Add_on/sim_contr/PART1.cdf");
  const std::string part2 = temp.Read("panel/Add_on/sim_contr/PART2.cdf");
  const std::string tdf = temp.Read("panel/Add_on/sim_contr/PART2.tdf");
  temp.Put("panel/Add_on/sim_contr/NOTDF.cdf", part2);
  temp.Put("panel/Add_on/sim_contr/CRONLY.cdf", WithLineEnds(part1, "\r"));
  temp.Put("panel/Add_on/sim_contr/CRTDF.cdf", part2);
  temp.Put("panel/Add_on/sim_contr/CRTDF.tdf", WithLineEnds(tdf, "\r"));
  temp.Put("panel/Add_on/sim_contr/SPACES.cdf", WithLineEnds(part1, " "));
  // UTF-16 as an editor saves it (little-endian with its mark) and without the mark, and
  // binary bytes: before, each gave an empty plan and exit status 0.
  const auto utf16 = [](const std::string& text, bool mark) {
    std::string out = mark ? "\xFF\xFE" : "";
    for (const char c : text) out += std::string{c, '\0'};
    return out;
  };
  temp.Put("panel/Add_on/sim_contr/WIDE.cdf", utf16(part1, true));
  temp.Put("panel/Add_on/sim_contr/NOMARK.cdf", utf16(part1, false));
  temp.Put("panel/Add_on/sim_contr/BINARY.cdf", std::string("\x7F"
                                                            "ELF\x02\x01\x01\0\0\0",
                                                            10));
  temp.Put("panel/Add_on/sim_contr/WIDETDF.cdf", part2);
  temp.Put("panel/Add_on/sim_contr/WIDETDF.tdf", utf16(tdf, true));
  const std::string folder = R"(P:\Add_on\sim_contr\)";
  auto named = [&](const std::string& file) {
    return folder + file + " (" + (panel / "Add_on" / "sim_contr" / file).string() + ")";
  };
  const struct {
    const char* program;
    const char* mode;
    std::string line;
  } kCases[] = {
      {"NOTDF", "ST",
       "tpgsim interpret: the component wrote 3 error lines; the plan may be incomplete\n"},
      {"CRONLY", "SM",
       "tpgsim interpret: " + named("CRONLY.cdf") +
           " has no line feed, only carriage returns, so its records were read as one line; its "
           "lines must end with LF or CR LF\n"},
      {"CRTDF", "ST",
       "tpgsim interpret: " + named("CRTDF.tdf") +
           " has no line feed, only carriage returns, so its records were read as one line; its "
           "lines must end with LF or CR LF\n"},
      {"SPACES", "SM",
       "tpgsim interpret: " + named("SPACES.cdf") +
           " has no line feed, so its records were read as one line\n"},
      {"WIDE", "SM",
       "tpgsim interpret: " + named("WIDE.cdf") +
           " is UTF-16 text; protocol files are read as 8-bit text (ASCII, UTF-8 or Latin-1), so "
           "none of its records can be found: convert it, e.g. with iconv -f UTF-16 -t UTF-8\n"},
      {"NOMARK", "SM",
       "tpgsim interpret: " + named("NOMARK.cdf") +
           " holds NUL bytes, so it is no text protocol (binary data, or UTF-16 without a byte "
           "order mark) and its records cannot be found\n"},
      {"BINARY", "ST",
       "tpgsim interpret: " + named("BINARY.cdf") + " holds NUL bytes, so it is no text protocol"},
      {"WIDETDF", "ST", "tpgsim interpret: " + named("WIDETDF.tdf") + " is UTF-16 text"},
  };
  for (const auto& c : kCases) {
    const Outcome run = RunPanel(c.program, c.mode);
    EXPECT_EQ(run.status, 1) << c.program;
    EXPECT_TRUE(Contains(run.err, c.line)) << run.err;
  }
  EXPECT_TRUE(Contains(RunPanel("NOTDF", "ST").err, " ERROR 6104 42 TPG.GetEdgeNo Error : "));
}

TEST_F(InterpretCommandTest, LineEndsThatTheComponentReadsRightStaySuccessful) {
  const std::string part1 = temp.Read("panel/Add_on/sim_contr/PART1.cdf");
  temp.Put("panel/Add_on/sim_contr/CRLF.cdf", WithLineEnds(part1, "\r\n"));
  temp.Put("panel/Add_on/sim_contr/ONE.cdf", "msim_terminate(1)\r");
  for (const char* program : {"CRLF", "ONE"}) {
    const Outcome run = RunPanel(program, "SM");
    EXPECT_EQ(run.status, 0) << program << run.err;
    EXPECT_FALSE(Contains(run.err, "tpgsim interpret:")) << run.err;
  }
}

TEST_F(InterpretCommandTest, ProtocolBytesReachStandardErrorOnlyAsVisibleText) {
  temp.Put("panel/Add_on/sim_contr/ESC.cdf",
           "msim_tool(1,1,1,0,0,0,0,0,0,0,0,\"\x1B]0;owned\x07T1\xC2\x9B\",10)\n"
           "msim_block(1,20,0,0,0,0,5.0)\nmsim_terminate(1)\n");
  const Outcome run = RunPanel("ESC", "SM", {"--trace"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "new tool: entry 1, tool \\x1B]0;owned\\x07T1\\xC2\\x9B, edge 1, cutting "
                       "time 5.00, cut count 1, line 10, monitoring mode 0\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, " ToolId=\\x1B]0;owned\\x07T1\\xC2\\x9B ")) << run.err;
  for (const char* raw : {"\x1B", "\x07", "\xC2\x9B"}) EXPECT_FALSE(Contains(run.err, raw));
  EXPECT_TRUE(Contains(run.out, " 1  \\x1B]0;owned\\x07T1\\xC2\\x9B  ")) << run.out;
}

TEST_F(InterpretCommandTest, StandardOutputThatCannotBeWrittenExitsWith2) {
  testing::FailingStream full;
  const Outcome run = Run({"PART1", "--mode", "SM", "--panel", panel.string()}, &full);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(
      Contains(run.err, "tpgsim interpret: cannot write the tool plan to standard output\n"))
      << run.err;
}

TEST_F(InterpretCommandTest, TheOutputFileIsReplacedWholeAndKeepsItsLinkAndPermissions) {
  const fs::path file = temp.Put("plans/plan.csv", "old plan\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("plan.csv", root / "plans" / "link.csv");
  const fs::path keep = root / "plans" / "old-name.csv";
  fs::create_hard_link(file, keep);  // still holds the old plan once the new one is renamed in
  const Outcome run =
      RunPanel("PART2", "ST", {"--format", "csv", "--output", (root / "plans/link.csv").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(root / "plans" / "link.csv"));
  EXPECT_TRUE(Contains(ReadNative(file), "entry,3,GROOVE_W3,1,9.600,16,1,90,,,,0\r\n"));
  EXPECT_EQ(ReadNative(keep), "old plan\n") << "a new file took the name, none was rewritten";
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "plans")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.csv", "old-name.csv", "plan.csv"}));
}

TEST_F(InterpretCommandTest, AFailedRunOrWriteLeavesTheOutputFileAsItWas) {
  temp.Put("panel/Add_on/sim_contr/BAD.cdf",
           "msim_block(1,10,0,0,0,0,5.0)\nmsim_tool(1,1,1,0,0,0,0,0,0,0,0,\"T1\",10)\n");
  const fs::path file = temp.Put("plan.txt", "old plan\n");
  for (const char* program : {"BAD", "NOPE"}) {
    const Outcome run = RunPanel(program, "SM", {"--output", file.string()});
    EXPECT_EQ(run.status, 1) << program;
    EXPECT_EQ(ReadNative(file), "old plan\n");
    EXPECT_TRUE(Contains(run.err, "tpgsim interpret: the tool plan was not written to " +
                                      file.string() +
                                      ", as the run failed; a file already there stays as it "
                                      "was\n"))
        << run.err;
  }
  EXPECT_EQ(RunPanel("NOPE", "SM", {"--output", (root / "new.txt").string()}).status, 1);
  EXPECT_FALSE(fs::exists(root / "new.txt"));

  ASSERT_EQ(RunPanel("PART1", "SM").status, 0);  // the run's own files exist from here on
  Outcome run;
  {
    FileSizeLimit limit(64);
    run = RunPanel("PART1", "SM", {"--output", file.string()});
  }
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "tpgsim interpret: cannot write the tool plan to " + file.string() +
                                    ": File too large\n"))
      << run.err;
  EXPECT_EQ(ReadNative(file), "old plan\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 4)
      << "panel, data, config and plan.txt; no half-written file";
}

TEST_F(InterpretCommandTest, AnOutputThatIsOneOfTheRunsFilesIsRefused) {
  const fs::path cdf = panel / "Add_on" / "sim_contr" / "PART1.cdf";
  const fs::path tdf = panel / "Add_on" / "sim_contr" / "PART2.tdf";
  fs::create_hard_link(cdf, root / "hard.cdf");
  fs::create_symlink(tdf, root / "soft.tdf");
  ASSERT_EQ(RunPanel("PART1", "SM").status, 0);  // makes the log and configuration document
  const fs::path config = root / "data/tpgsim/drive_c/Config/qtx_cfg.xml";
  const fs::path log = root / "data/tpgsim/tpgsim.log";
  const fs::path settings = root / "config/tpgsim/host.ini";
  const struct {
    const char* program;
    const char* mode;
    fs::path output;
    std::string what;
    fs::path native;
  } kCases[] = {
      {"PART1", "SM", cdf, R"(the component's file P:\Add_on\sim_contr\PART1.cdf)", cdf},
      {"PART1", "SM", root / "hard.cdf", R"(the component's file P:\Add_on\sim_contr\PART1.cdf)",
       cdf},
      {"PART2", "ST", root / "soft.tdf", R"(the component's file P:\Add_on\sim_contr\PART2.tdf)",
       tdf},
      {"PART1", "SM", config, R"(the configuration document C:\Config\qtx_cfg.xml)", config},
      {"PART1", "SM", settings, "the settings file", settings},
      {"PART1", "SM", log, "the trace log", log},
  };
  for (const auto& c : kCases) {
    const std::string before = ReadNative(c.output);
    const Outcome run = RunPanel(c.program, c.mode, {"--output", c.output.string()});
    EXPECT_EQ(run.status, 2) << c.output;
    EXPECT_TRUE(Contains(run.err, "tpgsim interpret: --output " + c.output.string() + " is " +
                                      c.what + " (" + c.native.string() +
                                      "); choose another file\n"))
        << run.err;
    EXPECT_EQ(ReadNative(c.output), before) << c.output;
  }
}

TEST_F(InterpretCommandTest, OutputsThatAreNoRegularFiles) {
  const struct {
    fs::path output;
    int status;
    std::string message;
  } kCases[] = {
      {"/dev/null", 0, ""},
      {"/dev/full", 2,
       "tpgsim interpret: cannot write the tool plan to /dev/full: No space left on device\n"},
      {root, 2,
       "tpgsim interpret: cannot write the tool plan to " + root.string() + ": it is a folder\n"},
  };
  for (const auto& c : kCases) {
    const Outcome run = RunPanel("PART1", "SM", {"--output", c.output.string()});
    EXPECT_EQ(run.status, c.status) << c.output;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace tpgsim
