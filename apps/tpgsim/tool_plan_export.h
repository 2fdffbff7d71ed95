// A host's tool plan held in memory, written out in the commands' one vocabulary
// (plan_output.h): the plan's entries in the tool plan's unit with their seconds beside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory/memory_tool_plan.h"
#include "plan_output.h"

namespace tpgsim {

using ToolPlanFormat = PlanFormat;

// "table", "json" or "csv"; nullopt for any other name.
std::optional<ToolPlanFormat> ParseToolPlanFormat(std::string_view name);

// What the command knows beside the plan's rows.
struct ToolPlanTotals {
  std::string command;  // "run" or "interpret"
  // The host's main and idle time (1/100 min), as the component left them; nullopt where
  // the run gives none (a protocol carries no times).
  std::optional<std::int64_t> main_time;
  std::optional<std::int64_t> idle_time;
  // The main and idle time in s where the command knows them unrounded; else taken from
  // the 1/100 min above.
  std::optional<double> main_seconds;
  std::optional<double> idle_seconds;
  // Per entry (in plan order) its unrounded cutting time in s where the command knows it;
  // an entry without one takes its seconds from the plan's 1/100 min.
  std::vector<double> cutting_seconds;
};

// The plan as a report: one entry per row, the line reference split into file line and N
// number (SetLineReference). Raises what the plan's own getters raise.
PlanReport ToolPlanReport(MemoryToolPlan& plan, const ToolPlanTotals& totals);

// FormatPlan of ToolPlanReport.
std::string ExportToolPlan(MemoryToolPlan& plan, ToolPlanFormat format,
                           const ToolPlanTotals& totals);

}  // namespace tpgsim
