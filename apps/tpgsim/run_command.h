// `tpgsim run`: runs an NC program on a simulator through the remote simulation component,
// exactly as a host does, and prints the tool plan it gives; and `tpgsim simulator`, the
// simulator server on its own.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/real/host_settings.h"
#include "host/real/real_host.h"

namespace tpgsim {

// The command line as given; an empty text is an option left out.
struct RunOptions {
  std::string program;
  std::string settings;
  std::vector<std::string> drives;  // "X=DIR"
  std::string format = "table";
  std::string output;
  std::string panel;     // the operator-panel folder
  std::string connect;   // HOST:PORT of a running simulator; empty: the embedded one
  std::string store;     // the embedded simulator's program store
  std::string machine;   // the embedded simulator's machine file
  std::string protocol;  // "sm" or "st": the embedded simulator also writes that protocol
  double speed = 0;      // the embedded simulator's pace on its time line; 0: not given (1)
  // Paces the embedded simulator in real time instead of running it in virtual time (the
  // command line's --speed sets it too).
  bool realtime = false;
  int limit_s = 600;  // the longest run before it counts as failed (real seconds)
  bool trace = false;
  double feed_override = 100;  // percent, for interpreted runs
  double rapid_override = 100;
};

void AddRunOptions(CLI::App& command, RunOptions& options);

// Exit status: 0 when the program ran to its end, 1 on a run error or a refused step (the
// dialog or error is shown on console.err), 2 when the run could not be set up or its
// output not written.
int RunProgram(const RunOptions& options, const HostLocations& where, Console console,
               std::ostream& out);

struct SimulatorOptions {
  std::string listen = "127.0.0.1:47110";
  std::string token;
  std::string store;
  std::string machine;
  std::string protocol;
  std::string protocol_folder;
  double speed = 1.0;
  double feed_override = 100;  // percent, for interpreted runs
  double rapid_override = 100;
};

void AddSimulatorOptions(CLI::App& command, SimulatorOptions& options);

// Serves until `stop` turns true (checked every 100 ms). Exit status 2 when it cannot start.
int RunSimulator(const SimulatorOptions& options, std::ostream& err, const std::atomic<bool>& stop);

}  // namespace tpgsim
