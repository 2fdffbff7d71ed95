// A FIFO that cannot make a test hang: code that opens it the blocking way returns at
// once, and reading it to the end gives nothing, so a test of a refusal fails instead of
// waiting when the refusal is missing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tpgsim::testing {

class TestFifo {
 public:
  // With `held_reader` a reader is open all along: writes then go into the pipe (at most
  // its buffer) instead of failing. Without it, readers only come and go, so opening the
  // write end without waiting finds none almost always.
  explicit TestFifo(const std::filesystem::path& path, bool held_reader = true) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    if (held_reader) {
      reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader_ < 0) throw std::runtime_error("cannot open the FIFO");
    }
    // A blocked open of either end wakes when the other end is opened; the end is closed
    // again at once, so a reader then sees end of file.
    poker_ = std::thread([this, path, held_reader] {
      while (!stop_) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        if (!held_reader && (fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0) {
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TestFifo() {
    stop_ = true;
    poker_.join();
    if (reader_ >= 0) ::close(reader_);
  }
  TestFifo(const TestFifo&) = delete;
  TestFifo& operator=(const TestFifo&) = delete;

 private:
  int reader_ = -1;
  std::atomic<bool> stop_{false};
  std::thread poker_;
};

}  // namespace tpgsim::testing
