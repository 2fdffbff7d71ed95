// The scripted message loop with its virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "host/schedule.h"
#include "tpgsim/host/message_loop.h"

namespace tpgsim {

// The loop and clock of scripted sessions. Time moves only through Yield, Sleep, RunNext
// and RunUntil, so every run of a session is the same. Single-threaded, Post included.
//
// The time line may have an end. Nothing due after it runs, and the clock never passes
// it: a Yield, Sleep or RunUntil that would move the clock past the end ends the loop
// instead and raises TimeIsUp, which unwinds a wait that would otherwise go on. Once
// ended, nothing runs any more and every Yield, Sleep and RunUntil raises TimeIsUp
// (except while an exception is already unwinding, when they return at once).
class VirtualLoop : public MessageLoop, public Clock {
 public:
  // Raised when the time line has ended; on purpose no std::exception.
  struct TimeIsUp {};

  VirtualLoop(Long start_tick, std::int64_t start_local_seconds);

  // The time line ends at `end`; `at_end` runs once, at the end, with the clock on it.
  void SetEnd(std::int64_t end, std::function<void()> at_end);
  // Ends the loop now, without `at_end`.
  void Stop();
  bool Ended() const { return ended_; }

  // Virtual milliseconds since the session start.
  std::int64_t Now() const { return now_; }
  // Queues a task for time `due`; a time already passed runs at the next chance.
  void PostAt(std::int64_t due, std::function<void()> task);
  // Moves the wall clock, not the tick counter: LocalSeconds() answers `seconds` now.
  void SetLocalSeconds(std::int64_t seconds);
  // Runs the earliest item if it is due by `end`, first moving the clock on to its time.
  // False when nothing is due by then.
  bool RunNext(std::int64_t end);
  // Runs everything due by `end` in order, then leaves the clock at `end` or later.
  void RunUntil(std::int64_t end);

  // Queues a task due now.
  void Post(std::function<void()> task) override;
  // Runs what is due now, including what that queues for now, then moves the clock 1 ms.
  void Yield() override;
  std::unique_ptr<Timer> CreateTimer() override;

  Long TickCount() override;
  std::int64_t LocalSeconds() override;
  // Moves the clock by `milliseconds` (nothing for a negative value) and runs nothing.
  void Sleep(Long milliseconds) override;

 private:
  // Puts the clock on the end and ends the loop, then raises TimeIsUp.
  void ReachEnd();
  void RaiseTimeIsUp() const;

  Long start_tick_;
  std::int64_t now_ = 0;
  std::int64_t wall_seconds_;
  std::int64_t wall_set_at_ = 0;
  std::int64_t end_ = std::numeric_limits<std::int64_t>::max();
  std::function<void()> at_end_;
  bool ended_ = false;
  Schedule schedule_;
};

}  // namespace tpgsim
