// Subprograms from folders of NC files: "NAME.SPF", "NAME.MPF" or "NAME", letter case
// ignored, first folder first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ncsim/nc_interpreter.h"

namespace tpgsim::sim {

// One per run: each folder is listed once, at the first call that looks into it, and each
// subprogram is read once, so that a repeated or nested call neither reopens its file nor
// lists a folder again. Texts beyond kCachedBytes in all are read again from the file
// found the first time.
class FolderProgramSource : public ProgramSource {
 public:
  static constexpr std::size_t kCachedBytes = 64 << 20;

  explicit FolderProgramSource(std::vector<std::filesystem::path> folders)
      : folders_(std::move(folders)) {}
  // The folders for a program file: its own, then `also`, then "SPF.DIR" and "MPF.DIR" of
  // the program store it lies in (the nearest folder above it that holds one of them).
  static FolderProgramSource ForProgram(const std::filesystem::path& program,
                                        const std::vector<std::filesystem::path>& also = {});

  // A further folder of subroutine files ("--subroutines"), searched after the program's own
  // and before the program store's; added before the run starts.
  void AddSubroutineFolder(std::filesystem::path folder) {
    folders_.insert(folders_.begin() + static_cast<std::ptrdiff_t>(1 + added_), std::move(folder));
    ++added_;
  }

  std::unique_ptr<std::istream> Open(std::string_view name) override;

 private:
  struct Found {
    std::filesystem::path file;
    std::shared_ptr<const std::string> text;  // null when it is read from the file each time
  };
  std::optional<std::filesystem::path> Find(const std::string& upper_name);
  const std::map<std::string, std::filesystem::path>& Listing(std::size_t folder);

  std::vector<std::filesystem::path> folders_;
  // Per folder, its regular files by their names in upper case; built when first needed.
  std::vector<std::optional<std::map<std::string, std::filesystem::path>>> listings_;
  // What each name asked for led to; nullopt: no such subprogram.
  std::map<std::string, std::optional<Found>> found_;
  std::size_t cached_bytes_ = 0;
  std::size_t added_ = 0;
};

}  // namespace tpgsim::sim
