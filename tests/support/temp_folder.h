// A fresh native folder per test, and reading native files back whole.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tpgsim::testing {

// The whole content of a native file; empty when it cannot be read.
inline std::string ReadNative(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new empty folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  // The folder's name starts with `prefix`; raises std::runtime_error when none is made.
  explicit TempFolder(const std::string& prefix = "tpgsim") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // A test may have taken the owner's rights to the folder away; removal needs them.
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file at `relative`, making its parent folders; returns its path.
  std::filesystem::path Put(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string Read(const std::string& relative) const { return ReadNative(path_ / relative); }

 private:
  std::filesystem::path path_;
};

}  // namespace tpgsim::testing
