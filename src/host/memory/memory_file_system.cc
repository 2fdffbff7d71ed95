#include "host/memory/memory_file_system.h"

#include "host/component_path.h"
#include "host/memory/memory_files.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

// Folded keys of every folder above key, outermost first, without the drive root.
std::vector<std::string> Ancestors(const std::string& key) {
  std::vector<std::string> ancestors;
  for (std::size_t at = key.find('\\', 3); at != std::string::npos; at = key.find('\\', at + 1)) {
    ancestors.push_back(key.substr(0, at));
  }
  return ancestors;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem(char default_drive) : default_drive_(default_drive) {
  if (default_drive_ >= 'a' && default_drive_ <= 'z') {
    default_drive_ = static_cast<char>(default_drive_ - 'a' + 'A');
  }
  if (default_drive_ < 'A' || default_drive_ > 'Z') {
    throw Failure::InvalidArgument();
  }
}

MemoryFileSystem::Key MemoryFileSystem::MakeKey(const std::string& path) const {
  const ComponentPath parsed = ParseComponentPath(path, default_drive_);
  Key key;
  key.spelling = std::string(1, parsed.drive) + ":";
  key.folded = key.spelling;
  // Appended in place and the parent cut off once: a deep path costs its length, not
  // its length times its depth.
  for (const std::string& segment : parsed.segments) {
    key.spelling += '\\';
    key.spelling += segment;
    key.folded += '\\';
    key.folded += FoldCase(segment);
  }
  if (parsed.segments.empty()) {
    key.spelling += "\\";
  } else {
    key.parent = key.folded.substr(0, key.folded.rfind('\\'));
  }
  key.names_folder = parsed.trailing_separator || parsed.segments.empty();
  return key;
}

bool MemoryFileSystem::IsFolder(const std::string& folded) const {
  if (folded.size() == 2) {
    return true;  // "C:": every drive root exists
  }
  const auto found = entries_.find(folded);
  return found != entries_.end() && found->second.folder;
}

const MemoryFileSystem::Entry& MemoryFileSystem::ExistingFile(const Key& key) const {
  const auto found = key.names_folder ? entries_.end() : entries_.find(key.folded);
  if (found == entries_.end() || found->second.folder) {
    throw Failure::FileNotFound();
  }
  return found->second;
}

void MemoryFileSystem::CheckWritable(const Key& key) const {
  if (key.names_folder) {
    throw Failure::PathFileAccess();
  }
  if (!IsFolder(key.parent)) {
    throw Failure::PathNotFound();
  }
  if (IsFolder(key.folded) || failing_writes_.count(key.folded) > 0) {
    throw Failure::PathFileAccess();
  }
}

void MemoryFileSystem::Store(const Key& key, std::string content, bool record) {
  entries_[key.folded] = Entry{false, false, std::make_shared<std::string>(std::move(content))};
  if (record) {
    Note(key, false);
  }
}

void MemoryFileSystem::Note(const Key& key, bool folder) {
  if (recorded_.emplace(key.folded, folder).second) {
    records_.push_back({key.folded, key.spelling, folder});
  }
}

void MemoryFileSystem::Commit(const std::string& path, std::string content) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  // The folder may have gone or the name become a folder while the bytes were collected.
  CheckWritable(key);
  Store(key, std::move(content), true);
}

void MemoryFileSystem::Seed(const std::string& path, std::string_view content, bool unreadable) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  if (key.names_folder || IsFolder(key.folded)) {
    throw Failure::PathFileAccess();
  }
  for (const std::string& ancestor : Ancestors(key.folded)) {
    Entry& entry = entries_[ancestor];
    if (entry.content) {
      throw Failure::PathFileAccess();
    }
    entry.folder = true;
  }
  Store(key, std::string(content), false);
  entries_[key.folded].unreadable = unreadable;
}

void MemoryFileSystem::AddFile(const std::string& path, std::string_view content) {
  Seed(path, content, false);
}

void MemoryFileSystem::AddUnreadable(const std::string& path, std::string_view content) {
  Seed(path, content, true);
}

void MemoryFileSystem::AddFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  if (key.folded.size() == 2) {
    return;
  }
  std::vector<std::string> folders = Ancestors(key.folded);
  folders.push_back(key.folded);
  for (const std::string& folder : folders) {
    Entry& entry = entries_[folder];
    if (entry.content) {
      throw Failure::PathFileAccess();
    }
    entry.folder = true;
  }
}

void MemoryFileSystem::FailWrites(const std::string& path) {
  const std::lock_guard lock(mutex_);
  failing_writes_.insert(MakeKey(path).folded);
}

std::vector<MemoryFileSystem::Change> MemoryFileSystem::Changes() const {
  const std::lock_guard lock(mutex_);
  std::vector<Change> changes;
  for (const Record& record : records_) {
    if (record.folder) {
      changes.push_back({record.spelling, Change::Kind::kFolder, {}});
      continue;
    }
    const auto found = entries_.find(record.key);
    if (found == entries_.end() || found->second.folder) {
      changes.push_back({record.spelling, Change::Kind::kDeletedFile, {}});
    } else {
      changes.push_back({record.spelling, Change::Kind::kFile, *found->second.content});
    }
  }
  return changes;
}

bool MemoryFileSystem::FolderExists(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return IsFolder(MakeKey(path).folded);
}

bool MemoryFileSystem::FileExists(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  if (key.names_folder) {
    return false;
  }
  const auto found = entries_.find(key.folded);
  return found != entries_.end() && !found->second.folder;
}

void MemoryFileSystem::CreateFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  if (key.folded.size() == 2 || entries_.count(key.folded) > 0 || !IsFolder(key.parent)) {
    throw Failure::PathFileAccess();
  }
  entries_[key.folded].folder = true;
  Note(key, true);
}

std::int64_t MemoryFileSystem::FileLength(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(ExistingFile(MakeKey(path)).content->size());
}

std::unique_ptr<LineReader> MemoryFileSystem::OpenRead(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Entry& entry = ExistingFile(MakeKey(path));
  if (entry.unreadable) {
    throw Failure::PathFileAccess();
  }
  return std::make_unique<MemoryLineReader>(entry.content);
}

std::string MemoryFileSystem::ReadFile(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Entry& entry = ExistingFile(MakeKey(path));
  if (entry.unreadable) {
    throw Failure::PathFileAccess();
  }
  return *entry.content;
}

std::unique_ptr<FileWriter> MemoryFileSystem::OpenWrite(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  CheckWritable(key);
  return std::make_unique<MemoryFileWriter>(*this, path);
}

void MemoryFileSystem::WriteFile(const std::string& path, std::string_view content) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  CheckWritable(key);
  Store(key, std::string(content), true);
}

void MemoryFileSystem::DeleteFile(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const Key key = MakeKey(path);
  ExistingFile(key);
  entries_.erase(key.folded);
  Note(key, false);
}

}  // namespace tpgsim
