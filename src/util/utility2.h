// Shared text utilities: NC program names, record tokens, time texts, small file tests.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tpgsim/host/file_system.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// Short or full NC program name to the full operator-panel path; "" for a blank name.
std::string checkNCName(TraceService& trace, const std::string& name);
// Full operator-panel path (or any text) to the short form.
std::string extractNCName(TraceService& trace, const std::string& path);
// Token number `index` (from 1) of `line`, split at any of the one-character separators.
std::string StringParser(TraceService& trace, std::string_view line, Long index,
                         const std::vector<std::string>& separators);

// The one-character separators of StringParser as a table, built once per list.
class SeparatorSet {
 public:
  // Every character of `characters` is a separator.
  constexpr explicit SeparatorSet(std::string_view characters) {
    for (const char c : characters) is_separator_[static_cast<unsigned char>(c)] = true;
  }
  // Texts of one character are separators; longer and empty texts never match.
  explicit SeparatorSet(const std::vector<std::string>& separators);
  constexpr bool Has(char c) const { return is_separator_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> is_separator_{};
};

// StringParser with a prebuilt separator set: the same token, the same error line.
std::string ParseToken(TraceService& trace, std::string_view line, Long index,
                       const SeparatorSet& separators);
// The longest line that StringParser and ParseToken read without writing an error line.
inline constexpr std::size_t kMaxParsedLine = 32767;

// a minus b as a time text ("12.5", "-1.25", "0.0"); "" when either is not a number.
std::string gSub(TraceService& trace, const std::string& a, const std::string& b);
// The text before the first apostrophe, trimmed, plus a line feed; else the line as is.
std::string CutAtApostrophe(const std::string& line);
// True when the file system can report the length of the file so named.
bool LocalFileExists(FileSystem& files, const std::string& path);

}  // namespace tpgsim
