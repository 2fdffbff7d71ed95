#include "simulator/simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "support/loopback_peer.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"
#include "transport/wire.h"

namespace tpgsim {
namespace {

using testing::LoopbackSocket;

constexpr const char* kRun =
    "# two tools\n"
    "0 OnStartStatus [\"/MPF.DIR/P1.MPF\", 0, 0, 10, \"\", 0]\n"
    "5 OnNewTool [1, \"T1\", 1, \"100\", 1, \"N10\", 0]\n"
    "6 OnNewTool [2, \"T1\", 2, \"200\", 1, \"N20\", 0]\n"
    "7 OnNewTool [3, \"T2\", 1, \"300\", 1, \"N30\", 0]\n"
    "9 OnEndProgram [60, 30]\n";

class SimulatorTest : public ::testing::Test {
 protected:
  void Start(std::optional<std::string> token = std::nullopt, int handshake_timeout_ms = 3000) {
    store.Put("MPF.DIR/P1.MPF", "N10 T1 M6\n");
    store.Put("MPF.DIR/P1.run", kRun);
    store.Put("MPF.DIR/BADRUN.MPF", "N10\n");
    store.Put("MPF.DIR/BADRUN.run", "5 Nope []\n");
    store.Put("MPF.DIR/NC1.MPF",
              "N10 T=\"T7\" M6 D1\nN20 G1 X100 F1000\n/N30 G1 X200\nN40 G4 F2\nN50 M30\n");
    // NC1 on a machine of its own, whose tool change takes 30 s.
    store.Put("MPF.DIR/OWN.MPF",
              "N10 T=\"T7\" M6 D1\nN20 G1 X100 F1000\n/N30 G1 X200\nN40 G4 F2\nN50 M30\n");
    store.Put("MPF.DIR/OWN.toml", "[tool_change]\ntime = 30\n");
    store.Put("MPF.DIR/BADM.MPF", "N10\n");
    store.Put("MPF.DIR/BADM.toml", "[feed]\nmax = -1\n");
    store.Put("MPF.DIR/ALARM.MPF", "N10 T=\"T7\" M6 D1\nN20 G1 X100 F1000\nN30 G1 X200 F0\n");
    store.Put("WKS.DIR/ABC.WPD/P2.MPF", "N10\n");
    store.Put("CST.DIR/C1.SPF", "PROC C1\n");
    store.Put("CST.DIR/C2.SPF", "PROC C2\n");
    SimulatorSettings settings;
    settings.store = store.path();
    settings.token = std::move(token);
    settings.speed = 1000;
    settings.handshake_timeout_ms = handshake_timeout_ms;
    simulator = std::make_unique<Simulator>(settings, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    });
    simulator->Start();
  }
  LoopbackSocket Host(const std::optional<std::string>& token = std::nullopt) {
    LoopbackSocket host = LoopbackSocket::Connect(simulator->Port());
    host.Write(EncodeHello(0, token));
    return host;
  }
  static void Send(LoopbackSocket& host, RemoteOp op, RemoteArgs args = {},
                   std::optional<std::int64_t> id = std::nullopt,
                   std::optional<WireFile> file = std::nullopt) {
    host.Write(EncodeOperation(op, args, id, file));
  }
  // The next message as "method args..." or "reply id result"; "(none)" when none comes.
  static std::string Next(LoopbackSocket& host) {
    const auto line = host.ReadLine();
    if (!line) return "(none)";
    const WireMessage message = DecodeMessage(*line);
    if (const auto* event = std::get_if<EventMessage>(&message)) {
      std::string text(Message(event->event).name);
      for (const RemoteValue& v : event->args) {
        text += ' ';
        std::visit(
            [&](const auto& x) {
              if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) {
                text += x;
              } else {
                text += std::to_string(x);
              }
            },
            v);
      }
      return text;
    }
    const auto& reply = std::get<ReplyMessage>(message);
    if (reply.hello) return "accepted";
    if (reply.error_code)
      return "error " + std::to_string(*reply.error_code) + " " + reply.error_message;
    return "result " + std::string(*reply.result ? "true" : "false");
  }

