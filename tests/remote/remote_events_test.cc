// What the remote event handlers compute from a peer's values, and the handlers' hand-on
// of the very variables they received.
#include "remote/remote_events.h"

#include <gtest/gtest.h>

#include <limits>

#include "host/memory/scripted_remote.h"
#include "script/state_fields.h"
#include "support/failure_of.h"
#include "support/test_host.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim {
namespace {

using testing::FailureOf;

TEST(RemoteEvents, TimesScaleByOnePointSixSevenHalfToEven) {
  const struct {
    Long in, out;
  } kExact[] = {{0, 0},   {1, 2},     {60, 100}, {100, 167},
                {50, 84}, {150, 250}, {-1, -2},  {1000000000, 1670000000}};
  for (const auto& c : kExact) EXPECT_EQ(ScaleRemoteTime(c.in), c.out) << c.in;
  EXPECT_EQ(FailureOf([] { ScaleRemoteTime(std::numeric_limits<Long>::max()); }), kOverflow);
  EXPECT_EQ(FailureOf([] { ScaleRemoteTime(std::numeric_limits<Long>::min()); }), kOverflow);
}

TEST(RemoteEvents, TheSumOfTheTimesMustFitIn32Bits) {
  EXPECT_EQ(TotalRemoteTime(167, 100), 267);
  EXPECT_EQ(TotalRemoteTime(2147483647, -1), 2147483646);
  EXPECT_EQ(FailureOf([] { TotalRemoteTime(1670000000, 1670000000); }), kOverflow);
  EXPECT_EQ(FailureOf([] { TotalRemoteTime(-2147483647, -2); }), kOverflow);
}

TEST(RemoteEvents, CutTimesAreHundredthsInTheProcessNumberFormat) {
  const struct {
    const char* text;
    char separator;
    const char* entry;  // null: the failure below
    Long failure;
  } kCases[] = {
      {"1234", '.', "12.34", 0}, {"0", '.', "0", 0},         {"5", '.', "0.05", 0},
      {"1.5", '.', "0.015", 0},  {"1,5", ',', "0,015", 0},   {"1234", ',', "12,34", 0},
      {" 7 ", '.', "0.07", 0},   {"-250", '.', "-2.5", 0},   {"1e300", '.', "1E+298", 0},
      {"", '.', nullptr, 13},    {"abc", '.', nullptr, 13},  {"1.5", ',', nullptr, 13},
      {"1,5", '.', nullptr, 13}, {"1e400", '.', nullptr, 6}, {"12|3", '.', nullptr, 13},
  };
  for (const auto& c : kCases) {
    if (c.entry != nullptr) {
      EXPECT_EQ(QueueCutTime(c.text, c.separator), c.entry) << c.text;
    } else {
      EXPECT_EQ(FailureOf([&] { QueueCutTime(c.text, c.separator); }), c.failure) << c.text;
    }
  }
}

// A host whose handlers write back into the event's variables.
class WritingBack : public TPGSIMKEvents {
 public:
  void OnWriteDialog(Integer& no, std::string& text) override {
    text += "+host";
    no = 1;
  }
  void OnInfo(std::string& data) override { data += "+host"; }
  void onCutCount(std::string& data) override { data += "+host"; }
};

TEST(RemoteEvents, PassThroughEventsHandOnTheVeryVariables) {
  testing::TestHost t;
  std::shared_ptr<ScriptedRemote> remote;
  t.host.create_remote = [&] {
    remote = std::make_shared<ScriptedRemote>(t.loop, ScriptedRemoteSetup{}, nullptr);
    return remote;
  };
  ModuleState module;
  WritingBack events;
  TPGSIMK object(t.host, module, events);
  RemoteSimulationEvents& sink = *remote->EventSink();

  std::string line = "N10", info = "I", count = "3", error = "Fault", dialog = "Alarm";
  Integer dialog_no = 99;
  sink.OnCurrentLine(line);
  sink.onInfo(info);
  sink.OnCutCount(count);
  sink.OnRunError(error);
  sink.onSimDialog(dialog_no, dialog);
  EXPECT_EQ(line, "N10+host");
  EXPECT_EQ(info, "I+host");
  EXPECT_EQ(count, "3+host");
  EXPECT_EQ(error, "Fault+host");
  EXPECT_EQ(dialog, "Alarm+host");
  // The alarm counts as received by the number the peer sent, whatever the host wrote.
  EXPECT_EQ(dialog_no, 1);
  EXPECT_EQ(DumpState(object)["m_AlarmReceived"], true);
}

TEST(RemoteEvents, DestroyedObjectsListenNoMore) {
  testing::TestHost t;
  std::shared_ptr<ScriptedRemote> remote;
  t.host.create_remote = [&] {
    remote = std::make_shared<ScriptedRemote>(t.loop, ScriptedRemoteSetup{}, nullptr);
    return remote;
  };
  ModuleState module;
  testing::EventLog events;
  {
    TPGSIMK object(t.host, module, events);
    EXPECT_NE(remote->EventSink(), nullptr);
  }
  EXPECT_EQ(remote->EventSink(), nullptr);
}

}  // namespace
}  // namespace tpgsim
