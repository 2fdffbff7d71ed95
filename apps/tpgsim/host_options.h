// What every command on the real host takes alike: the host settings file and the drives
// given on the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/real/host_settings.h"

namespace tpgsim {

// --settings FILE and --drive X=DIR (repeatable; a wrong assignment is a usage error).
void AddHostOptions(CLI::App& command, std::string& settings, std::vector<std::string>& drives);

// The settings file (or, when `settings` is empty, the one found through `where`), then the
// drives "X=DIR" over it, folders relative to the current folder. Raises Failure with a
// message for the person when the file or an assignment cannot be used.
HostSettings CommandHostSettings(const std::string& settings,
                                 const std::vector<std::string>& drives,
                                 const HostLocations& where);

}  // namespace tpgsim