  testing::TempFolder store{"tpgsim-store"};
  std::mutex mutex;
  std::vector<std::string> log;
  std::unique_ptr<Simulator> simulator;
};

TEST_F(SimulatorTest, AnswersTheWholeRunAsTheComponentExpects) {
  Start();
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  Send(host, RemoteOp::kPrepareSimulation);
  EXPECT_EQ(Next(host), "OnGetReturn PrepareSimulationOK");
  Send(host, RemoteOp::kSetVDIVariable, {Long{1}});
  EXPECT_EQ(Next(host), "OnGetReturn SetVDIVariableOK");
  Send(host, RemoteOp::kProgSelect,
       {Long{1}, std::string("\\MPF.DIR\\P1.MPF"), std::string("\\WKS.DIR\\TPG.WPD\\P1.MPF")});
  EXPECT_EQ(Next(host), "OnGetReturn ProgSelectOK");
  EXPECT_EQ(testing::ReadNative(store.path() / "WKS.DIR/TPG.WPD/P1.run"), kRun);
  Send(host, RemoteOp::kSIMProgStart, {Integer{1}}, 1);
  EXPECT_EQ(Next(host), "result true");
  EXPECT_EQ(Next(host), "OnGetReturn SIMProgStartOK");
  Send(host, RemoteOp::kSIMKRun);
  const std::vector<std::string> run = {
      "OnGetReturn SIMKRunOK",        "OnStartStatus /MPF.DIR/P1.MPF 0 0 10  0",
      "OnGetMasterdataFromView T1",   "OnNewTool 1 T1 1 100 1 N10 0",
      "OnNewTool 2 T1 2 200 1 N20 0",  // the same tool again: no second question
      "OnGetMasterdataFromView T2",   "OnNewTool 3 T2 1 300 1 N30 0",
      "OnEndProgram 60 30",
  };
  for (const std::string& expected : run) EXPECT_EQ(Next(host), expected);
  Send(host, RemoteOp::kSendToolGeometry, {std::string("T1")}, 2);
  EXPECT_EQ(Next(host), "result true");
  Send(host, RemoteOp::kProgStop);
  EXPECT_EQ(Next(host), "OnGetReturn ProgStopOK");
  Send(host, RemoteOp::kProgReset);
  EXPECT_EQ(Next(host), "OnGetReturn ProgResetOK");
  Send(host, RemoteOp::kSaveSimulation);
  EXPECT_EQ(Next(host), "onSaveStatus");
}

TEST_F(SimulatorTest, UpdatesTakeTheFilesOverAndCyclesLoadOneByOne) {
  Start();
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  Send(host, RemoteOp::kUpdateMachineData, {}, std::nullopt, WireFile{"Initial.ini", "$MN=1\n"});
  EXPECT_EQ(Next(host), "OnGetReturn ncddeExecuteOK_MD");
  EXPECT_EQ(testing::ReadNative(store.path() / "DATA/Initial.ini"), "$MN=1\n");
  Send(host, RemoteOp::kUpdateToolOffsets);
  EXPECT_EQ(Next(host), "onInfo UpdateToolOffsets: the host sent no to_ini.ini");
  EXPECT_EQ(Next(host), "OnGetReturn ncddeExecuteFALSE");
  Send(host, RemoteOp::kUpdateCycles);
  EXPECT_EQ(Next(host), "OnGetReturn CycleLoadedOK");
  Send(host, RemoteOp::kContinueCycleLoad);
  EXPECT_EQ(Next(host), "OnGetReturn CycleLoadedOK");
  Send(host, RemoteOp::kContinueCycleLoad);  // both loaded: nothing more
  Send(host, RemoteOp::kPrepareSimulation);
  EXPECT_EQ(Next(host), "OnGetReturn PrepareSimulationOK");
}

