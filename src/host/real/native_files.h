// Native files: the one checked way the real host opens them, and the line reader and the
// writer the native file system hands out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tpgsim/automation.h"
#include "tpgsim/host/file_system.h"

namespace tpgsim {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class NativeOpen {
  kRead,
  kWrite,      // created or emptied
  kCreateNew,  // created; fails when it exists
  kAppend,     // created when missing
};

// Opens a regular file only: a FIFO, device, socket or folder is refused without waiting
// (the open does not block, the opened descriptor is checked, links are followed). Null,
// with `problem` saying why ("it is a FIFO, not a regular file", "Permission denied"),
// when the file cannot be opened or is no regular file.
FilePtr OpenRegular(const std::filesystem::path& path, NativeOpen how,
                    std::string* problem = nullptr);

// The whole content of a regular file; nullopt, with `problem` set, as for OpenRegular or
// when reading fails.
std::optional<std::string> ReadRegular(const std::filesystem::path& path,
                                       std::string* problem = nullptr);

// "it is a FIFO, not a regular file" (a folder, a character device, ...) for an entry that
// exists and is no regular file, links followed; empty otherwise.
std::string NonRegularProblem(const std::filesystem::path& path);

// Closes a descriptor on a thread of its own. The last close of a file that was replaced
// or removed frees its blocks, which on a file system that discards them waits for the
// device; the caller goes on meanwhile. Closed at once in a forked child.
void CloseLater(int fd);
// Returns once every descriptor handed to CloseLater so far is closed.
void AwaitLateCloses();

// Reads into a given place on a thread of its own, one read at a time.
class ReadAhead {
 public:
  explicit ReadAhead(std::FILE* file) : file_(file), thread_([this] { Work(); }) {}
  // Waits for a read under way, then ends the thread.
  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void Start(char* into, std::size_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      into_ = into;
      grown_ = nullptr;
      bytes_ = bytes;
      asked_ = true;
      done_ = false;
    }
    changed_.notify_all();
  }
  // The same into `into`, which the thread first makes `bytes` long (the zero fill of a
  // large string is then its time too); `into` is the thread's until Wait returns.
  void Start(std::string& into, std::size_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      into_ = nullptr;
      grown_ = &into;
      bytes_ = bytes;
      asked_ = true;
      done_ = false;
    }
    changed_.notify_all();
  }
  // The bytes the read got, 0 at the end of the file; raises Failure 75 for a read error.
  std::size_t Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    done_ = false;
    if (failed_) throw Failure::PathFileAccess();
    return got_;
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || asked_; });
      if (stop_) return;
      asked_ = false;
      char* into = into_;
      std::string* const grown = grown_;
      const std::size_t bytes = bytes_;
      lock.unlock();
      if (grown != nullptr) {
        grown->resize(bytes);
        into = grown->data();
      }
      const std::size_t got = std::fread(into, 1, bytes, file_);
      const bool failed = got < bytes && std::ferror(file_) != 0;
      lock.lock();
      got_ = got;
      failed_ = failed;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::FILE* const file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  char* into_ = nullptr;
  std::string* grown_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t got_ = 0;
  bool asked_ = false;
  bool done_ = false;
  bool failed_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is set up
};

// Splits at '\n' with memchr over a buffer of `buffer` bytes (at least one); a line may
// span any number of chunks. A read error raises Failure 75.
class NativeLineReader final : public LineReader {
 public:
  NativeLineReader(FilePtr file, std::size_t buffer);
  ~NativeLineReader() override;

  bool ReadLine(std::string& line) override;
  bool HandsOutText() const override { return true; }
  // The buffer grows to hold a line longer than itself. While the caller works on one
  // buffer's text, a thread of the reader reads the next buffer, so that the copy out of
  // the file and the caller's work overlap. Use ReadLine or ReadText on a reader, not both.
  bool ReadText(std::string_view& text) override;
  std::int64_t LengthForReadAt() const override { return length_; }
  std::size_t ReadAt(std::int64_t offset, char* into, std::size_t bytes) override;

 private:
  // Appends up to the next line feed to `line`; `partial` tells that `line` already holds
  // the line's start.
  bool Continue(std::string& line, bool partial);
  bool Fill();
  // The rest of the buffer (the start of a line) into the front of the spare buffer, and
  // the read of the file behind it started.
  void StartAhead();
  // The spare buffer, once read, becomes the buffer.
  void TakeAhead();

  FilePtr file_;
  std::int64_t length_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::vector<char> spare_;
  std::size_t spare_start_ = 0;  // the bytes carried into spare_ before its read
  bool reading_ = false;
  bool filled_ = false;               // the last read filled all the room it had
  std::unique_ptr<ReadAhead> ahead_;  // after the buffers: it ends before they go
};

// Writes buffers to a file on a thread of its own, in order, so that the kernel's copy
// into the file overlaps the caller's work; a second thread starts each write's
// write-back. A few writes may wait their turn; the next one waits for room. The threads
// take no signals: they stay with the threads that wait for them.
class WriteBehind {
 public:
  // `uncache` (a descriptor, or -1) is a file whose cached pages the second thread drops
  // first, and closes.
  explicit WriteBehind(std::FILE* file, int uncache = -1);
  // Waits for the writes under way, then ends the threads.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Writes `bytes` after the writes before. Raises Failure 75 when a write before failed.
  void Start(std::string bytes);
  // Writes `pieces` one after the other after the writes before, keeping `keep` (which
  // holds their bytes) until they are written. Raises as Start.
  void Start(std::vector<std::string_view> pieces, std::shared_ptr<const void> keep);
  // Waits for every write; raises Failure 75 when one failed.
  void Wait();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// Writes straight through to the file; a failed write or close raises Failure 75, a write
// after Close Failure 52.
class NativeFileWriter final : public FileWriter {
 public:
  explicit NativeFileWriter(FilePtr file);

  void Write(std::string_view bytes) override;
  void Close() override;

 private:
  FilePtr file_;
};

}  // namespace tpgsim
