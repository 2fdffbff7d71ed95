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
// and messages to console.err. Returns the exit status: 0 when TPGIni returned 0, 1 when
// it returned anything else, 2 when the run could not be set up or its output not written.
int RunInterpret(const InterpretOptions& options, const HostLocations& where, Console console,
                 std::ostream& out);

}  // namespace tpgsim
