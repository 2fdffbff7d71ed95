// The simulator's NC program store: a folder with "MPF.DIR" (main programs) and "WKS.DIR"
// (workpieces, "WKS.DIR\<name>.WPD\..."). Every path a peer names is confined to it.
#pragma once

#include <cstddef>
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
  // Also refused before any file is looked at: a path longer than kMaxPathBytes or of
  // more than kMaxPathParts parts. Takes time linear in the path's length.
  std::filesystem::path Resolve(std::string_view peer_path) const;
  // As Resolve, for a path that is written to: it must lead into "WKS.DIR" (where it
  // really lies, links followed), else Failure 5 "... only the workpiece folder WKS.DIR
  // takes copies".
  std::filesystem::path ResolveWorkpiece(std::string_view peer_path) const;

  static constexpr std::size_t kMaxPathBytes = 1024;
  static constexpr std::size_t kMaxPathParts = 32;

 private:
  struct Resolved {
    std::filesystem::path native;
    std::filesystem::path real;       // links followed
    std::filesystem::path real_root;  // the store's folder, links followed
  };
  Resolved Find(std::string_view peer_path) const;

  std::filesystem::path root_;
};

}  // namespace tpgsim
