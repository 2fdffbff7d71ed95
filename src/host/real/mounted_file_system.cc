#include "host/real/mounted_file_system.h"

#include <algorithm>
#include <system_error>

#include "host/component_path.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the text, read segment by segment as written, reaches the mount's folder and
// then climbs above it with "..".
bool LeavesMount(std::string_view text, const std::vector<std::string>& prefix) {
  if (text.size() >= 2 && text[1] == ':') text.remove_prefix(2);
  std::vector<std::string> stack;
  auto inside = [&] {
    return stack.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), stack.begin());
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (inside() && stack.size() == prefix.size()) return true;
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(FoldCase(segment));
  }
  return false;
}

}  // namespace

MountedFileSystem::MountedFileSystem(FileSystem& inner, char default_drive)
    : inner_(inner), default_drive_(default_drive) {}

void MountedFileSystem::Mount(const std::string& prefix, const std::filesystem::path& folder) {
  const ComponentPath parsed = ParseComponentPath(prefix, default_drive_);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    throw Failure(kPathNotFound, folder.string() + " is not a folder");
  }
  MountPoint mount{parsed.drive, {}, nullptr};
  for (const std::string& segment : parsed.segments) mount.folded.push_back(FoldCase(segment));
  mount.files = std::make_unique<NativeFileSystem>(
      NativeFileSystem::DriveMap{{parsed.drive, folder}}, parsed.drive);
  std::erase_if(mounts_, [&](const MountPoint& m) {
    return m.drive == mount.drive && m.folded == mount.folded;
  });
  mounts_.push_back(std::move(mount));
}

MountedFileSystem::Route MountedFileSystem::Resolve(const std::string& path) const {
  if (mounts_.empty()) return {&inner_, path};
  const ComponentPath parsed = ParseComponentPath(path, default_drive_);
  std::vector<std::string> folded;
  for (const std::string& segment : parsed.segments) folded.push_back(FoldCase(segment));
  const MountPoint* best = nullptr;
  for (const MountPoint& mount : mounts_) {
    if (mount.drive != parsed.drive) continue;
    if (LeavesMount(path, mount.folded)) throw Failure::PathFileAccess();
    const bool below = mount.folded.size() <= folded.size() &&
                       std::equal(mount.folded.begin(), mount.folded.end(), folded.begin());
    if (below && (best == nullptr || mount.folded.size() > best->folded.size())) best = &mount;
  }
  if (best == nullptr) return {&inner_, path};
  std::string rewritten = std::string(1, best->drive) + ":\\";
  for (std::size_t i = best->folded.size(); i < parsed.segments.size(); ++i) {
    rewritten += parsed.segments[i];
    if (i + 1 < parsed.segments.size() || parsed.trailing_separator) rewritten += '\\';
  }
  return {best->files.get(), rewritten, best};
}

std::optional<std::filesystem::path> MountedFileSystem::MountedPath(const std::string& path) const {
  const Route route = Resolve(path);
  if (route.mount == nullptr) return std::nullopt;
  return route.mount->files->NativePath(route.path);
}

bool MountedFileSystem::FolderExists(const std::string& path) {
  const Route route = Resolve(path);
  return route.files->FolderExists(route.path);
}

bool MountedFileSystem::FileExists(const std::string& path) {
  const Route route = Resolve(path);
  return route.files->FileExists(route.path);
}

void MountedFileSystem::CreateFolder(const std::string& path) {
  const Route route = Resolve(path);
  route.files->CreateFolder(route.path);
}

std::int64_t MountedFileSystem::FileLength(const std::string& path) {
  const Route route = Resolve(path);
  return route.files->FileLength(route.path);
}

std::unique_ptr<LineReader> MountedFileSystem::OpenRead(const std::string& path) {
  const Route route = Resolve(path);
  return route.files->OpenRead(route.path);
}

std::string MountedFileSystem::ReadFile(const std::string& path) {
  const Route route = Resolve(path);
  return route.files->ReadFile(route.path);
}

std::unique_ptr<FileWriter> MountedFileSystem::OpenWrite(const std::string& path) {
  const Route route = Resolve(path);
  return route.files->OpenWrite(route.path);
}

void MountedFileSystem::WriteFile(const std::string& path, std::string_view content) {
  const Route route = Resolve(path);
  route.files->WriteFile(route.path, content);
}

void MountedFileSystem::DeleteFile(const std::string& path) {
  const Route route = Resolve(path);
  route.files->DeleteFile(route.path);
}

}  // namespace tpgsim