TEST_F(SimulatorTest, RefusedStepsSayWhy) {
  Start();
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  Send(host, RemoteOp::kSIMProgStart, {Integer{1}}, 1);
  EXPECT_EQ(Next(host), "onInfo SIMProgStart: no program is selected");
  EXPECT_EQ(Next(host), "result false");
  EXPECT_EQ(Next(host), "OnGetReturn SIMProgStartFALSE");
  Send(host, RemoteOp::kSIMKRun);
  EXPECT_EQ(Next(host), "OnGetReturn SIMKRunFALSE");
  Send(host, RemoteOp::kProgSelect,
       {Long{1}, std::string("\\MPF.DIR\\BADRUN.MPF"),
        std::string("\\WKS.DIR\\TPG.WPD\\BADRUN.MPF")});
  EXPECT_EQ(Next(host), "OnGetReturn ProgSelectOK");
  Send(host, RemoteOp::kSIMProgStart, {Integer{1}}, 2);
  EXPECT_EQ(Next(host), "onInfo SIMProgStart: BADRUN.run, line 1: \"Nope\" is not an event");
  EXPECT_EQ(Next(host), "result false");
  EXPECT_EQ(Next(host), "OnGetReturn SIMProgStartFALSE");
  // A program's own machine file that is wrong refuses the start with its reason.
  Send(host, RemoteOp::kProgSelect,
       {Long{1}, std::string("\\MPF.DIR\\BADM.MPF"), std::string("\\WKS.DIR\\TPG.WPD\\BADM.MPF")});
  EXPECT_EQ(Next(host), "OnGetReturn ProgSelectOK");
  Send(host, RemoteOp::kSIMProgStart, {Integer{1}}, 3);
  const std::string info = Next(host);
  EXPECT_EQ(info.rfind("onInfo SIMProgStart: BADM.toml", 0), 0u) << info;
  EXPECT_EQ(Next(host), "result false");
}

TEST_F(SimulatorTest, PathsThatLeaveTheStoreAreRefused) {
  Start();
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  const struct {
    const char* path;
    const char* why;
  } kCases[] = {
      {"\\MPF.DIR\\..\\..\\etc\\passwd", "\"..\" leaves the folder"},
      {"..\\P1.MPF", "\"..\" leaves the folder"},
      {"C:\\MPF.DIR\\P1.MPF", "a drive letter or \":\""},
      {"/etc/passwd", "an absolute path"},
      {"\\\\server\\share\\P1.MPF", "a network path"},
      {"\\MPF.DIR\\.\\P1.MPF", "a \".\" part"},
      {"\\MPF.DIR\\P1\n.MPF", "it holds a control character"},
      {"", "it is empty"},
      {"\\", "it names no file"},
  };
  for (const auto& c : kCases) {
    for (int slot : {1, 2}) {
      RemoteArgs args{Long{1}, std::string("\\MPF.DIR\\P1.MPF"),
                      std::string("\\WKS.DIR\\TPG.WPD\\P1.MPF")};
      args[slot] = std::string(c.path);
      Send(host, RemoteOp::kProgSelect, args);
      const std::string info = Next(host);
      EXPECT_NE(info.find(c.why), std::string::npos) << c.path << ": " << info;
      EXPECT_EQ(Next(host), "OnGetReturn ProgSelectFALSE") << c.path;
    }
  }
  const ProgramStore paths(store.path());
  EXPECT_EQ(paths.Resolve("abc.wpd\\p2.mpf"), store.path() / "WKS.DIR/ABC.WPD/P2.MPF");
  EXPECT_EQ(paths.Resolve("\\MPF.DIR/P1.MPF"), store.path() / "MPF.DIR/P1.MPF");
}

