#include "simulate_command.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "ncsim/folder_program_source.h"
#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"
#include "ncsim/protocol_writers.h"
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

// Seconds to the millisecond, the one rounding a time gets: dividing the whole number of
// milliseconds gives the double nearest the decimal, so no float noise reaches the output.
double Milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// The totals by kind, each rounded once from its unrounded sum.
std::vector<std::pair<const char*, double>> TotalsByKind(const sim::Totals& t) {
  return {{"rapid_time", t.rapid},     {"feed_time", t.feed},
          {"dwell_time", t.dwell},     {"tool_change_time", t.tool_change},
          {"spindle_time", t.spindle}, {"main_time", t.main},
          {"idle_time", t.idle},       {"total_time", t.main + t.idle}};
}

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
                       {"cutting_time", Milliseconds(s.cutting)},
                       {"cut_count", s.cuts},
                       {"line", s.line},
                       {"program", s.program}});
  }
  nlohmann::json warnings = nlohmann::json::array();
  for (const auto& w : run.warnings) warnings.push_back(w.Describe());
  const auto& t = run.totals;
  nlohmann::json doc = {
      {"program", options.program},
      {"machine", machine.name},
      {"time_unit", "s"},
      {"feed_override", options.feed_override},
      {"rapid_override", options.rapid_override},
      {"entries", entries},
      {"blocks", t.blocks},
      {"warnings", warnings},
      {"alarm", run.alarm ? nlohmann::json(run.alarm->Describe()) : nlohmann::json()}};
  for (const auto& [key, seconds] : TotalsByKind(t)) doc[key] = Milliseconds(seconds);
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
  out << "row,tool,edge,cutting_time,cut_count,line,unit\n";
  for (const sim::ToolStretch& s : run.plan) {
    out << fmt::format("tool,{},{},{:.3f},{},{},s\n", CsvField(s.tool), s.edge,
                       Milliseconds(s.cutting), s.cuts, s.line);
  }
  for (const auto& [key, seconds] : TotalsByKind(run.totals)) {
    const std::string_view row(key);
    out << fmt::format("{},,,{:.3f},,,s\n", row.substr(0, row.size() - 5), Milliseconds(seconds));
  }
}

}  // namespace

void AddSimulateOptions(CLI::App& command, SimulateOptions& options) {
  command.add_option("FILE", options.program, "the NC part program")->required();
  command.add_option(
      "--machine", options.machine,
      "machine file (TOML); default: FILE's own (P.MPF: P.toml beside it), else built in");
  command.add_option("--format", options.format, "table, json or csv")
      ->check(CLI::IsMember({"table", "json", "csv"}, CLI::ignore_case));
  command.add_option("--moves", options.moves, "write one JSON line per block to this file");
  command.add_flag("--skip", options.skip, "leave out blocks that begin with /");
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
      ->capture_default_str();
  command.add_option("--rapid-override", rapid, "rapid override in percent")
      ->check(percent(100))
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
  sim::SinkFanout sinks;
  sinks.Add(moves.get());
  sinks.Add(protocol_files.get());
  auto subprograms = sim::FolderProgramSource::ForProgram(options.program);
  sim::SimulationOptions run_options;
  run_options.skip = options.skip;
  run_options.feed_override = options.feed_override;
  run_options.rapid_override = options.rapid_override;
  const sim::Simulation run =
      sim::Simulate(program, name, subprograms, machine, &sinks, run_options);
  if (protocol_files && !protocol_files->problem().empty()) {
    err << "tpgsim simulate: " << protocol_files->problem() << '\n';
    return 2;
  }
  for (const auto& w : run.warnings) err << "tpgsim simulate: warning: " << w.Describe() << '\n';
  if (run.alarm) err << "tpgsim simulate: alarm: " << run.alarm->Describe() << '\n';
  const std::string format = FoldCase(options.format);
  if (format == "json") {
    PrintJson(run, options, machine, out);
  } else if (format == "csv") {
    PrintCsv(run, out);
  } else {
    PrintTable(run, options, machine, out);
  }
  if (moves && !moves_file.flush()) {
    err << "tpgsim simulate: cannot write " << options.moves << '\n';
    return 2;
  }
  if (!out.flush()) return 2;
  return run.alarm ? 1 : 0;
}

}  // namespace tpgsim
