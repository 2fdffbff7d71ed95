// The tool-change queue entry: seven field texts joined by "|". A "|" or "\" inside a
// field is escaped with "\", so a field that holds either arrives whole.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim {

inline constexpr std::size_t kQueueEntryFields = 7;

std::string FormQueueEntry(const std::array<std::string, kQueueEntryFields>& fields);

// Every field of an entry, unescaped; an entry may hold fewer or more than seven.
std::vector<std::string> SplitQueueEntry(std::string_view entry);

}  // namespace tpgsim
