#include "ncsim/tool_table.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "tpgsim/automation.h"

namespace tpgsim::sim {
namespace {

constexpr std::int32_t kMaxTool = 99999;

[[noreturn]] void Bad(std::string_view origin, std::int32_t line, const std::string& what) {
  throw Failure(kInvalidArgument, fmt::format("{}: line {}: {}", origin, line, what));
}

bool Number(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::int32_t Whole(std::string_view origin, std::int32_t line, char letter, double value,
                   double low, double high) {
  if (value != std::floor(value) || value < low || value > high) {
    Bad(origin, line,
        fmt::format("{}{:g} must be a whole number from {:g} to {:g}", letter, value, low, high));
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

ToolTable ToolTable::Parse(std::string_view text, std::string_view origin, double unit) {
  ToolTable table;
  std::int32_t line = 0;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view row = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++line;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    ToolEntry entry;
    entry.line = line;
    const std::size_t semicolon = row.find(';');
    if (semicolon != std::string_view::npos) {
      std::string_view comment = row.substr(semicolon + 1);
      while (!comment.empty() && (comment.front() == ' ' || comment.front() == '\t')) {
        comment.remove_prefix(1);
      }
      while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\t')) {
        comment.remove_suffix(1);
      }
      entry.comment = std::string(comment);
      row = row.substr(0, semicolon);
    }
    bool has_tool = false;
    bool any = false;
    std::size_t at = 0;
    while (at < row.size()) {
      if (row[at] == ' ' || row[at] == '\t') {
        ++at;
        continue;
      }
      std::size_t stop = at;
      while (stop < row.size() && row[stop] != ' ' && row[stop] != '\t') ++stop;
      const std::string_view word = row.substr(at, stop - at);
      at = stop;
      any = true;
      char letter = word.front();
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      double value = 0;
      if (!Number(word.substr(1), value)) {
        Bad(origin, line, fmt::format("\"{}\" is not a letter and a number", word));
      }
      static constexpr std::string_view kAxes = "XYZABCUVW";
      const std::size_t axis = kAxes.find(letter);
      if (axis != std::string_view::npos) {
        const bool linear = axis < 3 || axis > 5;
        entry.offset[axis] = linear ? value * unit : value;
        continue;
      }
      switch (letter) {
        case 'T':
          entry.tool = Whole(origin, line, 'T', value, 0, kMaxTool);
          has_tool = true;
          break;
        case 'P':
          entry.pocket = Whole(origin, line, 'P', value, 0, kMaxTool);
          break;
        case 'D':
          if (value < 0) Bad(origin, line, fmt::format("negative diameter D{:g}", value));
          entry.diameter = value * unit;
          break;
        case 'I':
          entry.front_angle = value;
          break;
        case 'J':
          entry.back_angle = value;
          break;
        case 'Q':
          entry.orientation = Whole(origin, line, 'Q', value, 0, 9);
          break;
        default:
          Bad(origin, line, fmt::format("unknown word {}", word));
      }
    }
    if (!any) continue;
    if (!has_tool) Bad(origin, line, "a tool without its number T");
    if (table.entries_.count(entry.tool) != 0) {
      Bad(origin, line,
          fmt::format("tool T{} is already on line {}", entry.tool,
                      table.entries_.at(entry.tool).line));
    }
    table.entries_.emplace(entry.tool, std::move(entry));
  }
  return table;
}

ToolTable ToolTable::Load(const std::filesystem::path& file, double unit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw Failure(kFileNotFound, fmt::format("{}: cannot read the tool table", file.string()));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw Failure(kFileNotFound, fmt::format("{}: cannot read the tool table", file.string()));
  }
  return Parse(text, file.string(), unit);
}

const ToolEntry* ToolTable::Find(std::int32_t tool) const {
  const auto it = entries_.find(tool);
  return it == entries_.end() ? nullptr : &it->second;
}

double ToolTable::Radius(std::int32_t tool) const {
  const ToolEntry* entry = Find(tool);
  return entry == nullptr ? 0 : entry->diameter / 2;
}

}  // namespace tpgsim::sim
