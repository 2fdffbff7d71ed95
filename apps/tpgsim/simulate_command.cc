#include "simulate_command.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/console_text.h"
#include "html_report.h"
#include "ncsim/finite_times.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"
#include "ncsim/protocol_writers.h"
#include "ncsim/tool_table.h"
#include "plan_file.h"
#include "plan_output.h"
#include "report_data.h"
#include "simulate_batch.h"
#include "tpgsim/automation.h"
#include "util/text.h"

namespace tpgsim {
namespace {

const char* KindName(sim::SegmentKind kind) {
  switch (kind) {
    case sim::SegmentKind::kRapid:
      return "rapid";
    case sim::SegmentKind::kFeed:
      return "feed";
    case sim::SegmentKind::kArc:
      return "arc";
    case sim::SegmentKind::kDwell:
      return "dwell";
    case sim::SegmentKind::kToolChange:
      return "tool change";
    case sim::SegmentKind::kSpindle:
      return "spindle";
  }
  return "?";
}

// `value` to a multiple of `unit` (a power of ten), as the double nearest to its decimal
// text, so that JSON shows "30.413813" and not "30.413812999999998".
double Round(double value, double unit) {
  const int digits = std::max(0, static_cast<int>(std::lround(-std::log10(unit))));
  return std::strtod(fmt::format("{:.{}f}", value, digits).c_str(), nullptr);
}

// One JSON line per block, written as the blocks are planned.
class MovesWriter : public sim::SimulationSink {
 public:
  MovesWriter(std::ostream& out, std::string main) : out_(out), main_(std::move(main)) {}
  void OnToolBegins(const sim::ToolStretch& s) override {
    tool_ = s.tool;
    edge_ = s.edge;
  }
  void OnBlock(const sim::BlockRecord& r) override {
    auto point = [](const sim::Vec3& p) {
      return nlohmann::json::array({Round(p[0], 1e-6), Round(p[1], 1e-6), Round(p[2], 1e-6)});
    };
    const nlohmann::json line = {{"program", r.program.empty() ? main_ : std::string(r.program)},
                                 {"line", r.line},
                                 {"tool", tool_},
                                 {"edge", tool_.empty() ? nlohmann::json() : nlohmann::json(edge_)},
                                 {"start", point(r.has_start ? r.start : r.end)},
                                 {"end", point(r.end)},
                                 {"kind", KindName(r.kind)},
                                 {"length", Round(r.length, 1e-6)},
                                 {"entry_speed", Round(r.v_in, 1e-6)},
                                 {"peak_speed", Round(r.v_peak, 1e-6)},
                                 {"exit_speed", Round(r.v_out, 1e-6)},
                                 {"time", Round(r.time, 1e-6)}};
    out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  // A stretch whose time is incomplete is marked by a line of its own where it ends.
  void OnToolEnds(const sim::ToolStretch& s) override {
    if (!s.incomplete) return;
    const nlohmann::json line = {{"program", s.program.empty() ? main_ : s.program},
                                 {"line", s.line},
                                 {"tool", s.tool},
                                 {"edge", s.edge},
                                 {"kind", "incomplete"},
                                 {"why", s.why}};
    out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }

 private:
  std::ostream& out_;
  std::string main_;  // the main program's name
  std::string tool_;  // the tool in the spindle; empty before the first
  std::int32_t edge_ = 0;
};

PlanReport Report(const sim::Simulation& run, const SimulateOptions& options,
                  const sim::Machine& machine) {
  PlanReport report;
  report.command = "simulate";
  report.program = options.program;
  report.machine = machine.name;
  for (const sim::ToolStretch& s : run.plan) {
    PlanEntry entry;
    entry.tool = s.tool;
    entry.edge = s.edge;
    entry.cutting_time = s.cutting;
    entry.cut_count = s.cuts;
    entry.line = s.line;
    entry.program = s.program;
    if (s.incomplete) entry.incomplete = s.why;
    report.entries.push_back(std::move(entry));
  }
  report.incomplete_entries = run.totals.incomplete;
  report.main_time = run.totals.main;
  report.idle_time = run.totals.idle;
  const auto& t = run.totals;
  report.times = {{"rapid", t.rapid},
                  {"feed", t.feed},
                  {"dwell", t.dwell},
                  {"tool_change", t.tool_change},
                  {"spindle", t.spindle}};
  report.blocks = run.totals.blocks;
  for (const auto& w : run.warnings) report.warnings.push_back(w.Describe());
  report.warnings_left_out = static_cast<std::int64_t>(run.warnings_left_out);
  if (run.alarm) report.alarm = run.alarm->Describe();
  return report;
}

// The text of the machine file the run used; empty for the built-in machine.
std::string MachineText(const SimulateOptions& options) {
  const std::filesystem::path file = options.machine.empty()
                                         ? sim::MachineFileOf(options.program)
                                         : std::filesystem::path(options.machine);
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > 64 * 1024) {
      text.resize(64 * 1024);
      text += "\n...";
      break;
    }
  }
  return text;
}

}  // namespace

