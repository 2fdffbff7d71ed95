// tpgsim: the command-line host of the tool plan generation component.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <iostream>

#include "interpret_command.h"
#include "run_command.h"
#include "script/script_runner.h"

int main(int argc, char** argv) {
  CLI::App app{"tpgsim: tool plan generation from NC simulation"};
  app.require_subcommand(1);

  std::string script_file;
  CLI::App* script = app.add_subcommand(
      "script", "run a scripted host session and print its transcript (JSON lines)");
  script->add_option("FILE", script_file, "the session script (JSON)")->required();

  tpgsim::InterpretOptions interpret_options;
  CLI::App* interpret = app.add_subcommand(
      "interpret", "interpret the simulation protocol of an NC program and print its tool plan");
  tpgsim::AddInterpretOptions(*interpret, interpret_options);

  tpgsim::RunOptions run_options;
  CLI::App* run = app.add_subcommand(
      "run", "run an NC program on the simulator and print its tool plan (the main job)");
  tpgsim::AddRunOptions(*run, run_options);

  tpgsim::SimulatorOptions simulator_options;
  CLI::App* simulator = app.add_subcommand(
      "simulator", "serve NC programs of a program store to hosts over the remote protocol");
  tpgsim::AddSimulatorOptions(*simulator, simulator_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status != 0 && (*interpret || *run || *simulator) ? 2 : status;
  }
  if (*script) return tpgsim::RunScriptFile(script_file, std::cout, std::cerr);
  if (*interpret) {
    return tpgsim::RunInterpret(interpret_options, tpgsim::HostLocations::FromProcess(),
                                {&std::cerr, ::isatty(STDERR_FILENO) == 1}, std::cout);
  }
  if (*run) {
    return tpgsim::RunProgram(run_options, tpgsim::HostLocations::FromProcess(),
                              {&std::cerr, ::isatty(STDERR_FILENO) == 1}, std::cout);
  }
  if (*simulator) {
    static std::atomic<bool> stop = false;
    std::signal(SIGINT, [](int) { stop = true; });
    std::signal(SIGTERM, [](int) { stop = true; });
    return tpgsim::RunSimulator(simulator_options, std::cerr, stop);
  }
  return 0;
}
