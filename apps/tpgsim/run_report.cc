#include "run_report.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "html_report.h"
#include "ncsim/finite_times.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"
#include "ncsim/protocol_writers.h"
#include "report_data.h"
#include "tpgsim/automation.h"

namespace tpgsim {

std::string RunReportHtml(const PlanReport& host, const RunReportSource& source) {
  const std::filesystem::path fallback(source.machine);
  const sim::Machine machine =
      sim::MachineForProgram(source.program_file, source.machine.empty() ? nullptr : &fallback);
  std::ifstream in(source.program_file, std::ios::binary);
  if (!in) {
    throw Failure(kFileNotFound,
                  fmt::format("cannot read {}", source.program_file.filename().string()));
  }
  const std::string name = source.program_file.stem().string();
  ReportCollector collector;
  sim::FiniteTimes finite(name);
  sim::SinkFanout sinks;
  sinks.Add(&finite);
  sinks.Add(&collector);
  auto subprograms = sim::FolderProgramSource::ForProgram(source.program_file);
  sim::SimulationOptions options;
  options.feed_override = source.feed_override;
  options.rapid_override = source.rapid_override;
  sim::Simulation run;
  try {
    run = sim::Simulate(in, name, subprograms, machine, &sinks, options);
  } catch (const sim::EndlessTime& e) {
    run.alarm = e.alarm();
  }
  ReportData data = collector.Finish(std::move(run));
  // The plan and its times as the host holds them.
  data.run.plan.clear();
  for (const PlanEntry& e : host.entries) {
    sim::ToolStretch s;
    s.tool = e.tool;
    s.edge = static_cast<std::int32_t>(e.edge);
    s.cutting = e.cutting_time;
    s.cuts = e.cut_count;
    s.line = static_cast<std::int32_t>(e.line.value_or(0));
    s.program = e.program.empty() ? host.program : e.program;
    data.run.plan.push_back(std::move(s));
  }
  if (host.main_time) data.run.totals.main = *host.main_time;
  if (host.idle_time) data.run.totals.idle = *host.idle_time;
  data.program = host.program;
  data.machine_name = machine.name;
  std::ifstream machine_file(
      source.machine.empty() ? sim::MachineFileOf(source.program_file) : fallback,
      std::ios::binary);
  if (machine_file) {
    std::ostringstream text;
    text << machine_file.rdbuf();
    data.machine_text = text.str().substr(0, 64 * 1024);
  }
  ReadBlockTexts(data, source.program_file.string(), subprograms);
  std::ostringstream page;
  WriteHtmlReport(data, page);
  return std::move(page).str();
}

}  // namespace tpgsim
