// Fault injection stacked on any file system: every call goes to the inner one, and the
// readers it opens can be made to fail partway; opens are counted per path. For tests of
// what readers do when a file breaks off.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tpgsim/automation.h"
#include "tpgsim/host/file_system.h"

namespace tpgsim::testing {

class FaultyFiles : public FileSystem {
 public:
  // `inner` must outlive this.
  explicit FaultyFiles(FileSystem& inner) : inner_(inner) {}

  // A reader of a file that opens raises kInputPastEndOfFile instead of reading its line
  // n (from 0), where n is fail_after[path] or, for other paths, fail_every_after (if >= 0).
  std::unique_ptr<LineReader> OpenRead(const std::string& path) override {
    ++opens[path];
    auto inner = inner_.OpenRead(path);
    const auto fail = fail_after.find(path);
    const int lines = fail != fail_after.end() ? fail->second : fail_every_after;
    if (lines < 0) return inner;
    return std::make_unique<FailingReader>(std::move(inner), lines);
  }

  bool FolderExists(const std::string& path) override { return inner_.FolderExists(path); }
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  void CreateFolder(const std::string& path) override { inner_.CreateFolder(path); }
  std::int64_t FileLength(const std::string& path) override { return inner_.FileLength(path); }
  std::string ReadFile(const std::string& path) override { return inner_.ReadFile(path); }
  std::unique_ptr<FileWriter> OpenWrite(const std::string& path) override {
    return inner_.OpenWrite(path);
  }
  void WriteFile(const std::string& path, std::string_view content) override {
    inner_.WriteFile(path, content);
  }
  void DeleteFile(const std::string& path) override { inner_.DeleteFile(path); }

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

  FileSystem& inner_;
};

}  // namespace tpgsim::testing
