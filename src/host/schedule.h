// The schedule of tasks and timers that both loop families run on, so that real and
// virtual timers behave alike.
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

}  // namespace tpgsim
