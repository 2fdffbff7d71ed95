#include "host/memory/virtual_loop.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tpgsim {

VirtualLoop::VirtualLoop(Long start_tick, std::int64_t start_local_seconds)
    : start_tick_(start_tick),
      wall_seconds_(start_local_seconds),
      schedule_([this] { return now_; }) {}

void VirtualLoop::SetEnd(std::int64_t end, std::function<void()> at_end) {
  end_ = std::max(end, now_);
  at_end_ = std::move(at_end);
}

void VirtualLoop::Stop() { ended_ = true; }

void VirtualLoop::RaiseTimeIsUp() const {
  // A destructor that yields while an exception unwinds must not raise a second one.
  if (std::uncaught_exceptions() == 0) throw TimeIsUp();
}

void VirtualLoop::ReachEnd() {
  if (!ended_) {
    now_ = end_;
    ended_ = true;
    if (at_end_) at_end_();
  }
  RaiseTimeIsUp();
}

void VirtualLoop::PostAt(std::int64_t due, std::function<void()> task) {
  schedule_.Add(due, std::move(task));
}

void VirtualLoop::SetLocalSeconds(std::int64_t seconds) {
  wall_seconds_ = seconds;
  wall_set_at_ = now_;
}

bool VirtualLoop::RunNext(std::int64_t end) {
  if (ended_) return false;
  auto due = schedule_.TakeDue(std::min(end, end_));
  if (!due) return false;
  now_ = std::max(now_, due->time);
  due->run();
  return true;
}

void VirtualLoop::RunUntil(std::int64_t end) {
  while (RunNext(end)) {
  }
  if (ended_ || end > end_) {
    ReachEnd();
    return;
  }
  now_ = std::max(now_, end);
}

void VirtualLoop::Post(std::function<void()> task) { schedule_.Add(now_, std::move(task)); }

void VirtualLoop::Yield() {
  while (RunNext(now_)) {
  }
  if (ended_ || now_ >= end_) {
    ReachEnd();
    return;
  }
  ++now_;
}

std::unique_ptr<Timer> VirtualLoop::CreateTimer() { return schedule_.CreateTimer(); }

Long VirtualLoop::TickCount() {
  return static_cast<Long>(static_cast<std::uint32_t>(start_tick_) +
                           static_cast<std::uint32_t>(now_));
}

std::int64_t VirtualLoop::LocalSeconds() { return wall_seconds_ + (now_ - wall_set_at_) / 1000; }

void VirtualLoop::Sleep(Long milliseconds) {
  const std::int64_t length = std::max<Long>(milliseconds, 0);
  if (ended_ || length > end_ - now_) {
    ReachEnd();
    return;
  }
  now_ += length;
}

}  // namespace tpgsim
