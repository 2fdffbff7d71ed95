// `tpgsim simulate`: the machining-time estimator alone, without the component and the
// network: per tool and edge the cutting time, cut count and line; main, idle and total time.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace tpgsim {

struct SimulateOptions {
  std::vector<std::string> inputs;  // as given: one program, or several files and folders
  std::string program;              // the one program simulated
  std::string machine;              // a machine file; empty: the embedded default machine
  std::string format = "table";     // table, json, csv, html or svg
  std::string output;               // a file for the plan; empty: standard output
  std::string moves;                // a file for one JSON line per block; empty: none
  bool skip = false;
  std::vector<std::string> subroutines;  // folders of subroutine files, after the program's own
  std::string tool_table;                // a tool-table file; empty: none
  std::string tool_table_unit = "mm";    // "mm" or "inch"
  std::string protocol;                  // "sm" or "st": also write that protocol; empty: none
  std::string protocol_folder;           // where: <folder>/<program>.cdf (and .tdf for ST)
  double feed_override = 100;            // percent
  double rapid_override = 100;           // percent
  int jobs = 0;                          // several programs: threads; 0: one per core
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

// The command as given: one program file as RunSimulate, several files or a folder as a
// batch with one summary line per program. `err_is_terminal` turns on the batch progress.
int RunSimulateCommand(SimulateOptions options, std::ostream& out, std::ostream& err,
                       bool err_is_terminal);

// `tpgsim report FILE`: the HTML report of one program, into `--output` or
// "<program>.html" in the current folder.
void AddReportOptions(CLI::App& command, SimulateOptions& options);
int RunReport(SimulateOptions options, std::ostream& out, std::ostream& err);

}  // namespace tpgsim
