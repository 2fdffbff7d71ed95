// A program's interpreted run: worked out on its own thread as its events are taken, with
// the protocol files complete by the program's end and gone when the run is ended early,
// and the machine the program's own file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "simulator/program_execution.h"
#include "support/failure_of.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InterpretedRunTest : public ::testing::Test {
 protected:
  InterpreterSettings Protocol(ProtocolKind kind) {
    InterpreterSettings settings;
    settings.protocol = kind;
    settings.protocol_folder = protocols;
    fs::create_directories(protocols);
    return settings;
  }
  testing::TempFolder store{"tpgsim-store"};
  const fs::path protocols = store.path() / "sim_contr";
};

// The protocol files carry their own names only once the run has ended: when the program's
// end reaches the host, both ST files are complete.
TEST_F(InterpretedRunTest, TheProtocolFilesAreCompleteByTheProgramsEnd) {
  const auto program =
      store.Put("MPF.DIR/P.MPF", "T=\"A\" M6 D1\nG1 X100 F1000\nT=\"B\" M6\nG1 X0 F1000\nM30\n");
  auto run =
      InterpretProgram(program, "P.MPF", {}, sim::DefaultMachine(), Protocol(ProtocolKind::kSt));
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    while (!run->Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto event = run->Next();
    ASSERT_TRUE(event.has_value());
    ended = event->event == RemoteEvent::kOnEndProgram;
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(FilesIn(protocols), (std::vector<std::string>{"P.cdf", "P.tdf"}));
  const std::string cdf = testing::ReadNative(protocols / "P.cdf");
  EXPECT_EQ(cdf.substr(cdf.rfind('\n', cdf.size() - 2) + 1), "tsim_terminate()\n");
  EXPECT_EQ(testing::ReadNative(protocols / "P.tdf"),
            "tsim_tool_ref(101,1,A)\ntsim_tool_ref(102,1,B)\n");
  EXPECT_FALSE(run->Next().has_value());
}

// An alarm ends the protocol with the blocks before it and without the end record: the
// run reports no entry for the stretch the alarm cut short, and neither does the protocol.
TEST_F(InterpretedRunTest, AnAlarmEndsTheProtocolWithoutItsEndRecord) {
  const auto program = store.Put(
      "MPF.DIR/P.MPF", "T=\"A\" M6 D1\nG1 X100 F1000\nT=\"B\" M6\nG1 X0 F1000\nG1 X10 F0\nM30\n");
  auto run =
      InterpretProgram(program, "P.MPF", {}, sim::DefaultMachine(), Protocol(ProtocolKind::kSm));
  std::vector<std::string> tools;
  std::string alarm;
  for (int i = 0; i < 1000; ++i) {
    auto event = run->Next();
    if (!event) break;
    if (event->event == RemoteEvent::kOnNewTool)
      tools.push_back(std::get<std::string>(event->args[1]));
    if (event->event == RemoteEvent::konSimDialog) alarm = std::get<std::string>(event->args[1]);
  }
  EXPECT_EQ(tools, std::vector<std::string>{"A"});
  EXPECT_EQ(alarm, "P, line 5: a feed move with feed F0");
  ASSERT_EQ(FilesIn(protocols), std::vector<std::string>{"P.cdf"});
  const std::string cdf = testing::ReadNative(protocols / "P.cdf");
  EXPECT_NE(cdf.find("\"B\",3)\nmsim_block(1,4,"), std::string::npos) << cdf;
  EXPECT_EQ(cdf.find("msim_terminate"), std::string::npos) << cdf;
}

// Ten million blocks through a repeated subprogram: ending the run after its first events
// stops the interpreter at once and leaves no protocol file, not even a partial one.
TEST_F(InterpretedRunTest, EndingTheRunEarlyStopsTheInterpreterAndLeavesNoProtocol) {
  std::string sub;
  for (int i = 0; i < 50; ++i) sub += "G1 X10 F6000\nG1 X0\n";
  store.Put("SPF.DIR/ZIGZAG.SPF", sub + "M17\n");
  const auto program = store.Put("MPF.DIR/LONG.MPF", "T=\"A\" M6 D1\nZIGZAG P100000\nM30\n");
  auto run =
      InterpretProgram(program, "LONG.MPF", {}, sim::DefaultMachine(), Protocol(ProtocolKind::kSm));
  for (int taken = 0, i = 0; taken < 3 && i < 5000; ++i) {
    if (!run->Ready()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_TRUE(run->Next().has_value());
    ++taken;
  }
  run.reset();
  EXPECT_EQ(FilesIn(protocols), std::vector<std::string>{});
}

// A program of warnings sends the first hundred and a note, not one event per line.
TEST_F(InterpretedRunTest, WarningsAreBounded) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "M1\n";
  const auto program = store.Put("MPF.DIR/W.MPF", text + "M30\n");
  auto run = InterpretProgram(program, "W.MPF", {}, sim::DefaultMachine());
  std::vector<std::string> infos;
  for (int i = 0; i < 1000; ++i) {
    auto event = run->Next();
    if (!event) break;
    if (event->event == RemoteEvent::konInfo)
      infos.push_back(std::get<std::string>(event->args[0]));
  }
  ASSERT_EQ(infos.size(), 101u);
  EXPECT_EQ(infos[0], "W, line 1: M1 optional stop: the run does not wait");
  EXPECT_EQ(infos[100], "W: further warnings are left out");
}

// A second run of the same program opened while the first is still being worked out: ending
// the first leaves the second's files alone.
TEST_F(InterpretedRunTest, EndingARunLeavesTheNextRunsProtocolAlone) {
  std::string sub;
  for (int i = 0; i < 50; ++i) sub += "G1 X10 F6000\nG1 X0\n";
  store.Put("SPF.DIR/ZIGZAG.SPF", sub + "M17\n");
  const auto program = store.Put("MPF.DIR/LONG.MPF", "T=\"A\" M6 D1\nZIGZAG P100000\nM30\n");
  const auto short_program = store.Put("MPF.DIR/SHORT.MPF", "T=\"A\" M6 D1\nG1 X5 F100\nM30\n");
  const InterpreterSettings settings = Protocol(ProtocolKind::kSm);
  auto first = InterpretProgram(program, "LONG.MPF", {}, sim::DefaultMachine(), settings);
  // The second run reads another file but writes the same protocol names.
  fs::copy_file(short_program, program, fs::copy_options::overwrite_existing);
  auto second = InterpretProgram(program, "LONG.MPF", {}, sim::DefaultMachine(), settings);
  first.reset();
  for (int i = 0; i < 1000 && second->Next(); ++i) {
  }
  EXPECT_EQ(FilesIn(protocols), std::vector<std::string>{"LONG.cdf"});
  EXPECT_NE(testing::ReadNative(protocols / "LONG.cdf").find("msim_terminate()"),
            std::string::npos);
}

TEST_F(InterpretedRunTest, AProtocolFolderThatCannotBeWrittenRefusesTheRun) {
  const auto program = store.Put("MPF.DIR/P.MPF", "M30\n");
  InterpreterSettings settings;
  settings.protocol = ProtocolKind::kSm;
  settings.protocol_folder = store.Put("not-a-folder", "") / "sim_contr";
  const Failure f = testing::RaisedBy(
      [&] { InterpretProgram(program, "P.MPF", {}, sim::DefaultMachine(), settings); });
  EXPECT_NE(f.description().find("cannot write the protocol files in"), std::string::npos)
      << f.description();
}

// The program's own machine file wins over the simulator's, which wins over the built-in
// machine; a wrong file is refused with its name.
TEST_F(InterpretedRunTest, TheProgramsOwnMachineWins) {
  const auto program = store.Put("MPF.DIR/P.MPF", "M30\n");
  const auto shared = store.Put("shared.toml", "name = \"shared\"\n");
  const struct {
    const char* own;  // text of P.toml; nullptr: none
    bool with_shared;
    const char* name;
  } kCases[] = {{nullptr, false, "default"},
                {nullptr, true, "shared"},
                {"name = \"own\"\n", true, "own"},
                {"name = \"own\"\n", false, "own"}};
  for (const auto& c : kCases) {
    fs::remove(MachineFileOf(program));
    if (c.own != nullptr) store.Put("MPF.DIR/P.toml", c.own);
    InterpreterSettings settings;
    if (c.with_shared) settings.machine = shared;
    EXPECT_EQ(MachineFor(program, settings).name, c.name);
  }
  store.Put("MPF.DIR/P.toml", "[feed]\nmax = -1\n");
  const Failure f = testing::RaisedBy([&] { MachineFor(program, {}); });
  EXPECT_NE(f.description().find("P.toml"), std::string::npos) << f.description();
}

}  // namespace
}  // namespace tpgsim
