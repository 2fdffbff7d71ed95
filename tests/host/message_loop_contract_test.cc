// The MessageLoop, Clock and Timer contract, run against the virtual and the real loop.
// The loop is driven by Spin, which yields until a condition holds or a bound of rounds
// is reached; on the real loop a round also sleeps a millisecond, so that the bound is
// one of time too. Nothing here asserts how long anything took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/memory/virtual_loop.h"
#include "host/real/real_loop.h"
#include "support/failure_of.h"

namespace tpgsim {
namespace {

using testing::FailureOf;

struct VirtualEnv {
  static constexpr bool kRealTime = false;
  VirtualLoop loop{3'600'000, 0};
};

struct RealEnv {
  static constexpr bool kRealTime = true;
  RealLoop loop;
};

template <typename Env>
class LoopContract : public ::testing::Test {
 protected:
  static constexpr int kRounds = 20'000;

  // Yields until `done` holds, at most kRounds times; returns whether it holds.
  bool Spin(const std::function<bool()>& done) {
    for (int round = 0; round < kRounds; ++round) {
      if (done()) return true;
      messages.Yield();
      if (Env::kRealTime) clock.Sleep(1);
    }
    return done();
  }

  // A timer that counts its ticks into `ticks`.
  std::unique_ptr<Timer> Counting(int& ticks, Long interval) {
    auto timer = messages.CreateTimer();
    timer->SetOnTimer([&ticks] { ++ticks; });
    timer->SetInterval(interval);
    timer->SetEnabled(true);
    return timer;
  }

  // Runs the loop until a timer of the same interval has ticked `n` times.
  void RunForTicks(int n, Long interval = 1) {
    int ticks = 0;
    auto pacer = Counting(ticks, interval);
    ASSERT_TRUE(Spin([&] { return ticks >= n; })) << "the pacer ticked " << ticks << " times";
  }

  Env env;
  MessageLoop& messages = env.loop;
  Clock& clock = env.loop;
};

class LoopNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, VirtualEnv> ? "Virtual" : "Real";
  }
};

using LoopEnvs = ::testing::Types<VirtualEnv, RealEnv>;
TYPED_TEST_SUITE(LoopContract, LoopEnvs, LoopNames);

TYPED_TEST(LoopContract, PostedTasksRunInPostingOrderAndTasksTheyPostAfterThem) {
  std::vector<int> ran;
  this->messages.Post([&] {
    ran.push_back(1);
    this->messages.Post([&] { ran.push_back(4); });
  });
  this->messages.Post([&] { ran.push_back(2); });
  this->messages.Post([&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty()) << "Post runs nothing at once";
  ASSERT_TRUE(this->Spin([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TYPED_TEST(LoopContract, SleepMovesTheTickCountOnAndRunsNothing) {
  int ran = 0;
  int ticks = 0;
  auto timer = this->Counting(ticks, 1);
  this->messages.Post([&] { ++ran; });
  const Long before = this->clock.TickCount();
  this->clock.Sleep(5);
  const auto moved =
      static_cast<std::uint32_t>(this->clock.TickCount()) - static_cast<std::uint32_t>(before);
  EXPECT_GE(moved, 5u);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(this->Spin([&] { return ran == 1 && ticks > 0; }));
}

TYPED_TEST(LoopContract, ANewTimerIsDisabledWithIntervalZeroAndRefusesANegativeOne) {
  auto timer = this->messages.CreateTimer();
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 0);
  EXPECT_EQ(FailureOf([&] { timer->SetInterval(-1); }), kInvalidArgument);
  EXPECT_EQ(timer->Interval(), 0);
  timer->SetInterval(250);
  timer->SetEnabled(true);
  EXPECT_EQ(timer->Interval(), 250);
  EXPECT_TRUE(timer->Enabled());
}

TYPED_TEST(LoopContract, ATimerTicksUntilItsHandlerDisablesIt) {
  int ticks = 0;
  auto timer = this->messages.CreateTimer();
  timer->SetOnTimer([&] {
    if (++ticks == 3) timer->SetEnabled(false);
  });
  timer->SetInterval(1);
  timer->SetEnabled(true);
  ASSERT_TRUE(this->Spin([&] { return ticks == 3; }));
  this->RunForTicks(20);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->Enabled());
}

// Each case disarms a timer of interval 1 before the loop runs; it must never tick.
TYPED_TEST(LoopContract, DisarmedTimersNeverTick) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<Timer>&)> disarm;
  } cases[] = {
      {"disabled", [](auto& t) { t->SetEnabled(false); }},
      {"interval 0", [](auto& t) { t->SetInterval(0); }},
      {"shut down, enabled again",
       [](auto& t) {
         t->Shutdown();
         t->SetEnabled(true);
       }},
      {"destroyed", [](auto& t) { t.reset(); }},
  };
  for (const auto& c : cases) {
    int ticks = 0;
    auto timer = this->Counting(ticks, 1);
    c.disarm(timer);
    this->RunForTicks(20);
    EXPECT_EQ(ticks, 0) << c.name;
  }
}

TYPED_TEST(LoopContract, ATimerDestroyedByAnotherTimersHandlerNeverTicksAgain) {
  int ticks = 0;
  auto doomed = this->Counting(ticks, 1);
  auto killer = this->messages.CreateTimer();
  killer->SetOnTimer([&] { doomed.reset(); });
  killer->SetInterval(1);
  killer->SetEnabled(true);
  ASSERT_TRUE(this->Spin([&] { return doomed == nullptr; }));
  const int before = ticks;
  this->RunForTicks(20);
  EXPECT_EQ(ticks, before);
}

TYPED_TEST(LoopContract, AHandlerThatYieldsSeesTheNextTickNested) {
  int depth = 0;
  int deepest = 0;
  int calls = 0;
  auto timer = this->messages.CreateTimer();
  timer->SetOnTimer([&] {
    deepest = std::max(deepest, ++depth);
    if (++calls == 1) this->Spin([&] { return deepest >= 2; });
    --depth;
  });
  timer->SetInterval(2);
  timer->SetEnabled(true);
  ASSERT_TRUE(this->Spin([&] { return calls >= 3; }));
  EXPECT_EQ(deepest, 2);
  EXPECT_EQ(depth, 0);
}

TYPED_TEST(LoopContract, AHandlerMayReplaceItsHandler) {
  std::vector<std::string> log;
  auto timer = this->messages.CreateTimer();
  timer->SetOnTimer([&] {
    log.push_back("first");
    timer->SetOnTimer([&] {
      log.push_back("second");
      timer->SetEnabled(false);
    });
  });
  timer->SetInterval(1);
  timer->SetEnabled(true);
  ASSERT_TRUE(this->Spin([&] { return log.size() == 2; }));
  this->RunForTicks(20);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(LoopLifetime, TimersOutlivingTheirLoopAreInert) {
  std::unique_ptr<Timer> timers[2];
  {
    VirtualLoop virtual_loop(0, 0);
    RealLoop real_loop;
    timers[0] = virtual_loop.CreateTimer();
    timers[1] = real_loop.CreateTimer();
    for (auto& timer : timers) {
      timer->SetInterval(10);
      timer->SetEnabled(true);
    }
  }
  for (auto& timer : timers) {
    timer->SetInterval(20);
    timer->SetEnabled(false);
    timer->SetEnabled(true);
    timer->Shutdown();
    timer.reset();
  }
}

}  // namespace
}  // namespace tpgsim
