#include "host/real/native_file_system.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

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
  FilePtr file = OpenRegular(WritableFile(path), NativeOpen::kWrite);
  if (!file) {
    throw Failure::PathFileAccess();
  }
  return std::make_unique<NativeFileWriter>(std::move(file));
}

void NativeFileSystem::WriteFile(const std::string& path, std::string_view content) {
  const fs::path target = WritableFile(path);
  std::error_code ec;
  const fs::file_status old = fs::status(target, ec);
  // Renaming over a FIFO or device would replace it, where writing to it is refused.
  if (fs::exists(old) && !fs::is_regular_file(old)) {
    throw Failure::PathFileAccess();
  }
  const fs::path temporary = TemporaryBeside(target);
  FilePtr file = OpenRegular(temporary, NativeOpen::kCreateNew);
  if (!file) {
    throw Failure::PathFileAccess();
  }
  const bool written = content.empty() ||
                       std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed && fs::exists(old)) {
    // A replaced file keeps its permissions.
    fs::permissions(temporary, old.permissions(), ec);
  }
  bool renamed = false;
  if (written && closed) {
    fs::rename(temporary, target, ec);
    renamed = !ec;
  }
  if (!renamed) {
    fs::remove(temporary, ec);
    throw Failure::PathFileAccess();
  }
}

void NativeFileSystem::DeleteFile(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(ExistingFile(path), ec)) {
    throw Failure::PathFileAccess();
  }
}

}  // namespace tpgsim
