#include "host/real/native_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tpgsim/automation.h"
#include "util/thread_signals.h"

namespace tpgsim {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

void Tell(std::string* problem, std::string text) {
  if (problem != nullptr) *problem = std::move(text);
}

std::string NotRegular(const char* kind) {
  return fmt::format("it is {}, not a regular file", kind);
}

std::string SystemError(int error) { return std::generic_category().message(error); }

// The thread behind CloseLater. It is never ended: what it has not closed when the
// process exits, the exit closes.
class Closer {
 public:
  static Closer& Instance() {
    static Closer* const closer = new Closer();  // outlives every static that replaces files
    return *closer;
  }
  void Await() {
    if (::getpid() != owner_) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty(); });
  }
  void Add(int fd) {
    if (::getpid() != owner_) {  // a forked child has no such thread
      ::close(fd);
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.size() < kWaiting) {
        waiting_.push_back(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      changed_.notify_all();
    } else {
      ::close(fd);  // enough are waiting already
    }
  }

 private:
  static constexpr std::size_t kWaiting = 64;

  Closer() : owner_(::getpid()) {
    std::thread([this] { Work(); }).detach();
  }
  void Work() {
    BlockSignalsOnThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !waiting_.empty(); });
      const int fd = waiting_.front();
      lock.unlock();
      ::close(fd);
      lock.lock();
      waiting_.pop_front();
      if (waiting_.empty()) changed_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable changed_;  // one was added, or none is left
  std::deque<int> waiting_;
};

}  // namespace

void CloseLater(int fd) {
  if (fd >= 0) Closer::Instance().Add(fd);
}

void AwaitLateCloses() { Closer::Instance().Await(); }

std::string NonRegularProblem(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
  return NotRegular(KindOf(status.st_mode));
}

FilePtr OpenRegular(const std::filesystem::path& path, NativeOpen how, std::string* problem) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for its other end.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const char* mode = "wb";
  switch (how) {
    case NativeOpen::kRead:
      flags |= O_RDONLY;
      mode = "rb";
      break;
    case NativeOpen::kWrite:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case NativeOpen::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case NativeOpen::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      mode = "ab";
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // A FIFO without a reader fails the write open with "No such device or address".
    const std::string kind = NonRegularProblem(path);
    Tell(problem, kind.empty() ? SystemError(error) : kind);
    return nullptr;
  }
  // The descriptor, not the name, is checked: the entry cannot change in between.
  struct stat status;
  const bool known = ::fstat(fd, &status) == 0;
  if (known && !S_ISREG(status.st_mode)) {
    Tell(problem, NotRegular(KindOf(status.st_mode)));
    ::close(fd);
    return nullptr;
  }
  const int status_flags = known ? ::fcntl(fd, F_GETFL) : -1;
  FilePtr file;
  if (status_flags >= 0 && ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == 0) {
    file.reset(::fdopen(fd, mode));
  }
  if (!file) {
    Tell(problem, SystemError(errno));
    ::close(fd);
  }
  return file;
}

std::optional<std::string> ReadRegular(const std::filesystem::path& path, std::string* problem) {
  FilePtr file = OpenRegular(path, NativeOpen::kRead, problem);
  if (!file) return std::nullopt;
  std::string content;
  char chunk[1 << 14];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, got);
  if (std::ferror(file.get())) {
    Tell(problem, "read error");
    return std::nullopt;
  }
  return content;
}

struct WriteBehind::Shared {
  // A write: its own bytes, or pieces of bytes that `keep` holds.
  struct Item {
    std::string bytes;
    std::vector<std::string_view> pieces;
    std::shared_ptr<const void> keep;
  };
  // Writes waiting beyond the one under way before the next Start waits for room.
  static constexpr std::size_t kWaiting = 3;
  // The write-back is started for this many bytes or more at a time (the rest at the end):
  // each start allocates the blocks of what it covers, under a lock the writes also take,
  // so fewer and larger starts leave the writer more of its time.
  static constexpr std::size_t kFlushBatch = std::size_t{2} << 20;

  Shared(std::FILE* f, int uncache_fd)
      : file(f), uncache(uncache_fd), flusher([this] { Flush(); }), thread([this] { Work(); }) {}

