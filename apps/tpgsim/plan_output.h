// The one output vocabulary of the commands that print a plan (simulate, run, interpret):
// the same JSON keys, the same table and CSV columns, times in seconds (and m:ss for
// people), the tool plan's own unit (1/100 min) beside them where a host plan is shown.
// A command fills a PlanReport and hands it to FormatPlan; a new figure is a new field
// here (or a further entry of PlanReport::times), never a format of a command's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim {

enum class PlanFormat { kTable, kJson, kCsv };

// "table", "json" or "csv"; nullopt for any other name.
std::optional<PlanFormat> ParsePlanFormat(std::string_view name);

// The unit every "..._time" key and time column is in, and the tool plan's own unit.
inline constexpr const char* kTimeUnit = "s";
inline constexpr const char* kToolPlanTimeUnit = "1/100 min";

// One entry of a plan: the stretch of one tool and cutting edge.
struct PlanEntry {
  std::string tool;
  std::int64_t edge = 0;
  double cutting_time = 0;  // s, unrounded
  // The cutting time as the host's tool plan holds it (1/100 min); only in host plans.
  std::optional<std::int64_t> tool_plan_cutting_time;
  std::int64_t cut_count = 0;
  std::optional<std::int64_t> line;  // the file line where the stretch began
  std::string block;                 // its N number ("N270"); empty: none
  std::string program;               // the (sub)program of that line; empty: the main one
  std::optional<std::int64_t> monitoring_mode;  // only in host plans
  std::string line_text;  // a line reference that is neither a number nor an N number
  // Set when the entry's time is incomplete (an untimed construct, an alarm): why.
  std::optional<std::string> incomplete;
};

// A named total beside the main, idle and total time: the JSON key is `<name>_time`,
// the table line "<Label> time".
struct PlanTime {
  std::string name;  // snake_case: "rapid", "tool_change"
  double seconds = 0;
};

// The times by kind (main = feed; idle = rapid + dwell + tool change + spindle): keys of
// every JSON document, null where the command does not know them; rows of the table and
// the CSV only where it does.
inline constexpr const char* kTimeKinds[] = {"rapid", "feed", "dwell", "tool_change", "spindle"};

struct PlanReport {
  std::string command;  // "simulate", "run" or "interpret"
  std::string title;    // the tool plan's title; empty: none
  std::string program;
  std::string machine;  // empty: not known to the command
  std::vector<PlanEntry> entries;
  std::optional<double> main_time;  // s; nullopt: not known to the command
  std::optional<double> idle_time;  // s
  // The host's own main and idle time (1/100 min), shown with a host plan.
  std::optional<std::int64_t> tool_plan_main_time;
  std::optional<std::int64_t> tool_plan_idle_time;
  std::vector<PlanTime> times;  // further totals, in this order
  std::optional<std::int64_t> blocks;
  std::vector<std::string> warnings;
  std::int64_t warnings_left_out = 0;  // warnings beyond those kept, counted only
  std::optional<std::string> alarm;
  std::optional<std::int64_t> incomplete_entries;  // entries marked incomplete; only simulate
  bool host_plan = false;  // the entries come from a host's tool plan (1/100 min shown)
};

// The sum of the entries' unrounded cutting times, in s.
double TotalCuttingTime(const PlanReport& report);

// Seconds as minutes:seconds ("1:05"; from an hour on "1:02:05"), rounded once.
std::string MinutesSeconds(double seconds);

// Seconds from the tool plan's unit.
inline double FromToolPlanUnit(std::int64_t hundredths_of_minute) {
  return static_cast<double>(hundredths_of_minute) * 0.6;
}

// A line reference as the simulator or a protocol gives it ("120", "N270", "N270 (120)")
// into the entry's line, block and line_text.
void SetLineReference(PlanEntry& entry, std::string_view text);

// The report in a format:
// - table: program (and title, machine) above the aligned columns, the totals below in m:ss
//   and s (and 1/100 min for a host plan); bytes that could steer a terminal as \xNN;
// - JSON: one object with the keys of PlanJsonKeys() and entries with PlanEntryJsonKeys(),
//   every key present in every command's document (null where the command has no value);
//   texts as UTF-8 where they are, other bytes read as Latin-1; times rounded to 1 ms;
// - CSV (RFC 4180, CR LF): a "row" column ("entry", then "cutting", "main", "idle", further
//   times, "total") before the entry keys.
std::string FormatPlan(const PlanReport& report, PlanFormat format);

// The keys of the JSON document and of each of its entries, in order (for the schema).
std::vector<std::string> PlanJsonKeys(const PlanReport& report);
std::vector<std::string> PlanEntryJsonKeys();

// Aligned columns: a header line, then the rows; column c is left-aligned when
// `left[c]`, else right-aligned; widths count characters (UTF-8), trailing blanks cut.
std::string FormatColumns(const std::vector<std::string>& header,
                          const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& left);

}  // namespace tpgsim
