#include "util/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tpgsim {
namespace {

// A waiter that the time wakes while its own reason to stop (`woken`) turns true at the same
// moment may see either first; whichever it sees, it leaves only when the thread that moved
// the time is through with it (its waiting place lives on the waiter's stack). Each round
// uses a fresh mutex and condition, as short-lived callers do.
TEST(VirtualClockTest, AWaiterLeavesOnlyAfterItsWakeUpIsThrough) {
  VirtualClock clock;
  for (int round = 0; round < 2000; ++round) {
    auto mutex = std::make_unique<std::mutex>();
    auto wake = std::make_unique<std::condition_variable>();
    bool flag = false;
    clock.Hold();  // the waiter's
    clock.Hold();  // the main thread's, keeping the time until the waiter waits
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
      waiting = true;
      clock.Wait(
          clock.Now() + 1, *mutex, *wake, [&] { return flag; }, 1000);
      clock.Release();
    });
    while (!waiting) std::this_thread::yield();
    // Every other round only the time wakes it, so that the time surely moves; in the
    // others the two race.
    if (round % 2 == 0) {
      std::lock_guard lock(*mutex);
      flag = true;
      wake->notify_all();
    }
    clock.Release();  // moves the time: wakes the waiter, racing with its flag
    waiter.join();
  }
  EXPECT_GE(clock.Now(), 1);
}

}  // namespace
}  // namespace tpgsim
