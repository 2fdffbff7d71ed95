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

// `part` in `folder`: the exact name, else the one name that matches without case.
fs::path Part(const fs::path& folder, const std::string& part) {
  std::error_code error;
  fs::path exact = folder / part;
  if (fs::exists(exact, error)) return exact;
  const std::string folded = FoldCase(part);
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (FoldCase(it->path().filename().string()) == folded) return it->path();
  }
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

fs::path ProgramStore::Resolve(std::string_view path) const {
  if (path.empty()) throw Refused(path, "it is empty");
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
  std::string part;
  const bool from_root = path[0] == '\\';
  for (std::size_t i = from_root ? 1 : 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (part == "..") throw Refused(path, "\"..\" leaves the folder");
      if (part == ".") throw Refused(path, "a \".\" part");
      if (part.size() > 255) throw Refused(path, "a part is longer than 255 bytes");
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (parts.empty()) throw Refused(path, "it names no file");
  fs::path native = from_root ? root_ : Part(root_, "WKS.DIR");
  for (const std::string& p : parts) native = Part(native, p);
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
  return native;
}

}  // namespace tpgsim
