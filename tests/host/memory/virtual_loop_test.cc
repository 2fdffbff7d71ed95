#include "host/memory/virtual_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tpgsim {
namespace {

constexpr std::int64_t kStartSeconds = 1'767'600'000;  // 2026-01-05T08:00:00

// A loop whose helpers write "<name>@<time>" for everything that runs.
class VirtualLoopTest : public ::testing::Test {
 protected:
  std::function<void()> Note(std::string name) {
    return [this, name] { log.push_back(name + "@" + std::to_string(loop.Now())); };
  }
  std::unique_ptr<Timer> StartTimer(std::string name, Long interval) {
    auto timer = loop.CreateTimer();
    timer->SetOnTimer(Note(std::move(name)));
    timer->SetInterval(interval);
    timer->SetEnabled(true);
    return timer;
  }
  static std::vector<std::string> Log(std::initializer_list<std::string> lines) { return lines; }

  VirtualLoop loop{3'600'000, kStartSeconds};
  std::vector<std::string> log;
};

struct TickCase {
  Long start;
  Long advance;
  Long expected;
};

TEST(VirtualClockTest, TickCountWrapsLikeA32BitCounter) {
  constexpr Long kMax = std::numeric_limits<Long>::max();
  constexpr Long kMin = std::numeric_limits<Long>::min();
  static const TickCase kCases[] = {
      {3'600'000, 250, 3'600'250}, {kMax, 1, kMin},  {-1, 1, 0},
      {kMax - 5, 10, kMin + 4},    {kMin, kMax, -1}, {100, -50, 100},
  };
  for (const auto& c : kCases) {
    VirtualLoop loop(c.start, 0);
    loop.Sleep(c.advance);
    EXPECT_EQ(loop.TickCount(), c.expected) << c.start << " + " << c.advance;
  }
}

TEST_F(VirtualLoopTest, WallClockCountsWholeSecondsFromTheLastSetting) {
  loop.Sleep(999);
  EXPECT_EQ(loop.LocalSeconds(), kStartSeconds);
  loop.Sleep(1);
  EXPECT_EQ(loop.LocalSeconds(), kStartSeconds + 1);
  loop.Sleep(500);
  loop.SetLocalSeconds(kStartSeconds + 3600);
  EXPECT_EQ(loop.LocalSeconds(), kStartSeconds + 3600);
  loop.Sleep(999);
  EXPECT_EQ(loop.LocalSeconds(), kStartSeconds + 3600);
  loop.Sleep(1);
  EXPECT_EQ(loop.LocalSeconds(), kStartSeconds + 3601);
  EXPECT_EQ(loop.TickCount(), 3'600'000 + 2500);
}

TEST_F(VirtualLoopTest, SleepMovesTheClockAndRunsNothing) {
  loop.Post(Note("task"));
  loop.Post(nullptr);
  loop.Sleep(100);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loop.Now(), 100);
  loop.Yield();
  EXPECT_EQ(log, Log({"task@100"}));
  EXPECT_EQ(loop.Now(), 101);
}

TEST_F(VirtualLoopTest, RunUntilRunsByDueTimeThenInsertionOrder) {
  loop.PostAt(20, Note("a"));
  loop.Post(Note("b"));
  loop.PostAt(10, Note("c"));
  loop.PostAt(10, Note("d"));
  loop.PostAt(31, Note("late"));
  loop.RunUntil(30);
  EXPECT_EQ(log, Log({"b@0", "c@10", "d@10", "a@20"}));
  EXPECT_EQ(loop.Now(), 30);
  EXPECT_FALSE(loop.RunNext(30));
  EXPECT_TRUE(loop.RunNext(31));
  EXPECT_EQ(loop.Now(), 31);
}

TEST_F(VirtualLoopTest, YieldRunsWhatBecomesDueNowButNothingLater) {
  loop.Sleep(50);
  loop.PostAt(10, Note("past"));
  loop.PostAt(51, Note("next"));
  loop.Post([this] {
    log.push_back("outer");
    loop.Post(Note("posted-inside"));
    loop.PostAt(loop.Now() + 1, Note("inside-later"));
  });
  loop.Yield();
  EXPECT_EQ(log, Log({"past@50", "outer", "posted-inside@50"}));
  EXPECT_EQ(loop.Now(), 51);
  loop.Yield();
  EXPECT_EQ(log, Log({"past@50", "outer", "posted-inside@50", "next@51", "inside-later@51"}));
}

