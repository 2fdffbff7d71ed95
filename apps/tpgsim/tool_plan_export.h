// A tool plan held in memory written out for people and programs: an aligned text table,
// JSON or CSV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/memory/memory_tool_plan.h"

namespace tpgsim {

enum class ToolPlanFormat { kTable, kJson, kCsv };

// "table", "json" or "csv"; nullopt for any other name.
std::optional<ToolPlanFormat> ParseToolPlanFormat(std::string_view name);

// The entries in plan order, numbered from 1, with the columns No, ToolId, EdgeNo, CutTime,
// CutCount, LineNo, MonMode:
// - table: title and program above the aligned columns, the entry count and the sum of the
//   cutting times below; bytes of texts that could steer a terminal are shown as \xNN
//   (VisibleText);
// - JSON: {"title", "program", "entries": [{column: value}...], "total_cut_time"}, texts
//   as UTF-8 where they are, every other byte read as the character of that code (Latin-1);
// - CSV (RFC 4180): a header line and one line per entry, CR LF after every line, a field
//   holding a comma, double quote, CR or LF quoted with its quotes doubled, bytes unchanged.
// Raises what the plan's own getters raise.
std::string ExportToolPlan(MemoryToolPlan& plan, ToolPlanFormat format);

}  // namespace tpgsim