// Long paths are refused by their length and number of parts before any file is looked
// at, so that one message cannot keep the simulator busy (100 000 parts took minutes).
TEST_F(SimulatorTest, PathsBeyondTheLimitsAreRefusedAtOnce) {
  Start();
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  std::string many_parts = "\\MPF.DIR";
  for (int i = 0; i < 32; ++i) many_parts += "\\A";
  std::string long_path = "\\MPF.DIR";
  for (int i = 0; i < 5; ++i) long_path += "\\" + std::string(220, 'B');
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "\\A";
  const struct {
    std::string path;
    const char* why;
  } kCases[] = {
      {many_parts, "it has more than 32 parts"},
      {long_path, "it is longer than 1024 bytes"},
      {huge, "it is longer than 1024 bytes"},
  };
  for (const auto& c : kCases) {
    for (int slot : {1, 2}) {
      RemoteArgs args{Long{1}, std::string("\\MPF.DIR\\P1.MPF"),
                      std::string("\\WKS.DIR\\TPG.WPD\\P1.MPF")};
      args[slot] = c.path;
      Send(host, RemoteOp::kProgSelect, args);
      const std::string info = Next(host);
      EXPECT_NE(info.find(c.why), std::string::npos) << c.path.substr(0, 40) << ": " << info;
      EXPECT_EQ(Next(host), "OnGetReturn ProgSelectFALSE");
    }
  }
  // The parts are counted without the empty ones between doubled separators.
  std::string just_enough = "\\MPF.DIR";
  for (int i = 0; i < 31; ++i) just_enough += "\\\\A";
  EXPECT_NO_THROW(ProgramStore(store.path()).Resolve(just_enough));
}

// A copy goes only into the workpiece folder: a host cannot overwrite a main program or
// the taken-over data, not even through a link in the workpiece folder.
TEST_F(SimulatorTest, CopiesGoOnlyIntoTheWorkpieceFolder) {
  Start();
  std::filesystem::create_directory_symlink(store.path() / "MPF.DIR",
                                            store.path() / "WKS.DIR" / "IN.WPD");
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  for (const char* to : {"\\MPF.DIR\\NC1.MPF", "\\DATA\\Initial.ini", "IN.WPD\\NC1.MPF",
                         "\\wks.dir", "\\WKS.DIR\\..\\MPF.DIR\\NC1.MPF"}) {
    Send(host, RemoteOp::kProgSelect, {Long{1}, std::string("\\MPF.DIR\\P1.MPF"), std::string(to)});
    const std::string info = Next(host);
    EXPECT_EQ(info.rfind("onInfo ProgSelect: the path", 0), 0u) << to << ": " << info;
    EXPECT_EQ(Next(host), "OnGetReturn ProgSelectFALSE") << to;
  }
  EXPECT_EQ(testing::ReadNative(store.path() / "MPF.DIR/NC1.MPF").substr(0, 4), "N10 ");
  EXPECT_FALSE(std::filesystem::exists(store.path() / "DATA"));
  Send(host, RemoteOp::kProgSelect,
       {Long{1}, std::string("\\MPF.DIR\\P1.MPF"), std::string("NEW.WPD\\P1.MPF")});
  EXPECT_EQ(Next(host), "OnGetReturn ProgSelectOK");
  EXPECT_EQ(testing::ReadNative(store.path() / "WKS.DIR/NEW.WPD/P1.MPF"), "N10 T1 M6\n");
}

