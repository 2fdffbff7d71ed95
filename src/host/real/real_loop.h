// The command-line host's message loop and clock: real time, and the one loop that other
// threads (network readers, the simulator) hand their work to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/schedule.h"
#include "tpgsim/host/message_loop.h"
#include "util/virtual_clock.h"

namespace tpgsim {

// Local wall time in milliseconds since 1970-01-01T00:00:00, the local time zone applied.
std::int64_t LocalMillisecondsNow();

// Timers behave as on the virtual loop (see Schedule), on the steady clock, or on a shared
// VirtualClock: the tick counter and the local time then move with it, the loop holds the
// clock's time while it runs and gives it up while it waits (a task posted from another
// thread must then be held by the poster until it runs: PostHeld). Everything but Post,
// PostHeld and Quit belongs to the loop thread; other threads must stop posting before the
// loop is destroyed.
class RealLoop : public MessageLoop, public Clock {
 public:
  RealLoop();
  // On `clock`'s time (null: real time), which must outlive the loop; the loop holds it
  // from now on.
  explicit RealLoop(VirtualClock* clock);

  // Thread-safe.
  void Post(std::function<void()> task) override;
  // Thread-safe: Post with the virtual time held until the task runs (Post without one).
  void PostHeld(std::function<void()> task);
  VirtualClock* virtual_clock() const { return clock_; }
  // Runs the tasks posted before the call and the ticks due now; never waits.
  void Yield() override;
  std::unique_ptr<Timer> CreateTimer() override;

  // Runs tasks and ticks as they come and fall due, waiting in between, until Quit.
  void Run();
  // Thread-safe: Run returns once the item it is running has finished.
  void Quit();

  Long TickCount() override;
  std::int64_t LocalSeconds() override;
  void Sleep(Long milliseconds) override;

 private:
  std::int64_t Elapsed() const;
  void RunDue();

  VirtualClock* const clock_ = nullptr;
  const std::chrono::steady_clock::time_point start_;
  const std::int64_t start_local_ms_;
  const std::int64_t start_tick_ms_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> inbox_;
  bool quit_ = false;
  Schedule schedule_;
};

}  // namespace tpgsim
