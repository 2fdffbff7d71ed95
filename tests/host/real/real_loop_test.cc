/*
 * Runs RealLoop with real threads and real time: tasks posted from other threads, timers, Yield,
 * Quit and the clock calls. Run blocks the test thread until a task, a timer handler or another
 * thread calls Quit, so the tests that call it keep a Watchdog beside the loop. The Watchdog is
 * declared after the loop and thus ends first, while the loop it refers to still exists.
 */
#include "host/real/real_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tpgsim {
namespace {

// Quits the loop after a generous wait so that a broken loop fails instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(RealLoop& loop)
      : thread_([this, &loop] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return cancelled_; })) {
            fired_ = true;
            loop.Quit();
          }
        }) {}
  // The flag is set under the lock so that the waiting thread cannot miss it, and the join comes
  // before the members that thread uses are destroyed.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  bool Fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool cancelled_ = false;
  bool fired_ = false;
  // Declared last because the thread starts during construction and uses the members above at
  // once.
  std::thread thread_;
};

TEST(RealLoopTest, PostFromAnotherThreadWakesRun) {
  RealLoop loop;
  Watchdog watchdog(loop);
  std::thread::id ran_on;
  std::thread poster([&] {
    loop.Post([&] {
      ran_on = std::this_thread::get_id();
      loop.Quit();
    });
  });
  loop.Run();
  poster.join();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Run under ThreadSanitizer (preset tsan) this shows that posting from many threads while
// the loop runs its tasks and a timer is safe; every task runs once, on the loop thread.
TEST(RealLoopTest, ManyThreadsPostWhileTheLoopRunsTicksAndTasks) {
  RealLoop loop;
  Watchdog watchdog(loop);
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  int ran = 0;  // loop thread only
  int ticks = 0;
  bool off_thread = false;
  const auto loop_thread = std::this_thread::get_id();
  auto timer = loop.CreateTimer();
  timer->SetInterval(1);
  timer->SetOnTimer([&] { ++ticks; });
  timer->SetEnabled(true);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kTasks; ++i) {
        loop.Post([&] {
          off_thread |= std::this_thread::get_id() != loop_thread;
          // The 8000th task (4 threads of 2000) ends the run. The plain counter needs no lock
          // since the tasks run on the loop thread.
          if (++ran == kThreads * kTasks) loop.Quit();
        });
      }
    });
  }
  loop.Run();
  for (auto& p : posters) p.join();
  timer->Shutdown();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(ran, kThreads * kTasks);
  EXPECT_FALSE(off_thread);
}

// Quit may come before Run has started, so the loop must remember it.
TEST(RealLoopTest, QuitFromAnotherThreadEndsAnIdleRun) {
  RealLoop loop;
  Watchdog watchdog(loop);
  std::thread quitter([&] { loop.Quit(); });
  loop.Run();
  quitter.join();
  EXPECT_FALSE(watchdog.Fired());
}

TEST(RealLoopTest, TimerTicksUntilDisabledAndDestroyedTimersStaySilent) {
  RealLoop loop;
  Watchdog watchdog(loop);
  int ticks = 0;
  int silent_ticks = 0;
  auto silent = loop.CreateTimer();
  silent->SetOnTimer([&] { ++silent_ticks; });
  silent->SetInterval(1);
  silent->SetEnabled(true);
  // Destroyed while enabled. The run below lasts about 60 ms, long enough for a 1 ms timer to
  // betray itself.
  silent.reset();
  auto timer = loop.CreateTimer();
  timer->SetOnTimer([&] {
    if (++ticks == 3) {
      timer->SetEnabled(false);
      loop.Quit();
    }
  });
  timer->SetInterval(20);
  timer->SetEnabled(true);
  loop.Run();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(silent_ticks, 0);
}

TEST(RealLoopTest, YieldRunsOnlyTasksPostedBeforeIt) {
  RealLoop loop;
  std::vector<int> ran;
  loop.Post([&] {
    ran.push_back(1);
    // Left for the next Yield; otherwise a task that keeps posting itself would never let Yield
    // return.
    loop.Post([&] { ran.push_back(3); });
  });
  loop.Post([&] { ran.push_back(2); });
  loop.Yield();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  loop.Yield();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(RealLoopTest, HandlerThatYieldsSeesTheNextTickNested) {
  RealLoop loop;
  Watchdog watchdog(loop);
  int depth = 0;
  int deepest = 0;
  auto timer = loop.CreateTimer();
  timer->SetOnTimer([&] {
    // The first tick waits at depth 1 and yields until a second tick enters at depth 2, so a
    // handler must expect to be re-entered.
    deepest = std::max(deepest, ++depth);
    if (depth == 1) {
      while (deepest < 2 && !watchdog.Fired()) loop.Yield();
      loop.Quit();
    }
    --depth;
  });
  timer->SetInterval(5);
  timer->SetEnabled(true);
  loop.Run();
  EXPECT_EQ(deepest, 2);
}

TEST(RealClockTest, TickCountAdvancesAcrossASleep) {
  RealLoop loop;
  Long before = loop.TickCount();
  loop.Sleep(20);
  // Unsigned subtraction survives a wrap of the counter: from 2147483640 to -2147483636 is still
  // 20.
  auto elapsed = static_cast<Long>(static_cast<std::uint32_t>(loop.TickCount()) -
                                   static_cast<std::uint32_t>(before));
  EXPECT_GE(elapsed, 20);
}

TEST(RealClockTest, LocalSecondsIsUniversalTimeWithinAZoneOffset) {
  RealLoop loop;
  auto universal = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Zone offsets reach 14 hours, so 15 leaves room for the time between the two readings.
  EXPECT_LE(std::abs(loop.LocalSeconds() - universal), 15 * 3600);
}

}  // namespace
}  // namespace tpgsim
