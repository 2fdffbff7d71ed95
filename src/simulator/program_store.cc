#include "simulator/program_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "tpgsim/automation.h"
#include "util/native_links.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

Failure Refused(std::string_view path, std::string_view why) {
  return {kInvalidArgument,
          fmt::format("the path \"{}\" is refused: {}", AsUtf8(path.substr(0, 200)), why)};
}

constexpr const char* kWorkpieceFolder = "WKS.DIR";

// `part` in `folder`: the exact name, else the one name that matches without case. A part
// below one that does not exist is not looked for.
fs::path Part(const fs::path& folder, const std::string& part, bool& missing) {
  std::error_code error;
  fs::path exact = folder / part;
  if (missing) return exact;
  if (fs::symlink_status(exact, error).type() != fs::file_type::not_found) return exact;
  const std::string folded = FoldCase(part);
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (FoldCase(it->path().filename().string()) == folded) return it->path();
  }
  missing = true;
  return exact;
}

}  // namespace

ProgramStore::ProgramStore(fs::path root) : root_(std::move(root)) {
  std::error_code error;
  if (!fs::is_directory(root_, error)) {
    throw Failure(kPathNotFound,
                  fmt::format("the program store {} is not a folder", root_.string()));
  }
}

ProgramStore::Resolved ProgramStore::Find(std::string_view path) const {
  // Everything that needs no file comes first, each in one pass over the path.
  if (path.empty()) throw Refused(path, "it is empty");
  if (path.size() > kMaxPathBytes) {
    throw Refused(path, fmt::format("it is longer than {} bytes", kMaxPathBytes));
  }
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/')) {
    throw Refused(path, "a network path");
  }
  if (path[0] == '/') throw Refused(path, "an absolute path");
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw Refused(path, "it holds a control character");
    }
    if (c == ':') throw Refused(path, "a drive letter or \":\"");
  }
  std::vector<std::string> parts;
  const bool from_root = path[0] == '\\';
  std::size_t begin = from_root ? 1 : 0;
  for (std::size_t i = begin; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    const std::string_view part = path.substr(begin, i - begin);
    begin = i + 1;
    if (part == "..") throw Refused(path, "\"..\" leaves the folder");
    if (part == ".") throw Refused(path, "a \".\" part");
    if (part.size() > 255) throw Refused(path, "a part is longer than 255 bytes");
    if (part.empty()) continue;
    if (parts.size() == kMaxPathParts) {
      throw Refused(path, fmt::format("it has more than {} parts", kMaxPathParts));
    }
    parts.emplace_back(part);
  }
  if (parts.empty()) throw Refused(path, "it names no file");
  bool missing = false;
  fs::path native = from_root ? root_ : Part(root_, kWorkpieceFolder, missing);
  for (const std::string& p : parts) native = Part(native, p, missing);
  // Where each name really leads: a link that takes the path out of the store is refused
  // like a "..", one that stays inside is fine. The store's folder may itself be a link.
  int links = 0;
  std::error_code error;
  fs::path real_root = "/";
  if (!FollowLinks(real_root, fs::absolute(root_, error), links) || error) {
    throw Refused(path, "the program store's folder cannot be resolved");
  }
  fs::path real = real_root;
  for (const fs::path& name : native.lexically_relative(root_)) {
    if (!FollowLinks(real, name, links)) throw Refused(path, "its links loop");
    if (!LiesWithin(real, real_root)) throw Refused(path, "a link leads out of the program store");
  }
  return {native, real, real_root};
}

fs::path ProgramStore::Resolve(std::string_view path) const { return Find(path).native; }

fs::path ProgramStore::ResolveWorkpiece(std::string_view path) const {
  Resolved found = Find(path);
  // The workpiece folder where it really lies, so that a link inside it to another folder
  // of the store cannot carry a copy there.
  bool missing = false;
  const fs::path folder = Part(root_, kWorkpieceFolder, missing);
  fs::path real = found.real_root;
  int links = 0;
  if (!FollowLinks(real, folder.filename(), links) || !LiesWithin(real, found.real_root) ||
      found.real == real || !LiesWithin(found.real, real)) {
    throw Refused(path, "only the workpiece folder WKS.DIR takes copies");
  }
  return found.native;
}

}  // namespace tpgsim
