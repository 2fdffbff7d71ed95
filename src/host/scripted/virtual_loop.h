// The scripted message loop with its virtual clock, and the schedule of tasks and timers
// that both loop families run on, so that real and virtual timers behave alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "tpgsim/host/message_loop.h"

namespace tpgsim {

// Tasks and timer ticks ordered by (due time, insertion) on a millisecond time line that
// the owner supplies and moves. Loop thread only. A timer may outlive its schedule; it
// then never ticks again.
//
// Timers are created disabled with interval 0. Enabling arms a tick at now + interval (an
// interval of 0 never ticks); enabling an enabled timer changes nothing; a new interval
// re-arms an enabled timer from now. A tick re-arms first and then calls the handler, so a
// handler that waits long enough sees the next tick nested inside it. Shutdown and
// destruction disarm for good. SetInterval raises Failure 5 for a negative interval.
class Schedule {
 public:
  struct Due {
    std::int64_t time;
    std::function<void()> run;
  };

  // now: the current time on the line; read when a timer arms.
  explicit Schedule(std::function<std::int64_t()> now);
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // An empty task is dropped.
  void Add(std::int64_t due, std::function<void()> task);
  std::unique_ptr<Timer> CreateTimer();
  // Due time of the earliest item; nullopt when nothing is queued.
  std::optional<std::int64_t> NextDue() const;
  // Removes the earliest item if it is due by `limit`; the caller runs it once.
  std::optional<Due> TakeDue(std::int64_t limit);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The loop and clock of scripted sessions. Time moves only through Yield, Sleep, RunNext
// and RunUntil, so every run of a session is the same. Single-threaded, Post included.
class VirtualLoop : public MessageLoop, public Clock {
 public:
  VirtualLoop(Long start_tick, std::int64_t start_local_seconds);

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
  Long start_tick_;
  std::int64_t now_ = 0;
  std::int64_t wall_seconds_;
  std::int64_t wall_set_at_ = 0;
  Schedule schedule_;
};

}  // namespace tpgsim
