#include "simulate_command.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "host/console_text.h"
#include "html_report.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"
#include "ncsim/protocol_writers.h"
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

double Round(double value, double unit) { return std::round(value / unit) * unit; }

// One JSON line per block, written as the blocks are planned.
class MovesWriter : public sim::SimulationSink {
 public:
  explicit MovesWriter(std::ostream& out) : out_(out) {}
  void OnBlock(const sim::BlockRecord& r) override {
    const nlohmann::json line = {{"line", r.line},
                                 {"kind", KindName(r.kind)},
                                 {"length", Round(r.length, 1e-6)},
                                 {"entry_speed", Round(r.v_in, 1e-6)},
                                 {"peak_speed", Round(r.v_peak, 1e-6)},
                                 {"exit_speed", Round(r.v_out, 1e-6)},
                                 {"time", Round(r.time, 1e-6)}};
    out_ << line.dump() << '\n';
  }

 private:
  std::ostream& out_;
};

void PrintTable(const sim::Simulation& run, const SimulateOptions& options,
                const sim::Machine& machine, std::ostream& out) {
  out << "Simulation: " << options.program << "\nMachine:    " << machine.name << "\n\n";
  out << "No  ToolId          EdgeNo   CutTime  CutCount  LineNo\n";
  int n = 0;
  for (const sim::ToolStretch& s : run.plan) {
    out << fmt::format("{:>2}  {:<14}  {:>6}  {:>8.2f}  {:>8}  {:>6}\n", ++n, s.tool, s.edge,
                       s.cutting, s.cuts, s.line);
  }
  const auto& t = run.totals;
  out << fmt::format(
      "\nMain time   {:>10.2f} s\nIdle time   {:>10.2f} s\nTotal time  {:>10.2f} s\n", t.main,
      t.idle, t.main + t.idle);
}

void PrintJson(const sim::Simulation& run, const SimulateOptions& options,
               const sim::Machine& machine, std::ostream& out) {
  nlohmann::json entries = nlohmann::json::array();
  for (const sim::ToolStretch& s : run.plan) {
    entries.push_back({{"tool", s.tool},
                       {"edge", s.edge},
                       {"cutting_time", Round(s.cutting, 1e-3)},
                       {"cut_count", s.cuts},
                       {"line", s.line},
                       {"program", s.program}});
  }
  nlohmann::json warnings = nlohmann::json::array();
  for (const auto& w : run.warnings) warnings.push_back(w.Describe());
  const auto& t = run.totals;
  const nlohmann::json doc = {
      {"program", options.program},
      {"machine", machine.name},
      {"entries", entries},
      {"main_time", Round(t.main, 1e-3)},
      {"idle_time", Round(t.idle, 1e-3)},
      {"total_time", Round(t.main + t.idle, 1e-3)},
      {"blocks", t.blocks},
      {"warnings", warnings},
      {"alarm", run.alarm ? nlohmann::json(run.alarm->Describe()) : nlohmann::json()}};
  out << doc.dump(2) << '\n';
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void PrintCsv(const sim::Simulation& run, std::ostream& out) {
  out << "row,tool,edge,cutting_time,cut_count,line\n";
  for (const sim::ToolStretch& s : run.plan) {
    out << fmt::format("tool,{},{},{:.3f},{},{}\n", CsvField(s.tool), s.edge, s.cutting, s.cuts,
                       s.line);
  }
  const auto& t = run.totals;
  out << fmt::format("main,,,{:.3f},,\nidle,,,{:.3f},,\ntotal,,,{:.3f},,\n", t.main, t.idle,
                     t.main + t.idle);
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
  command.add_option("--output", options.output, "write the plan to this file, not stdout");
  command.add_option("--moves", options.moves, "write one JSON line per block to this file");
  command.add_flag("--skip", options.skip, "leave out blocks that begin with /");
  command.add_option("--protocol", options.protocol, "also write the sm or st protocol files")
      ->check(CLI::IsMember({"sm", "st"}, CLI::ignore_case));
  command.add_option("--protocol-folder", options.protocol_folder,
                     "folder of the protocol files (the add-on folder's sim_contr)");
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
    moves = std::make_unique<MovesWriter>(moves_file);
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
  sim::SinkFanout sinks;
  sinks.Add(moves.get());
  sinks.Add(report.get());
  sinks.Add(protocol_files.get());
  auto subprograms = sim::FolderProgramSource::ForProgram(options.program);
  sim::SimulationOptions run_options;
  run_options.skip = options.skip;
  const sim::Simulation run =
      sim::Simulate(program, name, subprograms, machine, &sinks, run_options);
  if (protocol_files && !protocol_files->problem().empty()) {
    err << "tpgsim simulate: " << protocol_files->problem() << '\n';
    return 2;
  }
  for (const auto& w : run.warnings) err << "tpgsim simulate: warning: " << w.Describe() << '\n';
  if (run.alarm) err << "tpgsim simulate: alarm: " << run.alarm->Describe() << '\n';
  std::ofstream output_file;
  std::ostream* target = &out;
  if (!options.output.empty()) {
    output_file.open(options.output, std::ios::binary | std::ios::trunc);
    if (!output_file) {
      err << "tpgsim simulate: cannot write " << options.output << '\n';
      return 2;
    }
    target = &output_file;
  }
  if (report) {
    ReportData data = report->Finish(run);
    data.program = name;
    data.machine_name = machine.name;
    data.machine_text = MachineText(options);
    ReadBlockTexts(data, options.program, subprograms);
    if (format == "html") {
      WriteHtmlReport(data, *target);
    } else {
      WriteSvgToolpath(data, *target);
    }
  } else if (format == "json") {
    PrintJson(run, options, machine, *target);
  } else if (format == "csv") {
    PrintCsv(run, *target);
  } else {
    PrintTable(run, options, machine, *target);
  }
  if (output_file.is_open() && !output_file.flush()) {
    err << "tpgsim simulate: cannot write " << options.output << '\n';
    return 2;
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
  command.add_option("--output", options.output,
                     "the report file; default: <program>.html in the current folder");
  command.add_flag("--skip", options.skip, "leave out blocks that begin with /");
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
