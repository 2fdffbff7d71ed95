// `tpgsim simulate`: the machining-time estimator alone, without the component and the
// network: per tool and edge the cutting time, cut count and line; main, idle and total time.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace tpgsim {

struct SimulateOptions {
  std::string program;
  std::string machine;  // a machine file; empty: the embedded default machine
  std::string format = "table";
  std::string output;  // a file for the plan; empty: standard output
  std::string moves;   // a file for one JSON line per block; empty: none
  bool skip = false;
  std::string tool_table;              // a tool-table file; empty: none
  std::string tool_table_unit = "mm";  // "mm" or "inch"
  std::string protocol;                // "sm" or "st": also write that protocol; empty: none
  std::string protocol_folder;         // where: <folder>/<program>.cdf (and .tdf for ST)
  double feed_override = 100;          // percent
  double rapid_override = 100;         // percent
};

void AddSimulateOptions(CLI::App& command, SimulateOptions& options);

// The highest feed override a command takes, percent.
inline constexpr double kMostFeedOverride = 1000;
// --feed-override PCT and --rapid-override PCT, for every command that interprets programs.
void AddOverrideOptions(CLI::App& command, double& feed, double& rapid);

// Runs the command: the plan goes to `out`, warnings and the alarm to `err`. Exit status 0
// when the program ran to its end, 1 when an alarm stopped it (what ran so far is still
// printed), 2 when the program, the machine file or the moves file cannot be used.
int RunSimulate(const SimulateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tpgsim
