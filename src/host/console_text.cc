#include "host/console_text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace tpgsim {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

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
