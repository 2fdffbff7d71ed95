#include "host/console_text.h"

#include <fmt/format.h>

namespace tpgsim {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return 0;
  }
  return length;
}

std::string VisibleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = Utf8Length(text, i);
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n == 0 || c < 0x20 || c == 0x7F || c1) {
      if (n == 0) n = 1;
      for (std::size_t k = 0; k < n; ++k) {
        shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
      }
    } else {
      shown.append(text, i, n);
    }
    i += n;
  }
  return shown;
}

std::string Shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  for (int back = 0; back < 3 && IsContinuation(static_cast<unsigned char>(text[cut])); ++back) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

// Formatted, not added up: GCC 12 at -O3 warns falsely about "literal" + std::string.
std::string Quoted(std::string_view text) { return fmt::format("\"{}\"", Shortened(text)); }

}  // namespace tpgsim
