// tpgsim: the command-line host of the tool plan generation component.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "interpret_command.h"
#include "script/script_runner.h"
#include "update_command.h"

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

  tpgsim::UpdateOptions update_options;
  CLI::App* update = app.add_subcommand(
      "update", "align the simulator's machine data (md) or tool offsets (to) from the NC folder");
  tpgsim::AddUpdateOptions(*update, update_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status != 0 && (*interpret || *update) ? 2 : status;
  }
  if (*script) return tpgsim::RunScriptFile(script_file, std::cout, std::cerr);
  if (*interpret) {
    return tpgsim::RunInterpret(interpret_options, tpgsim::HostLocations::FromProcess(),
                                {&std::cerr, ::isatty(STDERR_FILENO) == 1}, std::cout);
  }
  if (*update) {
    return tpgsim::RunUpdate(update_options, tpgsim::HostLocations::FromProcess(),
                             {&std::cerr, ::isatty(STDERR_FILENO) == 1}, std::cout);
  }
  return 0;
}