// A program without a recorded run is interpreted: status, the tool stretch with its
// cutting time in hundredths of a second, the end with main and idle time; the skip mode
// leaves the "/" block out; an alarm stops the run as dialog 99 without a program end.
TEST_F(SimulatorTest, AProgramWithoutARecordedRunIsInterpreted) {
  Start();
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  const struct {
    const char* program;
    Long skip;
    std::vector<std::string> events;
  } kCases[] = {
      // 100 mm at F1000 from rest to rest on the built-in machine: 6.01 s; the skipped
      // block adds as much again.
      {"NC1",
       1,
       {"OnGetMasterdataFromView T7", "OnNewTool 1 T7 1 601 1 1 0",
        "OnStartStatus NC1.MPF 6 8 4 PROGEND 0", "OnEndProgram 6 8"}},
      {"NC1",
       0,
       {"OnGetMasterdataFromView T7", "OnNewTool 1 T7 1 1201 2 1 0",
        "OnStartStatus NC1.MPF 12 8 4 PROGEND 0", "OnEndProgram 12 8"}},
      {"OWN",
       0,
       {"OnGetMasterdataFromView T7", "OnNewTool 1 T7 1 1201 2 1 0",
        "OnStartStatus OWN.MPF 12 32 4 PROGEND 0", "OnEndProgram 12 32"}},
      {"ALARM", 0, {"onSimDialog 99 ALARM, line 3: a feed move with feed F0"}},
  };
  for (const auto& c : kCases) {
    Send(host, RemoteOp::kProgReset);
    EXPECT_EQ(Next(host), "OnGetReturn ProgResetOK");
    Send(host, RemoteOp::kSetVDIVariable, {c.skip});
    EXPECT_EQ(Next(host), "OnGetReturn SetVDIVariableOK");
    const std::string name = c.program;
    Send(host, RemoteOp::kProgSelect,
         {Long{1}, "\\MPF.DIR\\" + name + ".MPF", "\\WKS.DIR\\TPG.WPD\\" + name + ".MPF"});
    EXPECT_EQ(Next(host), "OnGetReturn ProgSelectOK");
    Send(host, RemoteOp::kSIMProgStart, {Integer{1}}, 1);
    EXPECT_EQ(Next(host), "result true");
    EXPECT_EQ(Next(host), "OnGetReturn SIMProgStartOK");
    Send(host, RemoteOp::kSIMKRun);
    EXPECT_EQ(Next(host), "OnGetReturn SIMKRunOK");
    std::vector<std::string> seen;
    for (int i = 0; i < 100; ++i) {
      const std::string event = Next(host);
      if (event == "(none)") break;
      if (event.rfind("OnCurrentLine", 0) == 0) continue;
      if (event.rfind("OnStartStatus", 0) == 0 && event.find("PROGEND") == std::string::npos) {
        continue;
      }
      seen.push_back(event);
      if (event.rfind("OnEndProgram", 0) == 0 || event.rfind("onSimDialog", 0) == 0) break;
    }
    ASSERT_EQ(seen.size(), c.events.size()) << name << " skip " << c.skip;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], c.events[i]);
    }
  }
}

TEST(SameTokenTest, ComparesWholeTokens) {
  const struct {
    const char* given;
    const char* expected;
    bool same;
  } kCases[] = {{"s3cret", "s3cret", true}, {"s3cres", "s3cret", false},
                {"s3cre", "s3cret", false}, {"s3crett", "s3cret", false},
                {"", "s3cret", false},      {"x", "", false}};
  for (const auto& c : kCases) EXPECT_EQ(SameToken(c.given, c.expected), c.same) << c.given;
}

// A link that leads out of the store is refused, at whatever part of the path it lies;
// one that stays inside is followed.
TEST_F(SimulatorTest, LinksLeavingTheStoreAreRefusedAndLinksInsideFollowed) {
  Start();
  testing::TempFolder outside{"tpgsim-outside"};
  outside.Put("SECRET.MPF", "N10\n");
  std::filesystem::create_directory_symlink(outside.path(), store.path() / "WKS.DIR" / "OUT.WPD");
  std::filesystem::create_symlink(outside.path() / "SECRET.MPF",
                                  store.path() / "MPF.DIR" / "SECRET.MPF");
  std::filesystem::create_symlink("../MPF.DIR/../../" + outside.path().filename().string(),
                                  store.path() / "WKS.DIR" / "REL.WPD");
  std::filesystem::create_directory_symlink(store.path() / "MPF.DIR",
                                            store.path() / "WKS.DIR" / "IN.WPD");
  std::filesystem::create_symlink("P1.MPF", store.path() / "MPF.DIR" / "ALIAS.MPF");
  const ProgramStore paths(store.path());
  for (const char* path : {"OUT.WPD\\SECRET.MPF", "\\MPF.DIR\\SECRET.MPF", "out.wpd\\NEW.MPF",
                           "REL.WPD\\SECRET.MPF"}) {
    try {
      paths.Resolve(path);
      ADD_FAILURE() << path << " was not refused";
    } catch (const Failure& f) {
      EXPECT_NE(f.description().find("a link leads out of the program store"), std::string::npos)
          << path << ": " << f.description();
    }
  }
  EXPECT_EQ(paths.Resolve("IN.WPD\\P1.MPF"), store.path() / "WKS.DIR/IN.WPD/P1.MPF");
  EXPECT_EQ(paths.Resolve("\\MPF.DIR\\ALIAS.MPF"), store.path() / "MPF.DIR/ALIAS.MPF");
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
  Send(host, RemoteOp::kProgSelect,
       {Long{1}, std::string("\\MPF.DIR\\SECRET.MPF"),
        std::string("\\WKS.DIR\\TPG.WPD\\SECRET.MPF")});
  EXPECT_NE(Next(host).find("a link leads out of the program store"), std::string::npos);
  EXPECT_EQ(Next(host), "OnGetReturn ProgSelectFALSE");
}

