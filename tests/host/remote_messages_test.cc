// The remote vocabulary table: every operation reaches Call with its arguments in the
// table's kinds, every event reaches its handler with the values given.
#include "tpgsim/host/remote_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/recording_remote_events.h"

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
    return answer;
  }

 public:
  bool answer = false;
};

// Values of an entry's kinds: L 7, I -2, S "t", B true.
RemoteArgs ArgsOf(std::string_view kinds) {
  RemoteArgs args;
  for (const char kind : kinds) {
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
  return args;
}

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

using Events = testing::RecordingRemoteEvents;

TEST(RemoteMessages, EveryEventReachesItsHandlerWithTheValuesGiven) {
  Events sink;
  for (std::size_t i = 0; i < kRemoteEvents.size(); ++i) {
    RemoteArgs args = ArgsOf(kRemoteEvents[i].kinds);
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

// An operation called by its table row reaches the component's typed operation with the
// row's values, and gives the Boolean result of those that have one.
TEST(RemoteMessages, EveryOperationIsCalledByItsRow) {
  Calls remote;
  remote.answer = true;
  for (std::size_t i = 0; i < kRemoteOperations.size(); ++i) {
    RemoteArgs args = ArgsOf(kRemoteOperations[i].kinds);
    EXPECT_EQ(CallRemoteOperation(remote, static_cast<RemoteOp>(i), args),
              kRemoteOperations[i].boolean_result)
        << kRemoteOperations[i].name;
  }
  ASSERT_EQ(remote.calls.size(), kRemoteOperations.size());
  for (std::size_t i = 0; i < remote.calls.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(remote.calls[i].first), i);
    EXPECT_EQ(remote.calls[i].second, ArgsOf(kRemoteOperations[i].kinds));
  }
}

// The twelve typed events funnelled into one call: what the one handler writes into the
// values reaches the one who raised the event.
TEST(RemoteMessages, AFunnelledHandlerWritesBackIntoTheTypedEvent) {
  class Changer : public RemoteEventCalls {
   public:
    std::vector<RemoteEvent> seen;

   private:
    void OnRemoteEvent(RemoteEvent event, RemoteArgs& args) override {
      seen.push_back(event);
      for (RemoteValue& value : args) {
        std::visit(
            [](auto& v) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, std::string>) {
                v += "!";
              } else if constexpr (std::is_same_v<T, bool>) {
                v = !v;
              } else {
                v = static_cast<T>(v + 1);
              }
            },
            value);
      }
    }
  } sink;
  for (std::size_t i = 0; i < kRemoteEvents.size(); ++i) {
    RemoteArgs args = ArgsOf(kRemoteEvents[i].kinds);
    RaiseRemoteEvent(sink, static_cast<RemoteEvent>(i), args);
    for (const RemoteValue& value : args) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              EXPECT_EQ(v, "t!") << kRemoteEvents[i].name;
            } else if constexpr (std::is_same_v<T, bool>) {
              EXPECT_FALSE(v) << kRemoteEvents[i].name;
            } else if constexpr (std::is_same_v<T, Long>) {
              EXPECT_EQ(v, 8) << kRemoteEvents[i].name;
            } else {
              EXPECT_EQ(v, -1) << kRemoteEvents[i].name;
            }
          },
          value);
    }
  }
  ASSERT_EQ(sink.seen.size(), kRemoteEvents.size());
  for (std::size_t i = 0; i < sink.seen.size(); ++i)
    EXPECT_EQ(static_cast<std::size_t>(sink.seen[i]), i);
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