void AddSimulateOptions(CLI::App& command, SimulateOptions& options) {
  command
      .add_option("FILE", options.inputs,
                  "the NC part program; several files or folders: a summary line per program")
      ->required();
  command.add_option("--jobs", options.jobs, "several programs: threads (0: one per core)")
      ->check(CLI::Range(0, 1024));
  command.add_option(
      "--machine", options.machine,
      "machine file (TOML); default: FILE's own (P.MPF: P.toml beside it), else built in");
  command
      .add_option("--format", options.format,
                  "table, json, csv, html (a report to open in a browser) or svg (the "
                  "toolpath alone)")
      ->check(CLI::IsMember({"table", "json", "csv", "html", "svg"}, CLI::ignore_case));
  command
      .add_option("--output", options.output, "write the plan to FILE (default: standard output)")
      ->type_name("FILE");
  command.add_option("--moves", options.moves, "write one JSON line per block to this file");
  command.add_option("--tool-table", options.tool_table,
                     "tool table (T1 P1 D10 Z+0 ;comment lines): radii for G41/G42 D");
  command
      .add_option("--tool-table-unit", options.tool_table_unit,
                  "unit of the tool table's lengths: mm or inch")
      ->check(CLI::IsMember({"mm", "inch"}, CLI::ignore_case));
  command.add_flag("--skip", options.skip, "leave out blocks that begin with /");
  command.add_option("--subroutines", options.subroutines,
                     "a folder of subroutine files (o<name> call: name.ngc), searched after the "
                     "program's own; repeatable");
  command.add_option("--protocol", options.protocol, "also write the sm or st protocol files")
      ->check(CLI::IsMember({"sm", "st"}, CLI::ignore_case));
  command.add_option("--protocol-folder", options.protocol_folder,
                     "folder of the protocol files (the add-on folder's sim_contr)");
  AddOverrideOptions(command, options.feed_override, options.rapid_override);
}

void AddOverrideOptions(CLI::App& command, double& feed, double& rapid) {
  auto percent = [](double most) {
    return CLI::Validator(
        [most](std::string& text) -> std::string {
          double value = 0;
          if (!CLI::detail::lexical_cast(text, value) || !(value > 0) || value > most) {
            return fmt::format("must be a percentage above 0 and at most {:g}", most);
          }
          return {};
        },
        fmt::format("PCT in (0, {:g}]", most));
  };
  command
      .add_option("--feed-override", feed,
                  "feed override in percent (never above the machine's feed limits)")
      ->check(percent(kMostFeedOverride))
      ->type_name("PCT")
      ->capture_default_str();
  command.add_option("--rapid-override", rapid, "rapid override in percent")
      ->check(percent(100))
      ->type_name("PCT")
      ->capture_default_str();
}