TEST_F(VirtualLoopTest, TimerTicksEveryIntervalOnceEnabled) {
  auto timer = loop.CreateTimer();
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 0);
  timer->SetOnTimer(Note("tick"));
  timer->SetEnabled(true);
  loop.RunUntil(1000);
  EXPECT_TRUE(log.empty()) << "interval 0 never ticks";
  timer->SetInterval(100);
  loop.RunUntil(1350);
  EXPECT_EQ(log, Log({"tick@1100", "tick@1200", "tick@1300"}));
}

// Each case changes a timer (interval 100, enabled at 0) at time 50.
struct TimerChange {
  const char* name;
  std::function<void(Timer&)> change;
  std::vector<std::string> expected;  // ticks until 260
};

TEST(VirtualTimerTest, ChangesToARunningTimer) {
  const TimerChange kCases[] = {
      {"enable again", [](Timer& t) { t.SetEnabled(true); }, {"t@100", "t@200"}},
      {"new interval",
       [](Timer& t) { t.SetInterval(30); },
       {"t@80", "t@110", "t@140", "t@170", "t@200", "t@230", "t@260"}},
      {"same interval", [](Timer& t) { t.SetInterval(100); }, {"t@150", "t@250"}},
      {"disable", [](Timer& t) { t.SetEnabled(false); }, {}},
      {"disable, enable",
       [](Timer& t) {
         t.SetEnabled(false);
         t.SetEnabled(true);
       },
       {"t@150", "t@250"}},
      {"shut down",
       [](Timer& t) {
         t.Shutdown();
         t.SetEnabled(true);
       },
       {}},
      {"interval 0", [](Timer& t) { t.SetInterval(0); }, {}},
  };
  for (const auto& c : kCases) {
    VirtualLoop fresh(0, 0);
    std::vector<std::string> ticks;
    auto timer = fresh.CreateTimer();
    timer->SetOnTimer([&] { ticks.push_back("t@" + std::to_string(fresh.Now())); });
    timer->SetInterval(100);
    timer->SetEnabled(true);
    fresh.RunUntil(50);
    c.change(*timer);
    fresh.RunUntil(260);
    EXPECT_EQ(ticks, c.expected) << c.name;
  }
}

TEST_F(VirtualLoopTest, NegativeIntervalIsRefused) {
  auto timer = loop.CreateTimer();
  try {
    timer->SetInterval(-1);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), kInvalidArgument);
  }
  EXPECT_EQ(timer->Interval(), 0);
}

TEST_F(VirtualLoopTest, HandlerThatYieldsSeesTheNextTickNested) {
  auto timer = loop.CreateTimer();
  int depth = 0;
  int calls = 0;
  timer->SetOnTimer([&] {
    ++depth;
    log.push_back("tick@" + std::to_string(loop.Now()) + " depth " + std::to_string(depth));
    if (++calls == 1) {
      for (int i = 0; i < 15; ++i) loop.Yield();
    }
    --depth;
  });
  timer->SetInterval(10);
  timer->SetEnabled(true);
  loop.RunUntil(35);
  EXPECT_EQ(log, Log({"tick@10 depth 1", "tick@20 depth 2", "tick@30 depth 1"}));
}

TEST_F(VirtualLoopTest, TimerThatRearmsDuringAYieldTicksOnce) {
  auto timer = StartTimer("t", 1);
  loop.Sleep(1);
  loop.Yield();
  EXPECT_EQ(log, Log({"t@1"}));
}

TEST_F(VirtualLoopTest, DestroyedTimersNeverTick) {
  std::unique_ptr<Timer> second;
  auto first = loop.CreateTimer();
  first->SetOnTimer([&] {
    log.push_back("first@" + std::to_string(loop.Now()));
    first.reset();
    second.reset();
  });
  first->SetInterval(100);
  first->SetEnabled(true);
  second = StartTimer("second", 100);  // due with first, after it
  StartTimer("doomed", 50).reset();
  loop.RunUntil(500);
  EXPECT_EQ(log, Log({"first@100"}));
}