  // Writes all of `pieces`, as many at a time as one writev takes.
  bool WritePieces(const std::vector<std::string_view>& pieces, std::size_t& bytes) {
    const int fd = ::fileno(file);
    std::vector<iovec> vectors;
    vectors.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    for (std::size_t at = 0; at < pieces.size();) {
      vectors.clear();
      for (; at < pieces.size() && vectors.size() < IOV_MAX; ++at) {
        if (pieces[at].empty()) continue;
        vectors.push_back({const_cast<char*>(pieces[at].data()), pieces[at].size()});
      }
      std::size_t first = 0;
      while (first < vectors.size()) {
        const ssize_t n =
            ::writev(fd, vectors.data() + first, static_cast<int>(vectors.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += static_cast<std::size_t>(n);
        // Past the vectors written whole, into the one written in part.
        auto left = static_cast<std::size_t>(n);
        while (first < vectors.size() && left >= vectors[first].iov_len) {
          left -= vectors[first].iov_len;
          ++first;
        }
        if (left > 0) {
          vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
          vectors[first].iov_len -= left;
        }
      }
    }
    return true;
  }
  void Work() {
    BlockSignalsOnThisThread();
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      Item& item = queue.front();
      lock.unlock();
      std::size_t bytes = 0;
      // Straight to the descriptor: the stream holds nothing, every write comes here.
      if (item.pieces.empty()) item.pieces.push_back(item.bytes);
      const bool ok = WritePieces(item.pieces, bytes);
      Item done = std::move(item);
      lock.lock();
      queue.pop_front();
      if (ok) {
        written += bytes;
        flush.notify_all();
      }
      failed = failed || !ok;
      changed.notify_all();
      lock.unlock();
      done = Item();  // the bytes and what keeps them go outside the lock
      lock.lock();
    }
  }
  // The bytes' write-back starts on a thread of its own, beside the next write: left to
  // the rename that puts the file in place, the file system would map all of them there
  // at once.
  void Flush() {
    BlockSignalsOnThisThread();
    if (uncache >= 0) {
      ::posix_fadvise(uncache, 0, 0, POSIX_FADV_DONTNEED);
      ::close(uncache);
    }
    std::unique_lock lock(mutex);
    for (;;) {
      flush.wait(lock, [this] { return stop || written - flushed >= kFlushBatch; });
      if (written - flushed >= kFlushBatch || (stop && flushed < written)) {
        const std::size_t from = flushed;
        const std::size_t to = written;
        lock.unlock();
        ::sync_file_range(::fileno(file), static_cast<off_t>(from), static_cast<off_t>(to - from),
                          SYNC_FILE_RANGE_WRITE);
        lock.lock();
        flushed = to;
        continue;
      }
      if (stop) return;
    }
  }
  void Add(Item item) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return queue.size() <= kWaiting; });
      if (failed) throw Failure::PathFileAccess();
      queue.push_back(std::move(item));
    }
    changed.notify_all();
  }
  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return queue.empty(); });
  }

  std::FILE* const file;
  const int uncache;
  std::mutex mutex;
  std::condition_variable changed;
  std::condition_variable flush;
  std::deque<Item> queue;   // the front one is being written
  std::size_t written = 0;  // bytes in the file so far
  std::size_t flushed = 0;  // of them, bytes whose write-back was started
  bool failed = false;
  bool stop = false;
  std::thread flusher;  // last: they start once the rest is set up
  std::thread thread;
};

WriteBehind::WriteBehind(std::FILE* file, int uncache)
    : shared_(std::make_unique<Shared>(file, uncache)) {}

WriteBehind::~WriteBehind() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->WaitIdle(lock);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  shared_->flush.notify_all();
  shared_->thread.join();
  shared_->flusher.join();
}

void WriteBehind::Start(std::string bytes) { shared_->Add({std::move(bytes), {}, nullptr}); }

void WriteBehind::Start(std::vector<std::string_view> pieces, std::shared_ptr<const void> keep) {
  shared_->Add({std::string(), std::move(pieces), std::move(keep)});
}

void WriteBehind::Wait() {
  std::unique_lock lock(shared_->mutex);
  shared_->WaitIdle(lock);
  if (shared_->failed) throw Failure::PathFileAccess();
}

