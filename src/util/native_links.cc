#include "util/native_links.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tpgsim {

namespace fs = std::filesystem;

namespace {
constexpr int kMostLinks = 40;  // as many as the system follows in one name
}  // namespace

bool FollowLinks(fs::path& real, const fs::path& name, int& links) {
  for (const fs::path& part : name) {
    if (part == "/") {
      real = "/";
    } else if (part.empty() || part == ".") {
      continue;
    } else if (part == "..") {
      real = real.parent_path();
    } else {
      fs::path next = real / part;
      std::error_code ec;
      if (fs::is_symlink(fs::symlink_status(next, ec))) {
        const fs::path target = fs::read_symlink(next, ec);
        if (ec || ++links > kMostLinks || !FollowLinks(real, target, links)) return false;
      } else {
        real = std::move(next);
      }
    }
  }
  return true;
}

bool LiesWithin(const fs::path& real, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), real.begin(), real.end()).first ==
         folder.end();
}

}  // namespace tpgsim
