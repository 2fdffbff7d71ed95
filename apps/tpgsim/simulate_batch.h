// `tpgsim simulate` over many programs: files and folders (searched for main programs),
// simulated on several threads, one summary line per program in the order given.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "simulate_command.h"

namespace tpgsim {

// The main programs of `inputs`: each file as it is, each folder searched below for files
// ending in .mpf, .nc, .ngc, .tap, .cnc or .gcode (any letter case), sorted by path. A
// missing input is reported to `err` and left out; `ok` is false then.
std::vector<std::filesystem::path> FindPrograms(const std::vector<std::string>& inputs,
                                                std::ostream& err, bool& ok);

// Simulates `programs` on `jobs` threads (0: one per core) and prints the summary as a
// table, CSV or JSON Lines (`options.format` table, csv or json). A program that cannot be
// simulated is reported in its line and the others go on. Progress goes to `err` when
// `progress` is set. Exit status 0 when every program ran to its end, 1 when one stopped
// with an alarm or could not be read, 2 for a usage error.
int RunSimulateBatch(const SimulateOptions& options,
                     const std::vector<std::filesystem::path>& programs, std::ostream& out,
                     std::ostream& err, bool progress);

}  // namespace tpgsim
