// `tpgsim interpret`: interprets the simulation protocol of one NC program on the real
// host and prints the tool plan it gives.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "host/real/host_settings.h"
#include "host/real/real_host.h"

namespace tpgsim {

// The command line as given; an empty text is an option left out.
struct InterpretOptions {
  std::string program;
  std::string mode;  // "SM" or "ST"
  std::string panel;
  std::string protocols;
  std::string settings;
  std::vector<std::string> drives;  // "X=DIR"
  std::string format = "table";
  std::string output;
  bool trace = false;
};

// Declares the command's argument and options on `command`, with their checks.
void AddInterpretOptions(CLI::App& command, InterpretOptions& options);

// The host settings of the run: the settings file (or the embedded default), then the
// options; relative folders are taken from the working folder. Raises Failure with a
// message for the user.
HostSettings InterpretSettings(const InterpretOptions& options, const HostLocations& where);

// Runs the command: the tool plan goes to `out` (or the output file), events, error lines
// and messages to console.err, their bytes made visible. Returns the exit status:
// - 0 when the protocol was interpreted without a word against it;
// - 1 when a dialog said the protocol is missing, unreadable or of the other kind, TPGIni
//   returned anything but 0, the component wrote an error line, or a protocol file has no
//   line feed but several records; the plan still goes to `out`, but an output file is
//   then not written (one already there stays);
// - 2 when the run could not be set up, the output file is one of the run's own files
//   (compared by identity, not by name) or the plan could not be written.
// The output file is replaced whole through a new file and a rename (WritePlanFile).
int RunInterpret(const InterpretOptions& options, const HostLocations& where, Console console,
                 std::ostream& out);

}  // namespace tpgsim