TEST_F(VirtualLoopTest, HandlerMayDisableItselfOrReplaceItsHandler) {
  auto timer = StartTimer("t", 10);
  timer->SetOnTimer([&] {
    log.push_back("first");
    timer->SetOnTimer([&] {
      log.push_back("second");
      timer->SetEnabled(false);
    });
  });
  loop.RunUntil(100);
  EXPECT_EQ(log, Log({"first", "second"}));
  EXPECT_FALSE(timer->Enabled());
}

TEST_F(VirtualLoopTest, NothingRunsAfterTheEndOfTheTimeLine) {
  loop.SetEnd(100, [this] { log.push_back("end@" + std::to_string(loop.Now())); });
  auto timer = StartTimer("tick", 30);
  loop.PostAt(150, Note("late"));
  EXPECT_THROW(loop.RunUntil(500), VirtualLoop::TimeIsUp);
  EXPECT_EQ(log, Log({"tick@30", "tick@60", "tick@90", "end@100"}));
  EXPECT_TRUE(loop.Ended());
  EXPECT_THROW(loop.Yield(), VirtualLoop::TimeIsUp);
  EXPECT_THROW(loop.Sleep(0), VirtualLoop::TimeIsUp);
  EXPECT_THROW(loop.RunUntil(0), VirtualLoop::TimeIsUp);
  EXPECT_EQ(loop.Now(), 100);
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(VirtualLoopTest, AWaitThatReachesTheEndIsUnwoundThere) {
  loop.SetEnd(50, [this] { log.push_back("end@" + std::to_string(loop.Now())); });
  loop.PostAt(10, [this] {
    try {
      for (;;) loop.Yield();  // a wait that nothing ends
    } catch (const VirtualLoop::TimeIsUp&) {
      log.push_back("unwound@" + std::to_string(loop.Now()));
    }
  });
  loop.PostAt(20, Note("inside"));
  loop.PostAt(50, Note("last"));
  loop.PostAt(51, Note("after"));
  EXPECT_THROW(loop.RunUntil(50), VirtualLoop::TimeIsUp);
  EXPECT_EQ(log, Log({"inside@20", "last@50", "end@50", "unwound@50"}));
}

TEST_F(VirtualLoopTest, ASleepPastTheEndStopsOnIt) {
  loop.SetEnd(100, nullptr);
  loop.Sleep(100);
  EXPECT_EQ(loop.Now(), 100);
  EXPECT_THROW(loop.Sleep(1), VirtualLoop::TimeIsUp);
  EXPECT_EQ(loop.Now(), 100);
  EXPECT_EQ(loop.LocalSeconds(), kStartSeconds);
}

TEST_F(VirtualLoopTest, StopEndsTheLoopWhereItIs) {
  loop.SetEnd(100, Note("end"));
  loop.PostAt(20, Note("task"));
  loop.Sleep(10);
  loop.Stop();
  EXPECT_THROW(loop.Yield(), VirtualLoop::TimeIsUp);
  EXPECT_EQ(loop.Now(), 10);
  EXPECT_TRUE(log.empty());
}

TEST_F(VirtualLoopTest, AnEndedLoopRaisesNothingWhileAnExceptionUnwinds) {
  struct YieldsWhenDestroyed {
    VirtualLoop& loop;
    ~YieldsWhenDestroyed() { loop.Yield(); }
  };
  loop.SetEnd(0, nullptr);
  EXPECT_THROW(
      {
        YieldsWhenDestroyed yields{loop};
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
}

TEST(VirtualLoopLifetimeTest, TimerOutlivingItsLoopIsInert) {
  std::unique_ptr<Timer> timer;
  {
    VirtualLoop loop(0, 0);
    timer = loop.CreateTimer();
    timer->SetInterval(10);
    timer->SetEnabled(true);
  }
  timer->SetInterval(20);
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  timer->Shutdown();
  timer.reset();
}

}  // namespace
}  // namespace tpgsim
