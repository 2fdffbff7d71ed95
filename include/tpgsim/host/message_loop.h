// The single user-interface thread: posted tasks, timers, the clock, yielding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

// Time as the component reads it. Called on the loop thread only.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since system start on a wrapping signed 32-bit counter.
  virtual Long TickCount() = 0;
  // Local wall time in whole seconds since 1970-01-01T00:00:00 (no time zone applied).
  virtual std::int64_t LocalSeconds() = 0;
  // Blocks the thread; runs nothing on the loop.
  virtual void Sleep(Long milliseconds) = 0;
};

// A host timer. OnTimer runs on the loop thread while the timer is enabled; a handler
// that yields may see the next tick of the same timer.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual Long Interval() const = 0;
  virtual void SetInterval(Long milliseconds) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetOnTimer(std::function<void()> handler) = 0;
  // Called once before the timer is released: it never ticks again.
  virtual void Shutdown() = 0;
};

class MessageLoop {
 public:
  virtual ~MessageLoop() = default;
  // The only call that other threads may make: queues a task for the loop thread.
  virtual void Post(std::function<void()> task) = 0;
  // Runs what is due now (ticks, posted tasks) and returns; may nest.
  virtual void Yield() = 0;
  virtual std::unique_ptr<Timer> CreateTimer() = 0;
};

}  // namespace tpgsim
