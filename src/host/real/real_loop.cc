#include "host/real/real_loop.h"

#include <ctime>
#include <thread>
#include <utility>

namespace tpgsim {

std::int64_t LocalMillisecondsNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto seconds = floor<std::chrono::seconds>(now);
  std::time_t utc = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&utc, &local) == nullptr) {
    return duration_cast<milliseconds>(now.time_since_epoch()).count();
  }
  sys_days date{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
  std::int64_t local_seconds = std::int64_t{date.time_since_epoch().count()} * 86400 +
                               local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return local_seconds * 1000 + duration_cast<milliseconds>(now - seconds).count();
}

namespace {

std::int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RealLoop::RealLoop()
    : start_(std::chrono::steady_clock::now()),
      start_local_ms_(LocalMillisecondsNow()),
      start_tick_ms_(SteadyMilliseconds()),
      schedule_([this] { return Elapsed(); }) {}

RealLoop::RealLoop(VirtualClock* clock)
    : clock_(clock),
      start_(std::chrono::steady_clock::now()),
      start_local_ms_(LocalMillisecondsNow()),
      start_tick_ms_(SteadyMilliseconds()),
      schedule_([this] { return Elapsed(); }) {
  if (clock_ != nullptr) clock_->Hold();
}

void RealLoop::PostHeld(std::function<void()> task) {
  if (clock_ == nullptr) return Post(std::move(task));
  clock_->Hold();
  // Once the task runs, the loop's own hold keeps the time.
  Post([this, task = std::move(task)] {
    clock_->Release();
    task();
  });
}

void RealLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RealLoop::Yield() { RunDue(); }

std::unique_ptr<Timer> RealLoop::CreateTimer() { return schedule_.CreateTimer(); }

void RealLoop::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) {
        quit_ = false;
        return;
      }
    }
    RunDue();
    auto woken = [this] { return quit_ || !inbox_.empty(); };
    if (clock_ != nullptr) {
      clock_->Wait(schedule_.NextDue(), mutex_, wake_, woken);
      continue;
    }
    std::unique_lock lock(mutex_);
    if (auto next = schedule_.NextDue()) {
      wake_.wait_until(lock, start_ + std::chrono::milliseconds(*next), woken);
    } else {
      wake_.wait(lock, woken);
    }
  }
}

void RealLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

Long RealLoop::TickCount() {
  const std::int64_t ms = clock_ != nullptr ? start_tick_ms_ + clock_->Now() : SteadyMilliseconds();
  return static_cast<Long>(static_cast<std::uint32_t>(ms));
}

std::int64_t RealLoop::LocalSeconds() {
  std::int64_t ms = clock_ != nullptr ? start_local_ms_ + clock_->Now() : LocalMillisecondsNow();
  return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

void RealLoop::Sleep(Long milliseconds) {
  if (milliseconds <= 0) return;
  if (clock_ == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  // Runs nothing on the loop: only the time's own move ends the wait.
  std::mutex mutex;
  std::condition_variable never;
  clock_->Wait(clock_->Now() + milliseconds, mutex, never, [] { return false; });
}

std::int64_t RealLoop::Elapsed() const {
  if (clock_ != nullptr) return clock_->Now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// Ticks that re-arm while this runs are due after `limit`, so a slow handler cannot keep
// the call from returning; tasks posted meanwhile wait for the next call.
void RealLoop::RunDue() {
  std::int64_t limit = Elapsed();
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard lock(mutex_);
    posted.swap(inbox_);
  }
  for (auto& task : posted) schedule_.Add(limit, std::move(task));
  while (auto due = schedule_.TakeDue(limit)) due->run();
}

}  // namespace tpgsim
