// The two file systems a typed test runs against, each seeded around its FileSystem
// interface so that what a test reads back is checked independently of how it got there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "host/memory/memory_file_system.h"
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

using FileSystemEnvs = ::testing::Types<MemoryEnv, NativeEnv>;

// Names the typed tests "Memory" and "Native".
class EnvNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, MemoryEnv> ? "Memory" : "Native";
  }
};

}  // namespace tpgsim::testing