int RunSimulate(const SimulateOptions& options, std::ostream& out, std::ostream& err) {
  sim::Machine machine;
  try {
    machine = options.machine.empty() ? sim::MachineForProgram(options.program)
                                      : sim::LoadMachine(options.machine);
  } catch (const Failure& failure) {
    err << "tpgsim simulate: " << failure.description() << '\n';
    return 2;
  }
  sim::ToolTable tools;
  if (!options.tool_table.empty()) {
    try {
      tools = sim::ToolTable::Load(options.tool_table,
                                   FoldCase(options.tool_table_unit) == "inch" ? 25.4 : 1);
    } catch (const Failure& failure) {
      err << "tpgsim simulate: " << failure.description() << '\n';
      return 2;
    }
  }
  std::ifstream program(options.program, std::ios::binary);
  if (!program) {
    err << "tpgsim simulate: cannot read " << options.program << '\n';
    return 2;
  }
  std::ofstream moves_file;
  std::unique_ptr<MovesWriter> moves;
  if (!options.moves.empty()) {
    moves_file.open(options.moves, std::ios::binary | std::ios::trunc);
    if (!moves_file) {
      err << "tpgsim simulate: cannot write " << options.moves << '\n';
      return 2;
    }
    moves = std::make_unique<MovesWriter>(moves_file,
                                          std::filesystem::path(options.program).stem().string());
  }
  const std::string name = std::filesystem::path(options.program).stem().string();
  const auto protocol = sim::ParseProtocolKind(options.protocol);
  if (!protocol) {
    err << "tpgsim simulate: --protocol must be sm or st\n";
    return 2;
  }
  if (*protocol != sim::ProtocolKind::kNone && options.protocol_folder.empty()) {
    err << "tpgsim simulate: --protocol needs --protocol-folder\n";
    return 2;
  }
  std::unique_ptr<sim::ProtocolFiles> protocol_files;
  if (*protocol != sim::ProtocolKind::kNone) {
    try {
      protocol_files =
          std::make_unique<sim::ProtocolFiles>(*protocol, options.protocol_folder, name);
    } catch (const Failure& failure) {
      err << "tpgsim simulate: " << failure.description() << '\n';
      return 2;
    }
  }
  const std::string format = FoldCase(options.format);
  std::unique_ptr<ReportCollector> report;
  if (format == "html" || format == "svg") report = std::make_unique<ReportCollector>();
  sim::FiniteTimes finite(name);
  sim::SinkFanout sinks;
  sinks.Add(&finite);  // an endless time is an alarm, never printed or written
  sinks.Add(moves.get());
  sinks.Add(report.get());
  sinks.Add(protocol_files.get());
  auto subprograms = sim::FolderProgramSource::ForProgram(options.program);
  for (const std::string& folder : options.subroutines) subprograms.AddSubroutineFolder(folder);
  sim::SimulationOptions run_options;
  run_options.skip = options.skip;
  run_options.feed_override = options.feed_override;
  run_options.rapid_override = options.rapid_override;
  run_options.tools = options.tool_table.empty() ? nullptr : &tools;
  sim::Simulation run;
  try {
    run = sim::Simulate(program, name, subprograms, machine, &sinks, run_options);
  } catch (const sim::EndlessTime& e) {
    if (protocol_files) protocol_files->OnDiagnostic(e.alarm());
    err << "tpgsim simulate: alarm: " << VisibleText(e.alarm().Describe()) << '\n';
    return 1;
  }
  if (protocol_files && !protocol_files->problem().empty()) {
    err << "tpgsim simulate: " << protocol_files->problem() << '\n';
    return 2;
  }
  for (const auto& w : run.warnings) {
    err << "tpgsim simulate: warning: " << VisibleText(w.Describe()) << '\n';
  }
  if (run.warnings_left_out > 0) {
    err << fmt::format("tpgsim simulate: {} further warnings are left out\n",
                       run.warnings_left_out);
  }
  if (run.alarm) err << "tpgsim simulate: alarm: " << VisibleText(run.alarm->Describe()) << '\n';
  std::string text;
  if (report) {
    ReportData data = report->Finish(run);
    data.program = name;
    data.machine_name = machine.name;
    data.machine_text = MachineText(options);
    ReadBlockTexts(data, options.program, subprograms);
    std::ostringstream page;
    if (format == "html") {
      WriteHtmlReport(data, page);
    } else {
      WriteSvgToolpath(data, page);
    }
    text = std::move(page).str();
  } else {
    text = FormatPlan(Report(run, options, machine),
                      ParsePlanFormat(format).value_or(PlanFormat::kTable));
  }
  if (options.output.empty()) {
    out << text;
  } else {
    try {
      WritePlanFile(options.output, text);
    } catch (const Failure& failure) {
      err << "tpgsim simulate: " << failure.description() << '\n';
      return 2;
    }
  }
  if (moves && !moves_file.flush()) {
    err << "tpgsim simulate: cannot write " << options.moves << '\n';
    return 2;
  }
  if (!out.flush()) return 2;
  return run.alarm ? 1 : 0;
}

}  // namespace tpgsim

namespace tpgsim {

int RunSimulateCommand(SimulateOptions options, std::ostream& out, std::ostream& err,
                       bool err_is_terminal) {
  std::error_code error;
  if (options.inputs.size() == 1 && !std::filesystem::is_directory(options.inputs[0], error)) {
    options.program = options.inputs[0];
    return RunSimulate(options, out, err);
  }
  if (!options.moves.empty() || !options.protocol.empty() || !options.output.empty()) {
    err << "tpgsim simulate: --moves, --protocol and --output take one program\n";
    return 2;
  }
  bool found_all = true;
  const auto programs = FindPrograms(options.inputs, err, found_all);
  const int status = RunSimulateBatch(options, programs, out, err, err_is_terminal);
  return status == 0 && !found_all ? 1 : status;
}

void AddReportOptions(CLI::App& command, SimulateOptions& options) {
  command.add_option("FILE", options.program, "the NC part program")->required();
  command.add_option(
      "--machine", options.machine,
      "machine file (TOML); default: FILE's own (P.MPF: P.toml beside it), else built in");
  command
      .add_option("--output", options.output,
                  "the report file; default: <program>.html in the current folder")
      ->type_name("FILE");
  command.add_flag("--skip", options.skip, "leave out blocks that begin with /");
  command
      .add_option("--tool-table", options.tool_table,
                  "tool table (T1 P1 D10 Z+0 ;comment lines): radii and lengths")
      ->type_name("FILE");
  command
      .add_option("--subroutines", options.subroutines,
                  "a folder of subroutine files, searched after the program's own; repeatable")
      ->type_name("DIR");
  AddOverrideOptions(command, options.feed_override, options.rapid_override);
}

int RunReport(SimulateOptions options, std::ostream& out, std::ostream& err) {
  options.format = "html";
  if (options.output.empty()) {
    options.output = std::filesystem::path(options.program).stem().string() + ".html";
  }
  const int status = RunSimulate(options, out, err);
  if (status != 2) err << "tpgsim report: written to " << VisibleText(options.output) << '\n';
  return status;
}

}  // namespace tpgsim
