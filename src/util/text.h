// Text utilities in ASCII only: case folding and trimming never go through the C
// library's locale.
#pragma once

#include <string>
#include <string_view>

namespace tpgsim {

// The blank sets of the texts the system reads; each reader names the set of its format.
inline constexpr std::string_view kSpaces = " ";                // component texts, NC answers
inline constexpr std::string_view kSpacesTabs = " \t";          // NC commands, variables file
inline constexpr std::string_view kSpacesTabsCr = " \t\r";      // host settings lines
inline constexpr std::string_view kSpacesTabsCrLf = " \t\r\n";  // XML element texts

// `text` without the leading and trailing characters of `blanks`.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII lower case: the fold used for every name comparison.
std::string FoldCase(std::string_view text);
// ASCII upper case.
std::string UpperCase(std::string_view text);

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i);

// The bytes as UTF-8: valid UTF-8 sequences as they are, every other byte read as the
// character of that code (Latin-1).
std::string AsUtf8(std::string_view bytes);

}  // namespace tpgsim
