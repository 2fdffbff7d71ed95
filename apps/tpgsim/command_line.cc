#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>

#include "calibrate_command.h"
#include "host/real/host_settings.h"
#include "interpret_command.h"
#include "run_command.h"
#include "script/script_runner.h"
#include "simulate_command.h"
#include "tpgsim/version.h"
#include "update_command.h"

namespace tpgsim {

int RunCommandLine(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                   bool err_is_terminal) {
  CLI::App app{"tpgsim: tool plan generation from NC simulation", "tpgsim"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tpgsim " TPGSIM_VERSION);

  std::string script_file;
  CLI::App* script = app.add_subcommand(
      "script", "run a scripted host session and print its transcript (JSON lines)");
  script->add_option("FILE", script_file, "the session script (JSON)")->required();

  InterpretOptions interpret_options;
  CLI::App* interpret = app.add_subcommand(
      "interpret", "interpret the simulation protocol of an NC program and print its tool plan");
  AddInterpretOptions(*interpret, interpret_options);

  RunOptions run_options;
  CLI::App* run = app.add_subcommand(
      "run", "run an NC program on the simulator and print its tool plan (the main job)");
  AddRunOptions(*run, run_options);

  SimulatorOptions simulator_options;
  CLI::App* simulator = app.add_subcommand(
      "simulator", "serve the NC programs of a program store to hosts over the remote protocol");
  AddSimulatorOptions(*simulator, simulator_options);

  UpdateOptions update_options;
  CLI::App* update = app.add_subcommand(
      "update", "align the simulator's machine data (md) or tool offsets (to) from the NC folder");
  AddUpdateOptions(*update, update_options);

  SimulateOptions simulate_options;
  CLI::App* simulate = app.add_subcommand(
      "simulate", "estimate an NC program's tool plan and machining times (no component)");
  AddSimulateOptions(*simulate, simulate_options);

  CalibrateOptions calibrate_options;
  CLI::App* calibrate = app.add_subcommand(
      "calibrate", "fit a machine file's free parameters to measured cycle times");
  AddCalibrateOptions(*calibrate, calibrate_options);
  SimulateOptions report_options;
  CLI::App* report = app.add_subcommand(
      "report", "write an HTML report of an NC program: plan, timeline and toolpath");
  AddReportOptions(*report, report_options);

  try {
    std::reverse(args.begin(), args.end());
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // CLI11 has a status of its own for each kind of mistake; all of them are usage errors.
    return app.exit(e, out, err) == 0 ? 0 : 2;
  }
  if (*script) {
    const int status = RunScriptFile(script_file, out, err);
    if (!out.flush()) {
      err << "tpgsim script: cannot write the transcript to standard output\n";
      return 2;
    }
    return status;
  }
  if (*run) {
    return RunProgram(run_options, HostLocations::FromProcess(), {&err, err_is_terminal}, out);
  }
  if (*simulator) {
    static std::atomic<bool> stop = false;
    std::signal(SIGINT, [](int) { stop = true; });
    std::signal(SIGTERM, [](int) { stop = true; });
    return RunSimulator(simulator_options, err, stop);
  }
  if (*simulate) return RunSimulateCommand(simulate_options, out, err, err_is_terminal);
  if (*report) return RunReport(report_options, out, err);
  if (*calibrate) return RunCalibrate(calibrate_options, out, err);
  if (*update) {
    return RunUpdate(update_options, HostLocations::FromProcess(), {&err, err_is_terminal}, out);
  }
  return RunInterpret(interpret_options, HostLocations::FromProcess(), {&err, err_is_terminal},
                      out);
}

}  // namespace tpgsim
