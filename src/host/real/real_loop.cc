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

RealLoop::RealLoop()
    : start_(std::chrono::steady_clock::now()), schedule_([this] { return Elapsed(); }) {}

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
    std::unique_lock lock(mutex_);
    auto woken = [this] { return quit_ || !inbox_.empty(); };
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
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<Long>(static_cast<std::uint32_t>(ms));
}

std::int64_t RealLoop::LocalSeconds() {
  std::int64_t ms = LocalMillisecondsNow();
  return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

void RealLoop::Sleep(Long milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::int64_t RealLoop::Elapsed() const {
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
