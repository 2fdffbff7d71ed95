#include "tool_plan_export.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/console_text.h"

namespace tpgsim {
namespace {

constexpr std::array<const char*, 7> kColumns = {"No",       "ToolId", "EdgeNo", "CutTime",
                                                 "CutCount", "LineNo", "MonMode"};

std::array<std::string, 7> Fields(std::size_t index, const ToolPlanRow& row) {
  return {std::to_string(index + 1),    row.ToolId,
          std::to_string(row.EdgeNo),   std::to_string(row.CutTime),
          std::to_string(row.CutCount), row.LineNo,
          std::to_string(row.MonMode)};
}

std::int64_t TotalCutTime(const std::vector<ToolPlanRow>& rows) {
  std::int64_t total = 0;
  for (const ToolPlanRow& row : rows) total += row.CutTime;
  return total;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string AsUtf8(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = Utf8Length(bytes, i)) {
      text.append(bytes, i, n);
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i++]);
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

// Columns a text takes: one per character, counting UTF-8 lead bytes.
std::size_t Width(const std::string& text) {
  std::size_t width = 0;
  for (char c : text) width += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return width;
}

std::string Table(MemoryToolPlan& plan) {
  const std::vector<ToolPlanRow>& rows = plan.Rows();
  std::vector<std::array<std::string, 7>> lines{{}};
  for (std::size_t c = 0; c < kColumns.size(); ++c) lines[0][c] = kColumns[c];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    lines.push_back(Fields(i, rows[i]));
    lines.back()[1] = VisibleText(lines.back()[1]);
    lines.back()[5] = VisibleText(lines.back()[5]);
  }
  std::array<std::size_t, 7> widths{};
  for (const auto& line : lines) {
    for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], Width(line[c]));
  }
  std::string out = fmt::format("Tool plan: {}\nProgram:   {}\n\n", VisibleText(plan.Title()),
                                VisibleText(plan.ProgramName()));
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::string pad(widths[c] - Width(line[c]), ' ');
      if (c > 0) text += "  ";
      text += c == 1 ? line[c] + pad : pad + line[c];
    }
    out += text.substr(0, text.find_last_not_of(' ') + 1) + '\n';
  }
  out += fmt::format("\n{} {}, cutting time {} in total\n", rows.size(),
                     rows.size() == 1 ? "entry" : "entries", TotalCutTime(rows));
  return out;
}

std::string Json(MemoryToolPlan& plan) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  const std::vector<ToolPlanRow>& rows = plan.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ToolPlanRow& row = rows[i];
    entries.push_back({{"No", i + 1},
                       {"ToolId", AsUtf8(row.ToolId)},
                       {"EdgeNo", row.EdgeNo},
                       {"CutTime", row.CutTime},
                       {"CutCount", row.CutCount},
                       {"LineNo", AsUtf8(row.LineNo)},
                       {"MonMode", row.MonMode}});
  }
  const nlohmann::ordered_json document = {{"title", AsUtf8(plan.Title())},
                                           {"program", AsUtf8(plan.ProgramName())},
                                           {"entries", std::move(entries)},
                                           {"total_cut_time", TotalCutTime(rows)}};
  return document.dump(2) + '\n';
}

std::string CsvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

std::string Csv(MemoryToolPlan& plan) {
  std::string out;
  auto line = [&out](const auto& fields) {
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (c > 0) out += ',';
      out += CsvField(fields[c]);
    }
    out += "\r\n";
  };
  line(kColumns);
  const std::vector<ToolPlanRow>& rows = plan.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) line(Fields(i, rows[i]));
  return out;
}

}  // namespace

std::optional<ToolPlanFormat> ParseToolPlanFormat(std::string_view name) {
  if (name == "table") return ToolPlanFormat::kTable;
  if (name == "json") return ToolPlanFormat::kJson;
  if (name == "csv") return ToolPlanFormat::kCsv;
  return std::nullopt;
}

std::string ExportToolPlan(MemoryToolPlan& plan, ToolPlanFormat format) {
  switch (format) {
    case ToolPlanFormat::kTable:
      return Table(plan);
    case ToolPlanFormat::kJson:
      return Json(plan);
    case ToolPlanFormat::kCsv:
      return Csv(plan);
  }
  throw Failure::InvalidArgument();
}

}  // namespace tpgsim
