#include "host/real/native_file_system.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/component_path.h"
#include "host/real/native_files.h"
#include "tpgsim/automation.h"
#include "util/native_links.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

constexpr bool IsLetter(char c) { return IsAsciiLetter(c); }
constexpr char Upper(char c) { return AsciiUpper(c); }

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The entry of folder that matches name: the exact one, else the first case variant in
// sorted order, else none.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name) {
  fs::path exact = folder / name;
  if (Exists(exact)) {
    return exact;
  }
  const std::string folded = FoldCase(name);
  std::optional<std::string> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (FoldCase(entry) == folded && (!best || entry < *best)) {
      best = std::move(entry);
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return folder / *best;
}

fs::path TemporaryBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         fmt::format("~{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
}

// Where a replacement goes: through a link (which Resolve let stay within the drive) to
// the file it names, so that the link stays a link.
fs::path ThroughLinks(fs::path target) {
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    const fs::path next = fs::read_symlink(target, ec);
    if (ec || hops == 40) throw Failure::PathFileAccess();
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// Refuses a target that exists and is no regular file: renaming over a FIFO or device
// would replace it, where writing to it is refused. The old file's status otherwise.
fs::file_status ReplaceableStatus(const fs::path& target) {
  std::error_code ec;
  const fs::file_status old = fs::status(target, ec);
  if (fs::exists(old) && !fs::is_regular_file(old)) {
    throw Failure::PathFileAccess();
  }
  return old;
}

// Puts a finished temporary in the target's place, keeping a replaced file's permissions;
// removes it and raises 75 when that fails.
void PutInPlace(const fs::path& temporary, const fs::path& target, const fs::file_status& old,
                bool complete) {
  std::error_code ec;
  if (complete && fs::exists(old)) {
    fs::permissions(temporary, old.permissions(), ec);
  }
  bool renamed = false;
  if (complete) {
    // Held open across the rename, the replaced file's blocks are freed where it is
    // closed: on a thread, beside what the caller does next.
    const int replaced =
        fs::is_regular_file(old)
            ? ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
            : -1;
    fs::rename(temporary, target, ec);
    renamed = !ec;
    if (replaced >= 0) CloseLater(replaced);
  }
  if (!renamed) {
    fs::remove(temporary, ec);
    throw Failure::PathFileAccess();
  }
}

// Writes into a temporary beside the target and renames it into place on Close, so that
// a failed or interrupted writer leaves the old file whole; one that goes without Close
// removes its temporary. Writes are gathered and handed to the file a megabyte at a
// time; from the second megabyte on a thread writes one while the next one fills.
class ReplacingWriter final : public FileWriter {
 public:
  ReplacingWriter(FilePtr file, fs::path temporary, fs::path target, fs::file_status old)
      : file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        old_(old) {}
  ~ReplacingWriter() override {
    if (!file_) return;
    behind_.reset();
    file_.reset();
    std::error_code ec;
    fs::remove(temporary_, ec);
  }
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;

  void Write(std::string_view bytes) override {
    if (!file_) {
      throw Failure{kBadFileNameOrNumber, "Bad file name or number"};
    }
    // Handed on before it would outgrow its room, so that both buffers keep theirs.
    if (!buffer_.empty() && buffer_.size() + bytes.size() > kBuffer) Hand();
    if (buffer_.capacity() < kBuffer) buffer_.reserve(kBuffer);
    buffer_.append(bytes);
  }
  void WriteGathered(std::span<const std::string_view> pieces,
                     std::shared_ptr<const void> keep) override {
    if (!file_) {
      throw Failure{kBadFileNameOrNumber, "Bad file name or number"};
    }
    std::size_t bytes = 0;
    for (const std::string_view piece : pieces) bytes += piece.size();
    // Small ones are gathered like any write; from 64 KiB on (a part of a copy) they go to
    // the thread as they are, so that the copy's thread spends no time copying them.
    if (bytes < kBuffer / 16) {
      for (const std::string_view piece : pieces) Write(piece);
      return;
    }
    if (!buffer_.empty()) Hand();
    if (!behind_) Behind();
    behind_->Start(std::vector<std::string_view>(pieces.begin(), pieces.end()), std::move(keep));
  }
  void Close() override {
    if (!file_) return;
    bool written = true;
    try {
      if (behind_) {
        if (!buffer_.empty()) Hand();
        behind_->Wait();
      } else if (!buffer_.empty() &&
                 std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
        written = false;
      }
    } catch (const Failure&) {
      written = false;
    }
    behind_.reset();
    const bool closed = std::fclose(file_.release()) == 0;
    PutInPlace(temporary_, target_, old_, written && closed);
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;

  // The gathered bytes to the writing thread, which writes them after the ones before.
  void Hand() {
    if (!behind_) Behind();
    behind_->Start(std::exchange(buffer_, std::string()));
  }
  // A large file's writer threads. The file it replaces leaves the page cache on one of
  // them meanwhile (its bytes stay on disk, whole, until the rename): freeing a large
  // file's cached pages is what made the rename slow.
  void Behind() {
    int old = -1;
    if (fs::is_regular_file(old_)) old = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    behind_ = std::make_unique<WriteBehind>(file_.get(), old);
  }

  std::string buffer_;
  FilePtr file_;
  std::unique_ptr<WriteBehind> behind_;  // after the file and buffers: it ends first
  fs::path temporary_;
  fs::path target_;
  fs::file_status old_;
};

}  // namespace

NativeFileSystem::NativeFileSystem(const DriveMap& drives, char default_drive,
                                   std::size_t read_buffer)
    : default_drive_(Upper(default_drive)), read_buffer_(read_buffer) {
  if (!IsLetter(default_drive) || read_buffer == 0) {
    throw Failure::InvalidArgument();
  }
  for (const auto& [letter, folder] : drives) {
    if (!IsLetter(letter)) {
      throw Failure::InvalidArgument();
    }
    drives_[Upper(letter)] = folder;
  }
}

NativeFileSystem::Target NativeFileSystem::Resolve(const std::string& path) const {
  const ComponentPath parsed = ParseComponentPath(path, default_drive_);
  const auto drive = drives_.find(parsed.drive);
  if (drive == drives_.end()) {
    throw Failure::PathNotFound();
  }
  Target target{drive->second, parsed.trailing_separator || parsed.segments.empty()};
  // Where each name really leads: one that a link takes out of the drive's folder is
  // refused like a ".." above the root. The drive's folder may itself be a link.
  int links = 0;
  std::error_code ec;
  fs::path root = fs::path("/");
  if (!FollowLinks(root, fs::absolute(target.native, ec), links) || ec) {
    throw Failure::PathFileAccess();
  }
  fs::path real = root;
  bool found = true;  // once a segment is missing, the rest is taken as given
  for (const std::string& segment : parsed.segments) {
    std::optional<fs::path> entry;
    if (found) {
      entry = FindEntry(target.native, segment);
    }
    found = entry.has_value();
    target.native = found ? std::move(*entry) : target.native / segment;
    if (!FollowLinks(real, target.native.filename(), links) || !LiesWithin(real, root)) {
      throw Failure::PathFileAccess();
    }
  }
  return target;
}

fs::path NativeFileSystem::NativePath(const std::string& path) const {
  return Resolve(path).native;
}

fs::path NativeFileSystem::ExistingFile(const std::string& path) const {
  Target target = Resolve(path);
  if (target.names_folder || !Exists(target.native) || IsFolder(target.native)) {
    throw Failure::FileNotFound();
  }
  return std::move(target.native);
}

fs::path NativeFileSystem::WritableFile(const std::string& path) const {
  Target target = Resolve(path);
  if (target.names_folder) {
    throw Failure::PathFileAccess();
  }
  if (!IsFolder(target.native.parent_path())) {
    throw Failure::PathNotFound();
  }
  if (IsFolder(target.native)) {
    throw Failure::PathFileAccess();
  }
  return std::move(target.native);
}

bool NativeFileSystem::FolderExists(const std::string& path) {
  return IsFolder(Resolve(path).native);
}

bool NativeFileSystem::FileExists(const std::string& path) {
  const Target target = Resolve(path);
  return !target.names_folder && Exists(target.native) && !IsFolder(target.native);
}

void NativeFileSystem::CreateFolder(const std::string& path) {
  const Target target = Resolve(path);
  if (Exists(target.native) || !IsFolder(target.native.parent_path())) {
    throw Failure::PathFileAccess();
  }
  std::error_code ec;
  if (!fs::create_directory(target.native, ec)) {
    throw Failure::PathFileAccess();
  }
}

std::int64_t NativeFileSystem::FileLength(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(ExistingFile(path), ec);
  if (ec) {
    throw Failure::PathFileAccess();
  }
  return static_cast<std::int64_t>(size);
}

std::unique_ptr<LineReader> NativeFileSystem::OpenRead(const std::string& path) {
  FilePtr file = OpenRegular(ExistingFile(path), NativeOpen::kRead);
  if (!file) {
    throw Failure::PathFileAccess();
  }
  // The reader buffers on its own; a second buffer in the stream would only copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return std::make_unique<NativeLineReader>(std::move(file), read_buffer_);
}

std::string NativeFileSystem::ReadFile(const std::string& path) {
  std::optional<std::string> content = ReadRegular(ExistingFile(path));
  if (!content) {
    throw Failure::PathFileAccess();
  }
  return std::move(*content);
}

std::unique_ptr<FileWriter> NativeFileSystem::OpenWrite(const std::string& path) {
  fs::path target = ThroughLinks(WritableFile(path));
  const fs::file_status old = ReplaceableStatus(target);
  fs::path temporary = TemporaryBeside(target);
  FilePtr file = OpenRegular(temporary, NativeOpen::kCreateNew);
  if (!file) {
    throw Failure::PathFileAccess();
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return std::make_unique<ReplacingWriter>(std::move(file), std::move(temporary), std::move(target),
                                           old);
}

void NativeFileSystem::WriteFile(const std::string& path, std::string_view content) {
  const fs::path target = ThroughLinks(WritableFile(path));
  const fs::file_status old = ReplaceableStatus(target);
  const fs::path temporary = TemporaryBeside(target);
  FilePtr file = OpenRegular(temporary, NativeOpen::kCreateNew);
  if (!file) {
    throw Failure::PathFileAccess();
  }
  const bool written = content.empty() ||
                       std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  const bool closed = std::fclose(file.release()) == 0;
  PutInPlace(temporary, target, old, written && closed);
}

void NativeFileSystem::DeleteFile(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(ExistingFile(path), ec)) {
    throw Failure::PathFileAccess();
  }
}

}  // namespace tpgsim
