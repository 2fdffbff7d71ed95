#include "component/queue_entry.h"

namespace tpgsim {

std::string FormQueueEntry(const std::array<std::string, kQueueEntryFields>& fields) {
  std::string entry;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) entry += '|';
    for (char c : fields[i]) {
      if (c == '|' || c == '\\') entry += '\\';
      entry += c;
    }
  }
  return entry;
}

std::vector<std::string> SplitQueueEntry(std::string_view entry) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (c == '\\' && i + 1 < entry.size()) {
      fields.back() += entry[++i];
    } else if (c == '|') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace tpgsim
