#include "host/schedule.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tpgsim {
namespace {

using EntryKey = std::pair<std::int64_t, std::uint64_t>;

struct TimerState {
  Long interval = 0;
  bool enabled = false;
  bool shut_down = false;
  std::function<void()> handler;
  std::optional<EntryKey> armed;
};

// Exactly one of the two is set.
struct Entry {
  std::function<void()> task;
  std::shared_ptr<TimerState> timer;
};

}  // namespace

struct Schedule::Core {
  std::function<std::int64_t()> now;
  std::uint64_t sequence = 0;
  std::map<EntryKey, Entry> entries;

  EntryKey Insert(std::int64_t due, Entry entry) {
    EntryKey key{due, sequence++};
    entries.emplace(key, std::move(entry));
    return key;
  }
  void Disarm(TimerState& timer) {
    if (timer.armed) entries.erase(*timer.armed);
    timer.armed.reset();
  }
  void Arm(const std::shared_ptr<TimerState>& timer) {
    Disarm(*timer);
    if (timer->enabled && !timer->shut_down && timer->interval > 0) {
      timer->armed = Insert(now() + timer->interval, Entry{nullptr, timer});
    }
  }
};

namespace {

class ScheduledTimer final : public Timer {
 public:
  explicit ScheduledTimer(std::weak_ptr<Schedule::Core> core)
      : core_(std::move(core)), state_(std::make_shared<TimerState>()) {}
  ~ScheduledTimer() override { Shutdown(); }

  Long Interval() const override { return state_->interval; }
  void SetInterval(Long milliseconds) override {
    if (milliseconds < 0) throw Failure::InvalidArgument();
    state_->interval = milliseconds;
    if (state_->enabled) Rearm();
  }
  bool Enabled() const override { return state_->enabled; }
  void SetEnabled(bool enabled) override {
    if (state_->shut_down || enabled == state_->enabled) return;
    state_->enabled = enabled;
    Rearm();
  }
  void SetOnTimer(std::function<void()> handler) override { state_->handler = std::move(handler); }
  void Shutdown() override {
    state_->shut_down = true;
    state_->enabled = false;
    Rearm();
  }

 private:
  void Rearm() {
    if (auto core = core_.lock()) core->Arm(state_);
  }

  std::weak_ptr<Schedule::Core> core_;
  std::shared_ptr<TimerState> state_;
};

}  // namespace

Schedule::Schedule(std::function<std::int64_t()> now) : core_(std::make_shared<Core>()) {
  core_->now = std::move(now);
}

Schedule::~Schedule() = default;

void Schedule::Add(std::int64_t due, std::function<void()> task) {
  if (!task) return;
  core_->Insert(due, Entry{std::move(task), nullptr});
}

std::unique_ptr<Timer> Schedule::CreateTimer() { return std::make_unique<ScheduledTimer>(core_); }

std::optional<std::int64_t> Schedule::NextDue() const {
  if (core_->entries.empty()) return std::nullopt;
  return core_->entries.begin()->first.first;
}

std::optional<Schedule::Due> Schedule::TakeDue(std::int64_t limit) {
  auto first = core_->entries.begin();
  if (first == core_->entries.end() || first->first.first > limit) return std::nullopt;
  std::int64_t time = first->first.first;
  Entry entry = std::move(first->second);
  core_->entries.erase(first);
  if (entry.task) return Due{time, std::move(entry.task)};
  entry.timer->armed.reset();
  // The handler is copied so that it may replace itself or destroy its timer while it runs.
  return Due{time, [weak = std::weak_ptr<Core>(core_), timer = std::move(entry.timer)] {
               auto core = weak.lock();
               if (!core || !timer->enabled) return;
               core->Arm(timer);
               auto handler = timer->handler;
               if (handler) handler();
             }};
}

}  // namespace tpgsim
