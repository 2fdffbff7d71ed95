// Following symbolic links by hand, so that a caller can check where a name really leads
// before it opens anything there.
#pragma once

#include <filesystem>

namespace tpgsim {

// Moves `real` (a native path without links) along `name` as the system would, following
// every link on the way, also one that leads to nothing yet. `links` counts the links
// followed across calls; false when they loop (more than the system follows in one name).
bool FollowLinks(std::filesystem::path& real, const std::filesystem::path& name, int& links);

// True when `real` is `folder` or lies below it, compared name by name.
bool LiesWithin(const std::filesystem::path& real, const std::filesystem::path& folder);

}  // namespace tpgsim
