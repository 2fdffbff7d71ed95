// `tpgsim run` end to end over loopback: the real host, the TCP client, the embedded
// simulator with the examples' program store, the component's remote run, the printed plan.
#include "run_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "command_line.h"
#include "support/command_outcome.h"
#include "support/loopback_peer.h"
#include "support/temp_folder.h"
#include "transport/wire.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;

class RunCommandTest : public ::testing::Test {
 protected:
  RunCommandTest() {
    fs::copy(fs::path(TPGSIM_SOURCE_DIR) / "examples" / "panel", temp.path() / "panel",
             fs::copy_options::recursive);
    temp.Put("host.ini",
             "[drives]\nP=panel\n[registry]\nAppPath=P:\\\n[config]\n"
             "document=P:\\qtx_cfg.xml\n[masterdata]\nfolder=" TPGSIM_SOURCE_DIR
             "/examples/masterdata\n[locale]\ndecimal=.\n[remote]\ntimeout_ms=500\n");
  }
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"run", "--settings", (temp.path() / "host.ini").string(), "--speed",
                               "50", "--limit", "20"});
    return testing::RunTpgsim(args);
  }

  testing::TempFolder temp{"tpgsim-run"};
};

TEST_F(RunCommandTest, RunsTheExampleProgramAndPrintsItsToolPlan) {
  const Outcome run = Run({"PART1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Program:   PART1\n"
            "Tool plan: run PART1\n"
            "\n"
            "No  Tool          Edge  Cutting time      s  1/100 min  Cuts  Line\n"
            " 1  FACEMILL_D63     1          1:32  92.40        154     4     3\n"
            " 2  CENTER_DRILL     1          0:04   4.01          7     4    11\n"
            " 3  DRILL_D8.5       1          0:26  25.64         43    24    19\n"
            "\n"
            "3 entries\n"
            "              m:ss       s  1/100 min\n"
            "Cutting time  2:02  122.05        203\n"
            "Main time     2:02  122.00        204\n"
            "Idle time     0:37   37.00         62\n"
            "Total time    2:39  159.00        266\n");
  // Interpreted: its cycles run from the store's CST.DIR.
  EXPECT_NE(run.err.find("PART1 line 27/28  program end  "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tool 3: DRILL_D8.5 edge 1, cutting time 0:26 (25.64 s), at line 19\n"),
            std::string::npos);
}

TEST_F(RunCommandTest, JsonCarriesTheTimesAndAWorkpieceProgramRunsToo) {
  const Outcome run = Run({"FLANGE\\FLANGE", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto plan = nlohmann::json::parse(run.out);
  EXPECT_EQ(plan["entries"].size(), 2u);
  EXPECT_EQ(plan["entries"][1]["tool"], "TAP_M10/1.5");
  EXPECT_EQ(plan["tool_plan_main_time"], 50);
  EXPECT_EQ(plan["tool_plan_idle_time"], 22);
  EXPECT_EQ(plan["main_time"], 30);
  EXPECT_EQ(plan["idle_time"], 13);
  EXPECT_EQ(plan["time_unit"], "s");
}

// MILL1 and TURN1 have no recorded run: the embedded simulator interprets them (TURN1 on
// its own lathe, TURN1.toml beside it), and the tool plan is the one `tpgsim simulate`
// gives (its seconds in the plan's hundredths of a minute, within one).
TEST_F(RunCommandTest, AnInterpretedProgramGivesTheSimulatedToolPlan) {
  for (const std::string name : {"MILL1", "TURN1"}) {
    const std::string file = TPGSIM_SOURCE_DIR "/examples/programs/MPF.DIR/" + name + ".MPF";
    const Outcome simulation = testing::RunTpgsim({"simulate", file, "--format", "json"});
    ASSERT_EQ(simulation.status, 0) << simulation.err;
    const auto simulated = nlohmann::json::parse(simulation.out);
    EXPECT_EQ(simulated["machine"], name == "TURN1" ? "lathe" : "default");
    const Outcome run = Run({name, "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto plan = nlohmann::json::parse(run.out);
    const auto& want = simulated["entries"];
    const auto& got = plan["entries"];
    ASSERT_EQ(got.size(), want.size()) << run.out;
    ASSERT_GT(want.size(), 2u);
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i]["tool"], want[i]["tool"]) << name << i;
      EXPECT_EQ(got[i]["edge"], want[i]["edge"]) << name << i;
      EXPECT_LE(
          std::fabs(got[i]["cutting_time"].get<double>() - want[i]["cutting_time"].get<double>()),
          0.01)
          << name << i;
      EXPECT_EQ(got[i]["cut_count"], want[i]["cut_count"]) << name << i;
      EXPECT_EQ(got[i]["line"], want[i]["line"]) << name << i;
    }
    EXPECT_LE(std::fabs(plan["main_time"].get<double>() - simulated["main_time"].get<double>()),
              0.5)
        << name;
    EXPECT_LE(std::fabs(plan["idle_time"].get<double>() - simulated["idle_time"].get<double>()),
              0.5)
        << name;
    // The progress counts the file's lines, which the interpreted run reports.
    std::ifstream program(file);
    const auto lines =
        std::count(std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>(), '\n');
    EXPECT_NE(run.err.find(fmt::format("/{}  program end  ", lines)), std::string::npos) << run.err;
  }
}

// A fresh clone's first command: no settings file anywhere (the test's home holds none),
// so the run brings its own host in a temporary folder and runs every example.
TEST_F(RunCommandTest, EveryExampleRunsWithNoOtherOption) {
  for (const std::string name :
       {"PART1", "MILL1", "TURN1", "NGC_PLATE", "NGC_INCH", "FLANGE\\FLANGE"}) {
    const Outcome run = testing::RunTpgsim({"run", name});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_NE(run.out.find("Program:   " + name + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Total time"), std::string::npos) << run.out;
    // Words for people: no step, record or telegram names outside --trace.
    for (const char* internal : {"PROGEND", "FALSE", "dialog ", "MonMode", "TPGIni"})
      EXPECT_EQ(run.err.find(internal), std::string::npos) << internal << " in " << run.err;
  }
  // A subprogram's lines are its own; the main program's line stays at the call.
  const Outcome mill = testing::RunTpgsim({"run", "MILL1"});
  EXPECT_NE(mill.err.find("MILL1 line 21/44 > POCKET line 3  tool ENDMILL_D12 edge 1  "),
            std::string::npos)
      << mill.err;
  EXPECT_EQ(mill.err.find("MILL1 line 3/44"), std::string::npos) << mill.err;
}

// Any path to a program file runs: its store's name when it lies in one, else a copy in
// the store named without its extension, with its own folder's subprograms.
TEST_F(RunCommandTest, AProgramFileRunsFromWhereverItLies) {
  const fs::path programs = fs::path(TPGSIM_SOURCE_DIR) / "examples" / "programs";
  fs::create_directory(temp.path() / "flat");
  fs::copy_file(programs / "MPF.DIR" / "MILL1.MPF", temp.path() / "flat" / "plain.nc");
  fs::copy_file(programs / "SPF.DIR" / "POCKET.SPF", temp.path() / "flat" / "POCKET.SPF");
  const Outcome in_store = testing::RunTpgsim({"run", "MILL1", "--format", "json"});
  ASSERT_EQ(in_store.status, 0) << in_store.err;
  const auto want = nlohmann::json::parse(in_store.out)["entries"];
  const struct {
    fs::path file;
    const char* program;
  } kCases[] = {
      {programs / "MPF.DIR" / "MILL1.MPF", "MILL1"},
      {programs / "WKS.DIR" / "FLANGE.WPD" / "FLANGE.MPF", "FLANGE\\FLANGE"},
      {temp.path() / "flat" / "plain.nc", "plain"},
      {temp.path() / "flat" / ".." / "flat" / "plain.nc", "plain"},
  };
  for (const auto& c : kCases) {
    const Outcome run = testing::RunTpgsim({"run", c.file.string(), "--format", "json"});
    ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
    const auto plan = nlohmann::json::parse(run.out);
    EXPECT_EQ(plan["program"], c.program) << c.file;
    if (c.file.filename() != "FLANGE.MPF") {
      EXPECT_EQ(plan["entries"], want) << c.file;
    }
  }
  const Outcome missing = testing::RunTpgsim({"run", (temp.path() / "nope.nc").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nope.nc is no program file"), std::string::npos) << missing.err;
  const Outcome remote = testing::RunTpgsim(
      {"run", (temp.path() / "flat" / "plain.nc").string(), "--connect", "127.0.0.1:9"});
  EXPECT_EQ(remote.status, 2);
  EXPECT_NE(remote.err.find("is a program file, which runs on the embedded simulator"),
            std::string::npos)
      << remote.err;
}

// Settings whose configuration document selects the local simulation are a settings
// error.
TEST_F(RunCommandTest, ALocalSimulationInTheSettingsIsASettingsError) {
  const fs::path document = temp.path() / "panel" / "qtx_cfg.xml";
  std::string text = testing::ReadNative(document);
  text.replace(text.find("Remote=\"1\""), 10, "Remote=\"0\"");
  std::ofstream(document, std::ios::binary) << text;
  const Outcome run = Run({"MILL1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the configuration document selects the local simulation"),
            std::string::npos)
      << run.err;
}

// The run's messages and trace lines with the trace's wall-clock stamp cut off.
std::vector<std::string> Sequence(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const std::size_t trace = line.find(" TRACE ");
    const std::size_t error = line.find(" ERROR ");
    const std::size_t cut = std::min(trace, error);
    lines.push_back(cut != std::string::npos && cut < 30 ? line.substr(cut) : line);
  }
  return lines;
}

// Virtual time runs the same loop, transport, simulator and component as a run paced in
// real time at the same speed: the events, dialogs, trace lines and the plan come in the
// same order with the same content. The pace is slow enough that no event falls within the
// real run's latency of a component timer. The master-data view's answers come at the
// instant of the tool's event, where a real run's order is a race between the simulator's
// next event and the view; they are compared as a count.
TEST_F(RunCommandTest, VirtualTimeGivesTheRealTimeRunsWholeSequence) {
  for (const std::string name : {"MILL1", "NGC_PLATE"}) {
    auto run = [&](bool realtime) {
      RunOptions options;
      options.program = name;
      options.settings = (temp.path() / "host.ini").string();
      options.trace = true;
      options.format = "json";
      options.speed = 0.1;
      options.realtime = realtime;
      std::ostringstream out;
      std::ostringstream err;
      const int status = RunProgram(options, HostLocations::FromProcess(), {&err, false}, out);
      return Outcome{status, out.str(), err.str()};
    };
    const Outcome real = run(true);
    const Outcome virtual_time = run(false);
    ASSERT_EQ(real.status, 0) << real.err;
    ASSERT_EQ(virtual_time.status, 0) << virtual_time.err;
    EXPECT_EQ(virtual_time.out, real.out) << name;
    // Per source (the component's trace, its answers' trace, the progress, the tools) in
    // order; between sources only the count, as a real run's interleaving of a component
    // timer and an event within its latency is a race.
    auto source = [](const std::string& line) {
      if (line.starts_with(" TRACE 6104")) return 0;
      if (line.starts_with(" TRACE 6201")) return 1;
      if (line.starts_with("tool ")) return 2;
      return 3;
    };
    const auto want = Sequence(real.err);
    const auto got = Sequence(virtual_time.err);
    EXPECT_EQ(got.size(), want.size()) << name;
    for (int s = 0; s < 4; ++s) {
      std::vector<std::string> a;
      std::vector<std::string> b;
      for (const auto& l : got)
        if (source(l) == s) a.push_back(l);
      for (const auto& l : want)
        if (source(l) == s) b.push_back(l);
      EXPECT_EQ(a, b) << name << ", source " << s;
    }
    EXPECT_GT(want.size(), 20u) << real.err;
  }
}

std::vector<std::string> Keys(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// simulate, run and interpret print one schema: the same keys in the document and in
// every entry, whatever the command knows.
TEST_F(RunCommandTest, TheThreeCommandsShareOneJsonSchema) {
  const Outcome simulated = testing::RunTpgsim(
      {"simulate", TPGSIM_SOURCE_DIR "/examples/programs/MPF.DIR/MILL1.MPF", "--format", "json"});
  const Outcome ran = Run({"MILL1", "--format", "json"});
  const Outcome interpreted =
      testing::RunTpgsim({"interpret", "PART2", "--mode", "ST", "--settings",
                          (temp.path() / "host.ini").string(), "--format", "json"});
  std::vector<nlohmann::json> documents;
  for (const Outcome* o : {&simulated, &ran, &interpreted}) {
    ASSERT_EQ(o->status, 0) << o->err;
    documents.push_back(nlohmann::json::parse(o->out));
  }
  EXPECT_EQ(documents[0]["command"], "simulate");
  EXPECT_EQ(documents[1]["command"], "run");
  EXPECT_EQ(documents[2]["command"], "interpret");
  for (const nlohmann::json& doc : documents) {
    EXPECT_EQ(Keys(doc), Keys(documents[0])) << doc["command"];
    ASSERT_FALSE(doc["entries"].empty()) << doc["command"];
    for (const nlohmann::json& entry : doc["entries"])
      EXPECT_EQ(Keys(entry), Keys(documents[0]["entries"][0])) << doc["command"];
    EXPECT_EQ(doc["time_unit"], "s");
  }
}

TEST_F(RunCommandTest, AProgramNotInTheStoreIsARefusedStep) {
  const Outcome run = Run({"NOPE"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.err.find("simulator: selecting the program: \\MPF.DIR\\NOPE.MPF is not in the program "
                   "store\n"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("tpgsim run: NOPE failed: the simulator could not select the program\n"),
            std::string::npos);
}

TEST_F(RunCommandTest, UsageErrorsExitWith2) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } kCases[] = {
      {{"PART1", "--format", "xml"}, "--format"},
      {{"PART1", "--connect", "nohost"}, "is not HOST:PORT"},
      {{}, "PROGRAM is required"},
      {{"MILL1", "--protocol", "xx"}, "--protocol"},
      {{"FLANGE\\FLANGE", "--protocol", "sm"},
       "FLANGE has a recorded run (FLANGE.run), which writes no protocol files"},
      {{"MILL1", "--protocol", "st", "--connect", "127.0.0.1:9"},
       "--machine and --protocol set up the embedded simulator; give the simulator at "
       "127.0.0.1:9 its own"},
      {{"MILL1", "--machine", temp.Put("bad.toml", "[feed]\nmax = 0\n").string()}, "bad.toml"},
  };
  for (const auto& c : kCases) {
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// A simulator that resets the connection after the first tool of a run: the run fails with
// dialog 23 "749", and the next run against a working simulator succeeds.
TEST_F(RunCommandTest, AResetDuringTheRunFailsItAndTheNextRunWorks) {
  testing::LoopbackListener listener;
  std::thread simulator([&] {
    testing::LoopbackSocket host = listener.Accept(5000);
    for (int i = 0; i < 50; ++i) {
      const auto line = host.ReadLine(5000);
      if (!line) return;
      const WireMessage message = DecodeMessage(*line);
      if (std::holds_alternative<HelloRequest>(message)) {
        host.Write(EncodeHelloAccepted(0));
        continue;
      }
      const auto& call = std::get<OperationMessage>(message);
      const std::string name(Message(call.op).name);
      if (call.id) host.Write(EncodeResult(*call.id, true));
      host.Write(EncodeEvent(RemoteEvent::kOnGetReturn, {name + "OK"}));
      if (call.op == RemoteOp::kSIMKRun) {
        host.Write(EncodeEvent(RemoteEvent::kOnNewTool,
                               {Long{1}, std::string("T1"), Long{1}, std::string("500"), Long{1},
                                std::string("N10"), Long{0}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return host.Reset();
      }
    }
  });
  const Outcome broken =
      Run({"PART1", "--connect", "127.0.0.1:" + std::to_string(listener.port())});
  simulator.join();
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("the connection to the simulator is lost (749)\n"), std::string::npos)
      << broken.err;
  EXPECT_NE(broken.err.find("tool 1: T1 edge 1, cutting time 0:05 (5.00 s), at block N10\n"),
            std::string::npos)
      << broken.err;  // the tool reported before the reset is kept
  EXPECT_EQ(Run({"PART1"}).status, 0);
}

// `tpgsim simulator` refuses what it cannot serve with; given a stop at once, it listens,
// stops and removes its copy of the examples' store.
TEST_F(RunCommandTest, TheSimulatorStartsOnlyOnWhatItCanServe) {
  auto Options = [](std::string listen, std::string protocol, std::string folder,
                    std::string machine) {
    SimulatorOptions options;
    options.listen = std::move(listen);
    options.protocol = std::move(protocol);
    options.protocol_folder = std::move(folder);
    options.machine = std::move(machine);
    return options;
  };
  const std::string here = temp.path().string();
  const std::string bad = temp.Put("bad.toml", "[feed]\nmax = 0\n").string();
  const struct {
    SimulatorOptions options;
    const char* says;
  } kCases[] = {
      {Options("nohost", "", "", ""), "is not ADDRESS:PORT"},
      {Options("127.0.0.1:0", "sm", "", ""), "--protocol (sm or st) and --protocol-folder"},
      {Options("127.0.0.1:0", "", here, ""), "--protocol (sm or st) and --protocol-folder"},
      {Options("127.0.0.1:0", "", "", bad), "bad.toml: line 2"},
      {Options("0.0.0.0:0", "", "", ""), "needs an access token"},
  };
  const std::atomic<bool> stop{true};
  for (const auto& c : kCases) {
    std::ostringstream err;
    EXPECT_EQ(RunSimulator(c.options, err, stop), 2) << c.says;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
  }
  std::ostringstream err;
  EXPECT_EQ(RunSimulator(Options("127.0.0.1:0", "ST", here, ""), err, stop), 0) << err.str();
  const std::string text = err.str();
  const auto at = text.find("with the program store ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string copy = text.substr(at + 23, text.find(' ', at + 23) - at - 23);
  EXPECT_NE(text.find("a copy of the examples' store"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(copy)) << copy;
}

}  // namespace
}  // namespace tpgsim

namespace tpgsim {
namespace {

// Runs against a store of recorded runs written by the test.
class RunCommandHostileTest : public RunCommandTest {
 protected:
  Outcome RunRecorded(const std::string& program, const std::string& recording, int limit_s) {
    store.Put("MPF.DIR/" + program + ".MPF", "N10 T1 M6\n");
    store.Put("MPF.DIR/" + program + ".run", recording);
    return testing::RunTpgsim({"run", "--settings", (temp.path() / "host.ini").string(), "--store",
                               store.path().string(), "--speed", "50", "--limit",
                               std::to_string(limit_s), program});
  }
  testing::TempFolder store{"tpgsim-hostile-store"};
};

// Texts from the simulator reach the terminal with their control characters shown, not
// obeyed: tool names, lines, infos, dialogs.
TEST_F(RunCommandHostileTest, SimulatorTextsReachTheTerminalEscaped) {
  const Outcome run =
      RunRecorded("ESC",
                  "0 OnStartStatus [\"/MPF.DIR/ESC.MPF\", 0, 0, 1, \"T\\u001b[2J\", 1]\n"
                  "1 onInfo [\"\\u001b]0;owned\\u0007\"]\n"
                  "2 OnCurrentLine [\"N10 \\u001b[31m\"]\n"
                  "3 OnNewTool [1, \"T\\u001b[2J\", 1, \"100\", 1, \"N10\\u009b\", 0]\n"
                  "4 onSimDialog [5, \"look \\u001b[5m\"]\n"
                  "9 OnEndProgram [60, 30]\n",
                  20);
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("simulator: \\x1B]0;owned\\x07\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(
                "tool 1: T\\x1B[2J edge 1, cutting time 0:01 (1.00 s), at block N10\\xC2\\x9B\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("message: look \\x1B[5m\n"), std::string::npos) << run.err;
}

// Times the component cannot take at the program's end fail the run at once, not at the
// limit.
TEST_F(RunCommandHostileTest, AProgramEndOfTimesTooLargeFailsAtOnce) {
  const Outcome run = RunRecorded("BIG",
                                  "0 OnNewTool [1, \"T1\", 1, \"100\", 1, \"N10\", 0]\n"
                                  "5 OnEndProgram [2000000000, 0]\n",
                                  120);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tpgsim run: BIG failed: the program's times do not fit the tool plan "
                         "(main 2000000000 s, idle 0 s)\n"),
            std::string::npos)
      << run.err;
}

// --limit bounds the whole command: once it is over, the tools still queued are not
// drained one by one (100 tools took 20 s more).
TEST_F(RunCommandHostileTest, TheLimitBoundsTheWholeCommand) {
  std::string recording;
  for (int i = 1; i <= 100; ++i) {
    recording += fmt::format("0 OnNewTool [{}, \"T{}\", 1, \"100\", 1, \"N{}\", 0]\n", i, i, i);
  }
  recording += "100000000 OnEndProgram [60, 30]\n";
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = RunRecorded("SLOW", recording, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("SLOW failed: the program did not end within 1 s"), std::string::npos)
      << run.err;
  EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
}  // namespace tpgsim
