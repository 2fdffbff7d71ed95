// The component's file system over the machine's own folders: each drive letter is
// mapped to a native folder, names are found without regard to letter case. Links are
// followed while they stay in the drive's folder; a name that a link takes out of it is
// refused with Failure 75, as a ".." above the root is. Only regular files are opened: a
// FIFO, device or socket exists as a file, but reading or writing it fails with 75.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "host/component_path.h"  // the path grammar every member takes
#include "tpgsim/host/file_system.h"

namespace tpgsim {

class NativeFileSystem : public FileSystem {
 public:
  using DriveMap = std::map<char, std::filesystem::path>;
  static constexpr std::size_t kDefaultReadBuffer = std::size_t{1} << 20;

  // drives maps letters (either case) to native folders; read_buffer is the reader's
  // chunk size. Raises Failure 5 for a key that is not a letter or a zero buffer.
  NativeFileSystem(const DriveMap& drives, char default_drive,
                   std::size_t read_buffer = kDefaultReadBuffer);

  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  std::int64_t FileLength(const std::string& path) override;
  std::unique_ptr<LineReader> OpenRead(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  // Both write a temporary file beside the target and rename it into place; a FIFO or
  // device as target is refused with 75.
  std::unique_ptr<FileWriter> OpenWrite(const std::string& path) override;
  void WriteFile(const std::string& path, std::string_view content) override;
  void DeleteFile(const std::string& path) override;

  // The native path a component path maps to: existing entries in their stored case,
  // the rest as given. Raises Failure 76 for a drive that is not mapped, 75 for a name
  // that leads out of the drive's folder.
  std::filesystem::path NativePath(const std::string& path) const;

 private:
  struct Target {
    std::filesystem::path native;
    bool names_folder = false;  // root or trailing separator
  };
  Target Resolve(const std::string& path) const;
  // An existing entry that is not a folder; else Failure 53.
  std::filesystem::path ExistingFile(const std::string& path) const;
  // Where a new file may be written: parent must be a folder (76), target not one (75).
  std::filesystem::path WritableFile(const std::string& path) const;

  DriveMap drives_;
  char default_drive_;
  std::size_t read_buffer_;
};

}  // namespace tpgsim
