#include "interpret_command.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/console_text.h"
#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "host_options.h"
#include "interpret_checks.h"
#include "plan_file.h"
#include "tool_plan_export.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "tpgsim interpret";

// A message of the command on standard error, its bytes made visible.
void Say(std::ostream& err, const std::string& message) {
  err << kLabel << ": " << VisibleText(message) << '\n' << std::flush;
}

// A component path with the native path it lands on, as messages show it.
std::string Named(RealHost& host, const std::string& path) {
  const auto native = host.NativePath(path);
  return native ? fmt::format("{} ({})", path, native->string()) : path;
}

// Dialogs and new tools as lines for the person at the terminal.
class ConsoleEvents : public TPGSIMKEvents {
 public:
  ConsoleEvents(std::ostream& err, std::string program, RealHost& host, WatchedFiles& files,
                ModuleState& module)
      : err_(err), program_(std::move(program)), host_(host), files_(files), module_(module) {}

  void OnWriteDialog(Integer& no, std::string& text) override {
    if (no == 10 || no == 11 || no == 12) protocol_problem_ = true;
    Show(fmt::format("dialog {}: {}", no, Explain(no, text)));
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    Show(
        fmt::format("new tool: entry {}, tool {}, edge {}, cutting time {}, cut count {}, line {}, "
                    "monitoring mode {}",
                    no, id, edge, cut, count, line, mode));
  }

  // A dialog said the protocol was missing, unreadable or of the other kind.
  bool protocol_problem() const { return protocol_problem_; }

 private:
  void Show(const std::string& line) { err_ << VisibleText(line) << '\n' << std::flush; }
  std::string Folder() const { return module_.g_Paths.AddOnPath + "\\sim_contr"; }
  // Why the protocol the component looked for last was not found.
  std::string NotFound() const {
    const std::string cdf = files_.LastLookedFor();
    const std::string file_text = "its CDF file in " + Named(host_, Folder());
    // The files refuse such a name for every operation, so the component saw no file.
    if (host_.LeavesItsDrive(cdf)) {
      return file_text +
             " cannot be read: its name leads out of its drive or round a loop of links";
    }
    return WhyNotFound(host_.NativePath(cdf), host_.NativePath(Folder()), file_text,
                       Named(host_, Folder()));
  }
  std::string Explain(Integer no, const std::string& text) const {
    if (!text.empty()) return text;
    switch (no) {
      case 10:
        return fmt::format("the CDF file of {} in {} holds an SM protocol; try --mode SM", program_,
                           Named(host_, Folder()));
      case 11:
        if (files_.WasReadByLine(files_.LastLookedFor())) {
          return fmt::format("the CDF file of {} in {} holds an ST protocol; try --mode ST",
                             program_, Named(host_, Folder()));
        }
        return fmt::format("no SM protocol of {}: {}", program_, NotFound());
      case 12:
        return fmt::format("no ST protocol of {}: {}", program_, NotFound());
      default:
        return "(no text)";
    }
  }

  std::ostream& err_;
  std::string program_;
  RealHost& host_;
  WatchedFiles& files_;
  ModuleState& module_;
  bool protocol_problem_ = false;
};

// A file of the run, which the plan must not replace.
struct RunFile {
  std::filesystem::path native;
  std::string what;
};

std::vector<RunFile> RunFiles(const InterpretOptions& options, const HostLocations& where,
                              RealHost& real, const WatchedFiles& files) {
  std::vector<RunFile> run;
  for (const std::string& path : files.Touched()) {
    if (auto native = real.NativePath(path))
      run.push_back({*native, "the component's file " + path});
  }
  const HostSettings& settings = real.settings();
  if (auto native = real.NativePath(settings.config_document)) {
    run.push_back({*native, "the configuration document " + settings.config_document});
  }
  if (!options.settings.empty()) {
    run.push_back({options.settings, "the settings file"});
  } else if (auto found = where.SettingsFile()) {
    run.push_back({*found, "the settings file"});
  }
  run.push_back({settings.registry_file, "the registry file"});
  run.push_back({settings.trace_log, "the trace log"});
  return run;
}

fs::path Absolute(const std::string& folder) { return fs::absolute(fs::path(folder)); }

}  // namespace