NativeLineReader::NativeLineReader(FilePtr file, std::size_t buffer)
    : file_(std::move(file)), buffer_(buffer) {
  struct stat status;
  if (file_ && ::fstat(::fileno(file_.get()), &status) == 0 && S_ISREG(status.st_mode)) {
    length_ = status.st_size;
  }
}

// pread leaves the descriptor's offset alone, so the other reads go on undisturbed.
std::size_t NativeLineReader::ReadAt(std::int64_t offset, char* into, std::size_t bytes) {
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(::fileno(file_.get()), into + got, bytes - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure::PathFileAccess();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

NativeLineReader::~NativeLineReader() = default;

bool NativeLineReader::ReadLine(std::string& line) {
  line.clear();
  return Continue(line, false);
}

bool NativeLineReader::ReadText(std::string_view& text) {
  for (;;) {
    char* const start = buffer_.data() + pos_;
    const std::size_t available = end_ - pos_;
    if (available > 0) {
      if (const auto* last = static_cast<const char*>(::memrchr(start, '\n', available))) {
        const auto length = static_cast<std::size_t>(last - start) + 1;
        pos_ += length;
        text = std::string_view(start, length);
        // A read that came back short was most likely at the end: no thread for that.
        if (!eof_ && !reading_ && filled_) StartAhead();
        return true;
      }
      if (eof_ && !reading_) {
        pos_ = end_;
        text = std::string_view(start, available);
        return true;
      }
    } else if (eof_ && !reading_) {
      text = {};
      return false;
    }
    if (reading_) {
      TakeAhead();
      continue;
    }
    // No read under way (the first, or a line longer than the buffer): read here. The
    // start of a line moves to the front and the rest of the buffer is filled.
    if (pos_ > 0) {
      std::memmove(buffer_.data(), start, available);
      pos_ = 0;
      end_ = available;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const std::size_t room = buffer_.size() - end_;
    const std::size_t got = std::fread(buffer_.data() + end_, 1, room, file_.get());
    if (got == 0) {
      if (std::ferror(file_.get())) throw Failure::PathFileAccess();
      eof_ = true;
    }
    filled_ = got == room;
    end_ += got;
  }
}

void NativeLineReader::StartAhead() {
  if (spare_.size() != buffer_.size()) spare_.resize(buffer_.size());
  spare_start_ = end_ - pos_;
  std::memcpy(spare_.data(), buffer_.data() + pos_, spare_start_);
  if (!ahead_) ahead_ = std::make_unique<ReadAhead>(file_.get());
  ahead_->Start(spare_.data() + spare_start_, spare_.size() - spare_start_);
  reading_ = true;
}

void NativeLineReader::TakeAhead() {
  reading_ = false;
  const std::size_t got = ahead_->Wait();
  filled_ = got == spare_.size() - spare_start_;
  buffer_.swap(spare_);
  pos_ = 0;
  end_ = spare_start_ + got;
  if (got == 0) eof_ = true;
}

bool NativeLineReader::Continue(std::string& line, bool partial) {
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      return partial;
    }
    const char* start = buffer_.data() + pos_;
    const std::size_t available = end_ - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
    if (lf == nullptr) {
      line.append(start, available);
      pos_ = end_;
      partial = true;
      continue;
    }
    const auto length = static_cast<std::size_t>(lf - start);
    pos_ += length + 1;
    // The carriage return is looked for in the buffer: reading it back from the line
    // just copied would wait for the copy's stores.
    if (length > 0) {
      line.append(start, length - (start[length - 1] == '\r' ? 1 : 0));
    } else if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return true;
  }
}

bool NativeLineReader::Fill() {
  if (eof_) {
    return false;
  }
  pos_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
  if (end_ > 0) {
    return true;
  }
  if (std::ferror(file_.get())) {
    throw Failure::PathFileAccess();
  }
  eof_ = true;
  return false;
}

NativeFileWriter::NativeFileWriter(FilePtr file) : file_(std::move(file)) {}

void NativeFileWriter::Write(std::string_view bytes) {
  if (!file_) {
    throw Failure{kBadFileNameOrNumber, "Bad file name or number"};
  }
  if (bytes.empty()) {
    return;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    throw Failure::PathFileAccess();
  }
}

void NativeFileWriter::Close() {
  if (!file_) {
    return;
  }
  if (std::fclose(file_.release()) != 0) {
    throw Failure::PathFileAccess();
  }
}

}  // namespace tpgsim
