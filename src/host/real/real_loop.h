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

namespace tpgsim {

// Local wall time in milliseconds since 1970-01-01T00:00:00, the local time zone applied.
std::int64_t LocalMillisecondsNow();

// Timers behave as on the virtual loop (see Schedule), on the steady clock. Everything
// but Post and Quit belongs to the loop thread; other threads must stop posting before
// the loop is destroyed.
class RealLoop : public MessageLoop, public Clock {
 public:
  RealLoop();

  // Thread-safe.
  void Post(std::function<void()> task) override;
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

  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> inbox_;
  bool quit_ = false;
  Schedule schedule_;
};

}  // namespace tpgsim