TEST_F(SimulatorTest, AWrongOrMissingTokenIsRefusedAndTheRightOneServed) {
  Start(std::string("s3cret"));
  for (const std::optional<std::string>& token :
       {std::optional<std::string>("guess"), std::optional<std::string>()}) {
    LoopbackSocket host = Host(token);
    EXPECT_EQ(Next(host), token ? "error -32000 wrong access token"
                                : "error -32000 an access token is required");
    EXPECT_TRUE(host.ClosedByPeer());
  }
  LoopbackSocket host = Host(std::string("s3cret"));
  EXPECT_EQ(Next(host), "accepted");
}

TEST_F(SimulatorTest, OneHostAtATimeAndTheNextOneAfterIt) {
  Start();
  LoopbackSocket first = Host();
  EXPECT_EQ(Next(first), "accepted");
  LoopbackSocket second = Host();
  EXPECT_EQ(Next(second), "error -32001 the simulator serves another host");
  EXPECT_TRUE(second.ClosedByPeer());
  first.Close();
  std::optional<LoopbackSocket> third;
  for (int i = 0; i < 100; ++i) {  // the simulator notices the close in its own time
    third = Host();
    if (Next(*third) == "accepted") break;
    third.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(third);
}

// A connection that does not complete the handshake in time is closed, so that it cannot
// hold the one host slot: one that says nothing, one that stops in the middle of its
// handshake, and one that does not know the token.
TEST_F(SimulatorTest, AConnectionWithoutAHandshakeInTimeFreesTheSlot) {
  Start(std::string("s3cret"), 200);
  for (const char* bytes : {"", "{\"jsonrpc\":\"2.0\",\"id\":0,\"meth"}) {
    LoopbackSocket silent = LoopbackSocket::Connect(simulator->Port());
    silent.Write(bytes);
    EXPECT_EQ(Next(silent), "error -32002 no handshake within 200 ms") << bytes;
    EXPECT_TRUE(silent.ClosedByPeer());
  }
  LoopbackSocket host = Host(std::string("s3cret"));
  EXPECT_EQ(Next(host), "accepted");
}

// The handshake is exactly the one the protocol names: id 0, no keys beyond its own.
TEST_F(SimulatorTest, AHandshakeWithAnotherIdOrUnknownKeysIsRefused) {
  Start();
  const struct {
    const char* line;
    const char* answer;
  } kCases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"hello","params":{"protocol":1}})",
       "error -32600 the handshake's id is 0"},
      {R"({"jsonrpc":"2.0","id":0,"method":"hello","params":{"protocol":1,"debug":true}})",
       "error -32600 the handshake's params has an unknown key \"debug\""},
      {R"({"jsonrpc":"2.0","id":0,"method":"hello","params":{"protocol":1},"x":1})",
       "error -32600 the handshake has an unknown key \"x\""},
  };
  for (const auto& c : kCases) {
    LoopbackSocket host = LoopbackSocket::Connect(simulator->Port());
    host.Write(std::string(c.line) + "\n");
    EXPECT_EQ(Next(host), c.answer) << c.line;
    EXPECT_TRUE(host.ClosedByPeer());
  }
}

// A host that comes back at once after the last one left is served, however soon the
// simulator notices the close: the slot waits a moment for the old connection to end.
TEST_F(SimulatorTest, AHostComingBackAtOnceIsNeverRefused) {
  Start();
  for (int i = 0; i < 5; ++i) {
    LoopbackSocket first = Host();
    ASSERT_EQ(Next(first), "accepted");
    Send(first, RemoteOp::kProgReset);
    EXPECT_EQ(Next(first), "OnGetReturn ProgResetOK");
    LoopbackSocket second = Host();  // before the first one has gone
    first.Close();
    EXPECT_EQ(Next(second), "accepted") << i;
  }
}

