#include "host/component_path.h"

#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

Failure BadFileName() { return {kBadFileNameOrNumber, "Bad file name or number"}; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void CheckSegment(std::string_view segment) {
  for (char c : segment) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      throw BadFileName();
    }
  }
}

}  // namespace

ComponentPath ParseComponentPath(std::string_view text, char default_drive) {
  if (text.empty()) {
    throw BadFileName();
  }
  ComponentPath path;
  path.drive = Upper(default_drive);
  if (text.size() >= 2 && text[1] == ':') {
    if (!IsLetter(text[0])) {
      throw BadFileName();
    }
    path.drive = Upper(text[0]);
    text.remove_prefix(2);
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) {
      ++end;
    }
    const std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      if (path.segments.empty()) {
        throw Failure::PathFileAccess();
      }
      path.segments.pop_back();
      continue;
    }
    CheckSegment(segment);
    path.segments.emplace_back(segment);
  }
  path.trailing_separator = !text.empty() && IsSeparator(text.back());
  return path;
}

}  // namespace tpgsim
