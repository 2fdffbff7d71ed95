// The file systems a typed test runs against, each seeded around its FileSystem
// interface so that what a test reads back is checked independently of how it got there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "host/memory/memory_file_system.h"
#include "host/real/mounted_file_system.h"
#include "host/real/native_file_system.h"
#include "support/temp_folder.h"

namespace tpgsim::testing {

// Every line a reader still holds, in order.
inline std::vector<std::string> ReadLines(LineReader& reader) {
  std::vector<std::string> lines;
  for (std::string line; reader.ReadLine(line);) lines.push_back(line);
  return lines;
}

class MemoryEnv {
 public:
  FileSystem& files() { return files_; }
  // Seeds a file or folder at `relative` below the root of drive C.
  void Seed(const std::string& relative, const std::string& bytes) {
    files_.AddFile("C:/" + relative, bytes);
  }
  void SeedFolder(const std::string& relative) { files_.AddFolder("C:/" + relative); }
  // False when this file system cannot make an unreadable file.
  bool MakeUnreadable(const std::string& path, const std::string& bytes) {
    files_.AddUnreadable(path, bytes);
    return true;
  }

 private:
  MemoryFileSystem files_;
};

// Drive C is a fresh temporary folder.
class NativeEnv {
 public:
  NativeEnv() : files_({{'C', root_.path()}}, 'C') {}
  FileSystem& files() { return files_; }
  void Seed(const std::string& relative, const std::string& bytes) { root_.Put(relative, bytes); }
  void SeedFolder(const std::string& relative) {
    std::filesystem::create_directories(root_.path() / relative);
  }
  bool MakeUnreadable(const std::string& path, const std::string& bytes) {
    files_.WriteFile(path, bytes);
    std::filesystem::permissions(files_.NativePath(path), std::filesystem::perms::none);
    return ::geteuid() != 0;  // the superuser reads it anyway
  }

 private:
  TempFolder root_{"tpgsim-fs"};
  NativeFileSystem files_;
};

// Drive C is a fresh temporary folder mounted at "C:\" over an empty in-memory file
// system: every path goes through the mount.
class MountedEnv {
 public:
  MountedEnv() { files_.Mount("C:\\", root_.path()); }
  FileSystem& files() { return files_; }
  void Seed(const std::string& relative, const std::string& bytes) { root_.Put(relative, bytes); }
  void SeedFolder(const std::string& relative) {
    std::filesystem::create_directories(root_.path() / relative);
  }
  bool MakeUnreadable(const std::string& path, const std::string& bytes) {
    files_.WriteFile(path, bytes);
    std::filesystem::permissions(*files_.MountedPath(path), std::filesystem::perms::none);
    return ::geteuid() != 0;
  }

 private:
  TempFolder root_{"tpgsim-mounted"};
  MemoryFileSystem inner_;
  MountedFileSystem files_{inner_, 'C'};
};

// Drive C is in memory, and a native folder is mounted on another drive: every path
// passes the mounts and reaches the inner file system.
class BesideMountEnv {
 public:
  BesideMountEnv() { files_.Mount(R"(P:\Mounted)", root_.path()); }
  FileSystem& files() { return files_; }
  void Seed(const std::string& relative, const std::string& bytes) {
    inner_.AddFile("C:/" + relative, bytes);
  }
  void SeedFolder(const std::string& relative) { inner_.AddFolder("C:/" + relative); }
  bool MakeUnreadable(const std::string& path, const std::string& bytes) {
    inner_.AddUnreadable(path, bytes);
    return true;
  }

 private:
  TempFolder root_{"tpgsim-beside"};
  MemoryFileSystem inner_;
  MountedFileSystem files_{inner_, 'C'};
};

using FileSystemEnvs = ::testing::Types<MemoryEnv, NativeEnv, MountedEnv, BesideMountEnv>;

// Names the typed tests "Memory", "Native", "Mounted" and "BesideMount".
class EnvNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, MemoryEnv>) return "Memory";
    if (std::is_same_v<T, NativeEnv>) return "Native";
    if (std::is_same_v<T, MountedEnv>) return "Mounted";
    return "BesideMount";
  }
};

}  // namespace tpgsim::testing
