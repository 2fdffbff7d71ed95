// The remote vocabulary table: every operation reaches Call with its arguments in the
// table's kinds, every event reaches its handler with the values given.
#include "tpgsim/host/remote_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tpgsim {
namespace {

char KindOf(const RemoteValue& value) {
  static constexpr char kKinds[] = {'L', 'I', 'S', 'B'};
  return kKinds[value.index()];
}

class Calls : public RemoteOperationCalls {
 public:
  void SetEventSink(RemoteSimulationEvents*) override {}
  std::vector<std::pair<RemoteOp, RemoteArgs>> calls;

 private:
  bool Call(RemoteOp op, RemoteArgs args) override {
    calls.emplace_back(op, std::move(args));
    return false;
  }
};

TEST(RemoteMessages, EveryOperationCallsWithTheKindsOfItsEntry) {
  Calls remote;
  std::string text = "x";
  remote.ProgStop();
  remote.ProgReset();
  remote.PrepareSimulation();
  remote.SetVDIVariable(3);
  remote.ProgSelect(1, "P", "W");
  EXPECT_FALSE(remote.SIMProgStart(2));
  remote.SIMKRun();
  remote.UpdateMachineData();
  remote.UpdateCycles();
  remote.ContinueCycleLoad();
  remote.SetSleepTime(text);
  remote.SetConnectionParams(text);
  remote.UpdateToolOffsets();
  EXPECT_FALSE(remote.SendToolGeometry(text));
  remote.SaveSimulation();
  ASSERT_EQ(remote.calls.size(), kRemoteOperations.size());
  for (std::size_t i = 0; i < remote.calls.size(); ++i) {
    const auto& [op, args] = remote.calls[i];
    EXPECT_EQ(static_cast<std::size_t>(op), i);
    std::string kinds;
    for (const RemoteValue& value : args) kinds += KindOf(value);
    EXPECT_EQ(kinds, Message(op).kinds) << Message(op).name;
  }
  EXPECT_EQ(remote.calls[4].second, (RemoteArgs{Long{1}, std::string("P"), std::string("W")}));
}

class Events : public RemoteSimulationEvents {
 public:
  void OnAcceptConnection(bool& a) override { Log("OnAcceptConnection", a); }
  void OnCurrentLine(std::string& a) override { Log("OnCurrentLine", a); }
  void onInfo(std::string& a) override { Log("onInfo", a); }
  void OnCutCount(std::string& a) override { Log("OnCutCount", a); }
  void onSaveStatus() override { lines.push_back("onSaveStatus"); }
  void OnGetMasterdataFromView(std::string& a) override { Log("OnGetMasterdataFromView", a); }
  void OnGetReturn(std::string& a) override { Log("OnGetReturn", a); }
  void OnRunError(std::string& a) override { Log("OnRunError", a); }
  void OnEndProgram(Long& a, Long& b) override { Log("OnEndProgram", a, b); }
  void OnNewTool(Long& a, std::string& b, Long& c, std::string& d, Long& e, std::string& f,
                 Long& g) override {
    Log("OnNewTool", a, b, c, d, e, f, g);
  }
  void onSimDialog(Integer& a, std::string& b) override { Log("onSimDialog", a, b); }
  void OnStartStatus(std::string& a, Long& b, Long& c, Long& d, std::string& e,
                     Integer& f) override {
    Log("OnStartStatus", a, b, c, d, e, f);
  }
  std::vector<std::string> lines;

 private:
  static std::string Text(const std::string& v) { return v; }
  static std::string Text(bool v) { return v ? "true" : "false"; }
  template <typename T>
  static std::string Text(T v) {
    return std::to_string(v);
  }
  template <typename... T>
  void Log(const char* name, const T&... values) {
    std::string line = name;
    ((line.append(" ").append(Text(values))), ...);
    lines.push_back(line);
  }
};

TEST(RemoteMessages, EveryEventReachesItsHandlerWithTheValuesGiven) {
  Events sink;
  for (std::size_t i = 0; i < kRemoteEvents.size(); ++i) {
    RemoteArgs args;
    for (const char kind : kRemoteEvents[i].kinds) {
      switch (kind) {
        case 'L':
          args.emplace_back(Long{7});
          break;
        case 'I':
          args.emplace_back(Integer{-2});
          break;
        case 'B':
          args.emplace_back(true);
          break;
        default:
          args.emplace_back(std::string("t"));
      }
    }
    RaiseRemoteEvent(sink, static_cast<RemoteEvent>(i), args);
  }
  const std::vector<std::string> expected = {"OnAcceptConnection true",
                                             "OnCurrentLine t",
                                             "onInfo t",
                                             "OnCutCount t",
                                             "onSaveStatus",
                                             "OnGetMasterdataFromView t",
                                             "OnGetReturn t",
                                             "OnRunError t",
                                             "OnEndProgram 7 7",
                                             "OnNewTool 7 t 7 t 7 t 7",
                                             "onSimDialog -2 t",
                                             "OnStartStatus t 7 7 7 t -2"};
  EXPECT_EQ(sink.lines, expected);
}

TEST(RemoteMessages, NamesAreFoundExactly) {
  EXPECT_EQ(FindRemoteMessage<RemoteOp>(kRemoteOperations, "SIMProgStart"),
            RemoteOp::kSIMProgStart);
  EXPECT_FALSE(FindRemoteMessage<RemoteOp>(kRemoteOperations, "simprogstart"));
  EXPECT_EQ(FindRemoteMessage<RemoteEvent>(kRemoteEvents, "onInfo"), RemoteEvent::konInfo);
  EXPECT_FALSE(FindRemoteMessage<RemoteEvent>(kRemoteEvents, "OnInfo"));
}

}  // namespace
}  // namespace tpgsim
