// The component's file system held in memory: seeded by the test or script, it records
// every file and folder the session creates, changes or deletes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tpgsim/host/file_system.h"

namespace tpgsim {

class MemoryFileSystem : public FileSystem {
 public:
  // One file or folder the session touched, in the letter case the caller first used,
  // written out in full: "\data/./X.ini" from drive C is "C:\data\X.ini".
  struct Change {
    enum class Kind { kFile, kDeletedFile, kFolder };
    std::string path;
    Kind kind = Kind::kFile;
    std::string content;  // the current content of a kFile
    bool operator==(const Change&) const = default;
  };

  // Every drive root exists; paths without a drive use default_drive.
  explicit MemoryFileSystem(char default_drive = 'C');

  // Seeding, never recorded as a change. Missing parent folders are created; a parent
  // that is a file or a path that is a folder raises Failure 75.
  void AddFile(const std::string& path, std::string_view content);
  void AddFolder(const std::string& path);
  // A file whose length is known but whose content cannot be read (Failure 75).
  void AddUnreadable(const std::string& path, std::string_view content = {});
  // From now on OpenWrite and WriteFile of this path fail with 75.
  void FailWrites(const std::string& path);

  // Files and folders changed through the FileSystem calls, in first-change order.
  std::vector<Change> Changes() const;

  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  std::int64_t FileLength(const std::string& path) override;
  std::unique_ptr<LineReader> OpenRead(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  // The writer must not outlive the file system. The file is replaced as a whole on
  // Close; until then, and for ever when the writer goes without Close, it stays as it was.
  std::unique_ptr<FileWriter> OpenWrite(const std::string& path) override;
  void WriteFile(const std::string& path, std::string_view content) override;
  void DeleteFile(const std::string& path) override;

 private:
  friend class MemoryFileWriter;
  struct Entry {
    bool folder = false;
    bool unreadable = false;
    std::shared_ptr<const std::string> content;  // shared with open readers
  };
  struct Key {
    std::string folded;    // lower case, the lookup key
    std::string spelling;  // as the caller wrote it
    std::string parent;    // folded key of the parent; empty for a drive root
    bool names_folder = false;
  };
  struct Record {
    std::string key;
    std::string spelling;
    bool folder = false;
  };

  Key MakeKey(const std::string& path) const;
  bool IsFolder(const std::string& folded) const;
  const Entry& ExistingFile(const Key& key) const;
  void CheckWritable(const Key& key) const;
  void Store(const Key& key, std::string content, bool record);
  void Note(const Key& key, bool folder);
  void Seed(const std::string& path, std::string_view content, bool unreadable);
  void Commit(const std::string& path, std::string content);

  char default_drive_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by folded key; drive roots are implicit
  std::set<std::string> failing_writes_;
  std::vector<Record> records_;
  std::set<std::pair<std::string, bool>> recorded_;  // (key, folder) of records_
};

}  // namespace tpgsim