void AddInterpretOptions(CLI::App& command, InterpretOptions& options) {
  command
      .add_option("PROGRAM", options.program,
                  "the NC program: PART1, ABC\\PART1 or \\MPF.DIR\\PART1.MPF")
      ->required();
  command.add_option("--mode", options.mode, "the protocol to read: SM or ST")
      ->required()
      ->transform(CLI::IsMember({"SM", "ST"}, CLI::ignore_case));
  command
      .add_option("--panel", options.panel,
                  "the operator-panel folder; the protocols are in DIR/Add_on/sim_contr")
      ->check(CLI::ExistingDirectory);
  command.add_option("--protocols", options.protocols, "the protocol folder itself")
      ->check(CLI::ExistingDirectory);
  AddHostOptions(command, options.settings, options.drives);
  command.add_option("--format", options.format, "how to print the tool plan: table, json, csv")
      ->check(CLI::IsMember({"table", "json", "csv"}));
  command.add_option("--output", options.output, "writes the tool plan to FILE")->type_name("FILE");
  command.add_flag("--trace", options.trace,
                   "also shows the trace lines of sources 6104 and 6101 on standard error");
}

HostSettings InterpretSettings(const InterpretOptions& options, const HostLocations& where) {
  HostSettings settings = CommandHostSettings(options.settings, options.drives, where);
  if (!options.panel.empty()) UsePanelFolder(settings, options.panel);
  if (!options.protocols.empty()) settings.protocol_folder = Absolute(options.protocols);
  if (options.trace) settings.trace_echoed.insert({kSourceComponent, kSourceNcAccess});
  return settings;
}

int RunInterpret(const InterpretOptions& options, const HostLocations& where, Console console,
                 std::ostream& out) {
  std::ostream& err = *console.err;
  console.label = kLabel;
  const std::optional<ToolPlanFormat> format = ParseToolPlanFormat(options.format);
  if (!format || (options.mode != "SM" && options.mode != "ST")) {
    Say(err, "--mode must be SM or ST and --format table, json or csv");
    return 2;
  }
  std::unique_ptr<RealHost> real;
  try {
    real = std::make_unique<RealHost>(InterpretSettings(options, where), console);
  } catch (const std::exception& e) {
    Say(err, e.what());
    return 2;
  }
  WatchedFiles files(real->host().files);
  const Host& services = real->host();
  Host host{files,
            services.registry,
            services.profiles,
            services.trace,
            services.loop,
            services.clock,
            services.beeper,
            services.locale,
            services.create_environment,
            services.create_remote,
            services.create_link,
            services.create_view,
            services.create_record};
  ModuleState module;
  auto plan = std::make_shared<MemoryToolPlan>("interpret " + options.program, options.program,
                                               MakeIdNode("N1"));
  ConsoleEvents events(err, options.program, *real, files, module);
  Long result = 0;
  {
    TPGSIMK component(host, module, events);
    result = component.TPGIni(plan, "", options.mode == "SM" ? 10 : 11);
  }

  bool failed = events.protocol_problem();
  if (result != 0) {
    Say(err, fmt::format("TPGIni returned {}", result));
    failed = true;
  } else if (const int errors = real->ErrorLines(); errors > 0) {
    Say(err, fmt::format("the component wrote {} error line{}; the plan may be incomplete", errors,
                         errors == 1 ? "" : "s"));
    failed = true;
  }
  for (const std::string& path : files.ReadByLine()) {
    if (auto native = real->NativePath(path)) {
      if (auto problem = NotTextProtocol(*native, Named(*real, path))) {
        Say(err, *problem);
        failed = true;
      } else if (auto problem = RecordsOnOneLine(*native, Named(*real, path))) {
        Say(err, *problem);
        failed = true;
      }
    }
  }

  const std::string text = ExportToolPlan(*plan, *format, {"interpret", {}, {}, {}, {}, {}});
  if (options.output.empty()) {
    out << text;
    if (!out.flush()) {
      Say(err, "cannot write the tool plan to standard output");
      return 2;
    }
    return failed ? 1 : 0;
  }
  for (const RunFile& input : RunFiles(options, where, *real, files)) {
    if (SameFile(options.output, input.native)) {
      Say(err, fmt::format("--output {} is {} ({}); choose another file", options.output,
                           input.what, input.native.string()));
      return 2;
    }
  }
  if (failed) {
    Say(err, "the tool plan was not written to " + options.output +
                 ", as the run failed; a file already there stays as it was");
    return 1;
  }
  try {
    WritePlanFile(options.output, text);
  } catch (const Failure& f) {
    Say(err, f.description());
    return 2;
  }
  return 0;
}

}  // namespace tpgsim
