// Jobs worked on by a few threads and handed back in the order they were given, so that
// what needs no order runs beside the caller, and the caller goes on with the results in
// order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/thread_signals.h"

namespace tpgsim {

template <typename Job>
class OrderedWork {
 public:
  using Work = std::function<void(Job&)>;

  // `work` runs on the threads, several jobs at once: it may touch only its job and what
  // nobody changes meanwhile. The threads start with the first job; they take no signals,
  // which stay with the threads that wait for them.
  OrderedWork(unsigned threads, Work work) : threads_(threads), work_(std::move(work)) {}
  // Waits for the jobs under way; jobs not yet started are dropped.
  ~OrderedWork() {
    {
      const std::scoped_lock lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : running_) thread.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Given and not yet taken back.
  std::size_t Pending() const { return slots_.size(); }

  void Submit(std::unique_ptr<Job> job) {
    if (threads_ == 0) {
      Slot slot{std::move(job), false, nullptr};
      Run(slot);
      slots_.push_back(std::move(slot));
      return;
    }
    if (running_.empty()) {
      for (unsigned i = 0; i < threads_; ++i) running_.emplace_back([this] { Serve(); });
    }
    {
      const std::scoped_lock lock(mutex_);
      slots_.push_back(Slot{std::move(job), false, nullptr});
    }
    queued_.notify_one();
  }

  // The oldest job given, once worked on; raises what its work raised. Only with a job
  // pending.
  std::unique_ptr<Job> Take() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return slots_.front().done; });
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++taken_;
    lock.unlock();
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(slot.job);
  }

 private:
  struct Slot {
    std::unique_ptr<Job> job;
    bool done = false;
    std::exception_ptr failure;
  };

  void Run(Slot& slot) {
    try {
      work_(*slot.job);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    slot.done = true;
  }

  void Serve() {
    BlockSignalsOnThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return stop_ || started_ < taken_ + slots_.size(); });
      if (stop_) return;
      const std::size_t mine = started_++;
      Job& job = *slots_[mine - taken_].job;
      lock.unlock();
      std::exception_ptr failure;
      try {
        work_(job);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      // The slot is still there: only a done slot is taken back.
      Slot& slot = slots_[mine - taken_];
      slot.failure = failure;
      slot.done = true;
      if (mine == taken_) done_.notify_one();
    }
  }

  const unsigned threads_;
  Work work_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<Slot> slots_;
  std::size_t started_ = 0;  // jobs started so far, counted from the first
  std::size_t taken_ = 0;    // jobs taken back so far
  bool stop_ = false;
  std::vector<std::thread> running_;  // last: the threads end before the rest goes
};

}  // namespace tpgsim
