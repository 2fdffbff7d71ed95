// Texts shown to a person on a terminal: bytes from files made harmless, quotations cut
// short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tpgsim {

// Quotations of file content in messages keep at most this many bytes.
inline constexpr std::size_t kQuoteLimit = 80;

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i);

// The text with every byte that could steer a terminal shown as \xNN: control characters
// (below 0x20 and 0x7F), the C1 controls U+0080..U+009F (each of their two bytes) and
// every byte that is not part of valid UTF-8. Everything else stays.
std::string VisibleText(std::string_view text);

// The text itself when it has at most `limit` bytes, else its first `limit` bytes (fewer
// when that would split a UTF-8 sequence) followed by "...".
std::string Shortened(std::string_view text, std::size_t limit = kQuoteLimit);

// The text shortened as above, in double quotes: a quotation of a file in a message.
std::string Quoted(std::string_view text);

}  // namespace tpgsim
