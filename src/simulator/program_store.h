// The simulator's NC program store: a folder with "MPF.DIR" (main programs) and "WKS.DIR"
// (workpieces, "WKS.DIR\<name>.WPD\..."). Every path a peer names is confined to it.
#pragma once

#include <filesystem>
#include <string_view>

namespace tpgsim {

class ProgramStore {
 public:
  // Raises Failure 76 when `root` is not a folder.
  explicit ProgramStore(std::filesystem::path root);

  const std::filesystem::path& Root() const { return root_; }

  // The native path of a peer's path: "\MPF.DIR\PART1.MPF" from the store's root, a path
  // without a leading "\" ("ABC.WPD\PART1.MPF") inside "WKS.DIR". "\" and "/" both
  // separate; each part matches a file or folder case-insensitively when the exact name is
  // missing. Raises Failure 5 naming the reason for an empty path, a ".." or "." part, a
  // drive letter or any ":", a native absolute or network path ("/x", "\\host"), control
  // characters, a part longer than 255 bytes, or a symbolic link on the way that leads
  // out of the store (a link that stays inside is followed). The path need not exist.
  std::filesystem::path Resolve(std::string_view peer_path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tpgsim