TEST_F(SimulatorTest, AHostThatBreaksTheProtocolIsToldWhyAndClosed) {
  Start();
  const struct {
    std::string bytes;
    const char* answer;
  } kCases[] = {
      {EncodeOperation(RemoteOp::kPrepareSimulation, {}, std::nullopt),
       "error -32002 the first message must be the handshake"},
      {"not json\n", "error -32600 a message is not JSON"},
      {std::string(kMaxMessageBytes + 1, 'x'),
       "error -32600 a message is longer than 4194304 bytes"},
  };
  for (const auto& c : kCases) {
    LoopbackSocket host = LoopbackSocket::Connect(simulator->Port());
    host.Write(c.bytes);
    std::string answer;
    for (int i = 0; i < 100 && (answer = Next(host)) == "(none)"; ++i) {
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(host.ClosedByPeer());
  }
  LoopbackSocket host = Host();
  EXPECT_EQ(Next(host), "accepted");
}

TEST_F(SimulatorTest, AFloodFromAHostThatReadsNothingEndsItsConnectionOnly) {
  Start();
  {
    LoopbackSocket host = Host();
    const std::string one = EncodeOperation(RemoteOp::kPrepareSimulation, {}, std::nullopt);
    std::string flood;
    for (std::size_t i = 0; i < 4 * kMaxQueuedMessages; ++i) flood += one;
    std::thread writer([&] { host.Write(flood); });  // stops when the simulator closes
    EXPECT_TRUE(host.ClosedByPeer(5000));
    host.Close();
    writer.join();
  }
  bool said = false;
  for (int i = 0; i < 100 && !said; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mutex);
    for (const auto& line : log) said |= line.find("the host reads nothing") != std::string::npos;
  }
  EXPECT_TRUE(said);
  LoopbackSocket next = Host();
  EXPECT_EQ(Next(next), "accepted");
}

TEST(RecordedRunTest, BadLinesAreNamed) {
  const struct {
    const char* text;
    const char* message;
  } kCases[] = {
      {"x OnEndProgram [1, 2]\n", "P.run, line 1: the time is not a number of milliseconds"},
      {"5 OnTick [1]\n", "P.run, line 1: \"OnTick\" is not an event"},
      {"5 OnEndProgram\n", "P.run, line 1: the parameters are missing"},
      {"5\n", "P.run, line 1: expected TIME EVENT [PARAMS]"},
      {"# c\n5 OnEndProgram [1]\n", "P.run, line 2: OnEndProgram takes 2 parameters in an array"},
      {"9 onInfo [\"a\"]\n5 OnEndProgram [1, 2]\n", "P.run, line 2: the time goes back"},
      {"5 onInfo [\"a\"]\n", "P.run: the last event is not OnEndProgram"},
  };
  for (const auto& c : kCases) {
    try {
      ParseRecordedRun(c.text, "P.run");
      ADD_FAILURE() << c.text;
    } catch (const Failure& f) {
      EXPECT_EQ(f.description(), c.message);
    }
  }
  const auto events = ParseRecordedRun("0 onInfo [\"a\"]\r\n\n7 OnEndProgram [1, 2]\n", "P.run");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].at_ms, 7);
  EXPECT_EQ(events[1].args, (RemoteArgs{Long{1}, Long{2}}));
}

TEST(SimulatorSettingsTest, AnythingButLoopbackNeedsAToken) {
  testing::TempFolder store{"tpgsim-store"};
  SimulatorSettings settings;
  settings.store = store.path();
  settings.address = "0.0.0.0";
  try {
    Simulator simulator(settings, [](const std::string&) {});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.description(),
              "listening on 0.0.0.0 (not loopback) needs an access token (--token)");
  }
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
}

}  // namespace
}  // namespace tpgsim
