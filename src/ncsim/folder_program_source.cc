#include "ncsim/folder_program_source.h"

#include <fstream>
#include <string>
#include <system_error>

namespace tpgsim::sim {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsStoreFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / "SPF.DIR", ec) || fs::is_directory(folder / "MPF.DIR", ec);
}

}  // namespace

FolderProgramSource FolderProgramSource::ForProgram(const fs::path& program) {
  std::vector<fs::path> folders;
  fs::path folder = program.parent_path();
  if (folder.empty()) folder = ".";
  folders.push_back(folder);
  fs::path up = fs::absolute(folder);
  for (int level = 0; level < 4 && !up.empty(); ++level) {
    if (IsStoreFolder(up)) {
      folders.push_back(up / "SPF.DIR");
      folders.push_back(up / "MPF.DIR");
      // Cycles: the user's, the machine maker's, then the standard ones.
      for (const char* cycles : {"CUS.DIR", "CMA.DIR", "CST.DIR"}) folders.push_back(up / cycles);
      break;
    }
    if (up == up.parent_path()) break;
    up = up.parent_path();
  }
  return FolderProgramSource(std::move(folders));
}

std::unique_ptr<std::istream> FolderProgramSource::Open(std::string_view name) {
  // A name is one file name: nothing that could leave the folders.
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." ||
      name == "..") {
    return nullptr;
  }
  const std::string wanted[] = {Upper(std::string(name)) + ".SPF",
                                Upper(std::string(name)) + ".MPF", Upper(std::string(name))};
  for (const fs::path& folder : folders_) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (const std::string& want : wanted) {
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || Upper(it->path().filename().string()) != want) continue;
        auto in = std::make_unique<std::ifstream>(it->path(), std::ios::binary);
        if (*in) return in;
      }
    }
  }
  return nullptr;
}

}  // namespace tpgsim::sim
