// A file system that shows native folders at chosen component folders ("mounts") and
// hands every other path to an inner file system unchanged.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/real/native_file_system.h"
#include "tpgsim/host/file_system.h"

namespace tpgsim {

// A path lies in a mount when, with "." and ".." resolved, it starts with the mount's
// component folder (letters compared without regard to case); the rest of it is looked up
// in the native folder as NativeFileSystem does. The longest matching mount wins. A path
// that enters a mount and climbs out of it again with ".." is refused with Failure 75, and
// so is one that a link in the mounted folder takes out of it, so a text that names
// something inside a mount never reaches anything outside it.
class MountedFileSystem : public FileSystem {
 public:
  // inner must outlive this; paths without a drive lie on default_drive.
  MountedFileSystem(FileSystem& inner, char default_drive);

  // Shows `folder` at the component folder `prefix` (e.g. "P:\Add_on\sim_contr"). Raises
  // Failure 52 for a prefix that is no component path, 76 when `folder` is not a folder.
  void Mount(const std::string& prefix, const std::filesystem::path& folder);

  // The native path behind a path in a mount; nullopt for a path on the inner system.
  std::optional<std::filesystem::path> MountedPath(const std::string& path) const;

  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  std::int64_t FileLength(const std::string& path) override;
  std::unique_ptr<LineReader> OpenRead(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  std::unique_ptr<FileWriter> OpenWrite(const std::string& path) override;
  void WriteFile(const std::string& path, std::string_view content) override;
  void DeleteFile(const std::string& path) override;

 private:
  struct MountPoint {
    char drive;
    std::vector<std::string> folded;  // the folder's segments, folded
    std::unique_ptr<NativeFileSystem> files;
  };
  struct Route {
    FileSystem* files;
    std::string path;  // as the chosen file system is to see it
    const MountPoint* mount = nullptr;
  };
  Route Resolve(const std::string& path) const;

  FileSystem& inner_;
  char default_drive_;
  std::vector<MountPoint> mounts_;
};

}  // namespace tpgsim
