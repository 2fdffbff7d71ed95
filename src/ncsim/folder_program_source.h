// Subprograms from folders of NC files: "NAME.SPF", "NAME.MPF" or "NAME", letter case
// ignored, first folder first.
#pragma once

#include <filesystem>
#include <vector>

#include "ncsim/nc_interpreter.h"

namespace tpgsim::sim {

class FolderProgramSource : public ProgramSource {
 public:
  explicit FolderProgramSource(std::vector<std::filesystem::path> folders)
      : folders_(std::move(folders)) {}
  // The folders for a program file: its own, then "SPF.DIR" and "MPF.DIR" of the program
  // store it lies in (the nearest folder above it that holds one of them).
  static FolderProgramSource ForProgram(const std::filesystem::path& program);

  std::unique_ptr<std::istream> Open(std::string_view name) override;

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace tpgsim::sim
