#include "host/memory/virtual_loop.h"

#include <algorithm>
#include <utility>

namespace tpgsim {

VirtualLoop::VirtualLoop(Long start_tick, std::int64_t start_local_seconds)
    : start_tick_(start_tick),
      wall_seconds_(start_local_seconds),
      schedule_([this] { return now_; }) {}

void VirtualLoop::PostAt(std::int64_t due, std::function<void()> task) {
  schedule_.Add(due, std::move(task));
}

void VirtualLoop::SetLocalSeconds(std::int64_t seconds) {
  wall_seconds_ = seconds;
  wall_set_at_ = now_;
}

bool VirtualLoop::RunNext(std::int64_t end) {
  auto due = schedule_.TakeDue(end);
  if (!due) return false;
  now_ = std::max(now_, due->time);
  due->run();
  return true;
}

void VirtualLoop::RunUntil(std::int64_t end) {
  while (RunNext(end)) {
  }
  now_ = std::max(now_, end);
}

void VirtualLoop::Post(std::function<void()> task) { schedule_.Add(now_, std::move(task)); }

void VirtualLoop::Yield() {
  while (RunNext(now_)) {
  }
  ++now_;
}

std::unique_ptr<Timer> VirtualLoop::CreateTimer() { return schedule_.CreateTimer(); }

Long VirtualLoop::TickCount() {
  return static_cast<Long>(static_cast<std::uint32_t>(start_tick_) +
                           static_cast<std::uint32_t>(now_));
}

std::int64_t VirtualLoop::LocalSeconds() { return wall_seconds_ + (now_ - wall_set_at_) / 1000; }

void VirtualLoop::Sleep(Long milliseconds) { now_ += std::max<Long>(milliseconds, 0); }

}  // namespace tpgsim
