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
namespace {

// What each command's exit status means, below its help.
constexpr std::pair<std::string_view, std::string_view> kExitStatuses[] = {
    {"script", "0 the script ran to its end, 2 an invalid script or a transcript not written"},
    {"interpret",
     "0 the protocol was interpreted, 1 a dialog or error line spoke against it, 2 usage or "
     "settings errors or a plan not written"},
    {"run",
     "0 the program ran to its end, 1 a run error or a refused step (the tools reported "
     "before it are still printed), 2 usage or settings errors or a plan not written"},
    {"simulator", "0 stopped by SIGINT or SIGTERM, 2 it cannot start"},
    {"update",
     "0 the alignment succeeded, 1 it failed, 2 usage or settings errors, 128 + the signal "
     "that stopped it"},
    {"simulate",
     "0 every program ran to its end, 1 an alarm stopped one (what ran is still printed), 2 a "
     "file that cannot be used or a plan not written"},
    {"calibrate",
     "0 the fitted file was written, 2 the input cannot be used or determines "
     "nothing"},
    {"report",
     "0 the report was written, 1 an alarm stopped the program, 2 a file that cannot "
     "be used"},
};

// The value name of an option: one per kind, whatever the command.
std::string ValueName(const CLI::Option& option, const std::string& shown) {
  static constexpr std::string_view kFiles[] = {
      "--settings", "--output", "--moves", "--machine", "--tool-table", "FILE", "MEASUREMENTS"};
  static constexpr std::string_view kFolders[] = {"--store", "--panel", "--nc", "--protocols",
                                                  "--protocol-folder"};
  const std::string name = option.get_name();
  for (std::string_view file : kFiles) {
    if (name == file) return "FILE";
  }
  for (std::string_view folder : kFolders) {
    if (name == folder) return "DIR";
  }
  if (const auto open = shown.find('{'); open != std::string::npos) {
    return shown.substr(open, shown.find('}', open) + 1 - open);  // the choices
  }
  if (shown.find("PORT") != std::string::npos) return "HOST:PORT";
  if (shown.find('=') != std::string::npos) return shown.substr(0, shown.find(':'));  // X=DIR
  for (std::string_view number : {"INT", "UINT", "FLOAT", "N", "PCT"}) {
    if (shown.starts_with(number) && (shown.size() == number.size() || shown[number.size()] == ':'))
      return "N";
  }
  return shown.empty() ? "TEXT" : shown.substr(0, shown.find(':'));
}

// Every command's help alike: one value name per kind, each default beside its option, the
// exit statuses below.
void TidyHelp(CLI::App& command) {
  for (CLI::Option* option : command.get_options()) {
    const std::string shown = option->get_type_name();
    if (shown.empty()) continue;  // a flag
    // The checks' own names ("TEXT:FILE", "INT in [1 - 86400]") give way to the value name.
    for (int i = 0;; ++i) {
      try {
        option->get_validator(i)->description("");
      } catch (const CLI::OptionNotFound&) {
        break;
      }
    }
    option->type_name(ValueName(*option, shown));
    if (option->get_default_str().empty() && !option->get_required()) {
      option->capture_default_str();
      const std::string value = option->get_default_str();
      if (value == "[]") option->default_str("");
    }
  }
  for (const auto& [name, statuses] : kExitStatuses) {
    if (command.get_name() == name) command.footer("Exit status: " + std::string(statuses) + ".");
  }
}

}  // namespace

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

  for (CLI::App* command : app.get_subcommands({})) TidyHelp(*command);
  app.footer("Exit status: as each command's --help says; 2 for usage errors.");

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
