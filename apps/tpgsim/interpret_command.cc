#include "interpret_command.h"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <optional>

#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "tool_plan_export.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// Dialogs and new tools as lines for the person at the terminal.
class ConsoleEvents : public TPGSIMKEvents {
 public:
  ConsoleEvents(std::ostream& err, std::string program, RealHost& host, ModuleState& module)
      : err_(err), program_(std::move(program)), host_(host), module_(module) {}

  void OnWriteDialog(Integer& no, std::string& text) override {
    err_ << "dialog " << no << ": " << Explain(no, text) << '\n' << std::flush;
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    err_ << fmt::format(
        "new tool: entry {}, tool {}, edge {}, cutting time {}, cut count {}, line {}, "
        "monitoring mode {}\n",
        no, id, edge, cut, count, line, mode);
    err_.flush();
  }

 private:
  std::string ProtocolFolder() const {
    const std::string folder = module_.g_Paths.AddOnPath + "\\sim_contr";
    const auto native = host_.NativePath(folder);
    return native ? fmt::format("{} ({})", folder, native->string()) : folder;
  }
  std::string Explain(Integer no, const std::string& text) const {
    if (!text.empty()) return text;
    switch (no) {
      case 10:
        return fmt::format("the CDF file of {} in {} holds an SM protocol; try --mode SM", program_,
                           ProtocolFolder());
      case 11:
        return fmt::format(
            "no SM protocol of {}: its CDF file in {} is missing or holds an ST "
            "protocol",
            program_, ProtocolFolder());
      case 12:
        return fmt::format("no ST protocol of {}: its CDF file in {} is missing", program_,
                           ProtocolFolder());
      default:
        return "(no text)";
    }
  }

  std::ostream& err_;
  std::string program_;
  RealHost& host_;
  ModuleState& module_;
};

CLI::Validator DriveCheck() {
  return CLI::Validator(
      [](std::string& text) {
        try {
          ParseDriveAssignment(text, {});
          return std::string();
        } catch (const Failure& f) {
          return f.description();
        }
      },
      "");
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
  command.add_option("--settings", options.settings, "the host settings file")
      ->check(CLI::ExistingFile);
  command.add_option("--drive", options.drives, "shows folder DIR as drive X: (repeatable)")
      ->type_name("X=DIR")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(DriveCheck());
  command.add_option("--format", options.format, "how to print the tool plan: table, json, csv")
      ->check(CLI::IsMember({"table", "json", "csv"}));
  command.add_option("--output", options.output, "writes the tool plan to FILE")->type_name("FILE");
  command.add_flag("--trace", options.trace,
                   "also shows the trace lines of sources 6104 and 6101 on standard error");
}

HostSettings InterpretSettings(const InterpretOptions& options, const HostLocations& where) {
  std::optional<fs::path> file;
  if (!options.settings.empty()) file = options.settings;
  HostSettings settings = LoadHostSettings(file, where);
  for (const std::string& drive : options.drives) {
    const auto [letter, folder] = ParseDriveAssignment(drive, fs::current_path());
    settings.drives[letter] = {folder, false};
  }
  if (!options.panel.empty()) {
    const char letter = SpareDriveLetter(settings);
    settings.drives[letter] = {Absolute(options.panel), false};
    settings.app_path = std::string(1, letter) + ":\\";
  }
  if (!options.protocols.empty()) settings.protocol_folder = Absolute(options.protocols);
  if (options.trace) settings.trace_echoed.insert({kSourceComponent, kSourceNcAccess});
  return settings;
}

int RunInterpret(const InterpretOptions& options, const HostLocations& where, Console console,
                 std::ostream& out) {
  std::ostream& err = *console.err;
  const std::optional<ToolPlanFormat> format = ParseToolPlanFormat(options.format);
  if (!format || (options.mode != "SM" && options.mode != "ST")) {
    err << "tpgsim interpret: --mode must be SM or ST and --format table, json or csv\n";
    return 2;
  }
  std::unique_ptr<RealHost> real;
  try {
    real = std::make_unique<RealHost>(InterpretSettings(options, where), console);
  } catch (const std::exception& e) {
    err << "tpgsim interpret: " << e.what() << '\n';
    return 2;
  }
  ModuleState module;
  auto plan = std::make_shared<MemoryToolPlan>("interpret " + options.program, options.program,
                                               MakeIdNode("N1"));
  ConsoleEvents events(err, options.program, *real, module);
  Long result = 0;
  {
    TPGSIMK component(real->host(), module, events);
    result = component.TPGIni(plan, "", options.mode == "SM" ? 10 : 11);
  }
  const std::string text = ExportToolPlan(*plan, *format);
  if (options.output.empty()) {
    out << text << std::flush;
  } else {
    std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      err << "tpgsim interpret: cannot write the tool plan to " << options.output << '\n';
      return 2;
    }
  }
  if (result != 0) err << "tpgsim interpret: TPGIni returned " << result << '\n';
  return result == 0 ? 0 : 1;
}

}  // namespace tpgsim
