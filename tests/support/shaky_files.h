// The memory file system with readers whose storage fails partway, and a count of the
// opens per path, for tests of what readers do when a file breaks off.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "host/memory/memory_file_system.h"
#include "tpgsim/automation.h"

namespace tpgsim::testing {

class ShakyFiles : public MemoryFileSystem {
 public:
  // A reader of a file that opens raises kInputPastEndOfFile instead of reading its line
  // n (from 0), where n is fail_after[path] or, for other paths, fail_every_after (if >= 0).
  std::unique_ptr<LineReader> OpenRead(const std::string& path) override {
    ++opens[path];
    auto inner = MemoryFileSystem::OpenRead(path);
    const auto fail = fail_after.find(path);
    const int lines = fail != fail_after.end() ? fail->second : fail_every_after;
    if (lines < 0) return inner;
    return std::make_unique<FailingReader>(std::move(inner), lines);
  }

  // The number of OpenRead calls on every path together.
  int AllOpens() const {
    int all = 0;
    for (const auto& [path, count] : opens) all += count;
    return all;
  }

  std::map<std::string, int> fail_after;
  int fail_every_after = -1;
  std::map<std::string, int> opens;  // OpenRead calls per path, failed ones included

 private:
  class FailingReader : public LineReader {
   public:
    FailingReader(std::unique_ptr<LineReader> inner, int lines)
        : inner_(std::move(inner)), left_(lines) {}
    bool ReadLine(std::string& line) override {
      if (left_-- == 0) throw Failure(kInputPastEndOfFile, "Input past end of file");
      return inner_->ReadLine(line);
    }

   private:
    std::unique_ptr<LineReader> inner_;
    int left_;
  };
};

}  // namespace tpgsim::testing
