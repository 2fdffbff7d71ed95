// `tpgsim update md|to`: aligns the simulator's files in the data folder from the NC
// folder on the real host, and tells what the alignment changed.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "host/real/host_settings.h"
#include "host/real/real_host.h"

namespace tpgsim {

// The command line as given; an empty text is an option left out.
struct UpdateOptions {
  std::string what;  // "md" or "to"
  std::string nc;
  std::string settings;
  std::vector<std::string> drives;  // "X=DIR"
  bool trace = false;
};

void AddUpdateOptions(CLI::App& command, UpdateOptions& options);

// Runs the command: what changed goes to `out`, error lines and the reason of a failure
// to console.err, NC bytes in both made visible. Returns 0 when the alignment returned
// True, 1 when it returned False, 2 when the run could not be set up or `out` could not be
// written (the alignment's files are written all the same), 128 + the signal when SIGINT
// or SIGTERM stopped it. A failed or stopped alignment leaves its file as it was and the
// NC's settings restored.
int RunUpdate(const UpdateOptions& options, const HostLocations& where, Console console,
              std::ostream& out);

}  // namespace tpgsim
