// A program's run through the NC interpreter, as the timed events a recorded run holds.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "simulator/folder_program_source.h"
#include "simulator/nc_interpreter.h"
#include "simulator/program_execution.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// A status at most every this many simulated seconds; the interval doubles after every
// kStatusesPerInterval statuses, so a long program keeps few of them.
constexpr double kStatusInterval = 1.0;
constexpr int kStatusesPerInterval = 2000;
// Warnings sent at most; a program of nothing but warnings would otherwise hold one event
// per line.
constexpr int kMostWarnings = 100;

class Events : public ProgramExecution {
 public:
  explicit Events(std::vector<TimedEvent> events) : events_(std::move(events)) {}
  std::optional<TimedEvent> Next() override {
    if (next_ == events_.size()) return std::nullopt;
    return std::move(events_[next_++]);
  }

 private:
  std::vector<TimedEvent> events_;
  std::size_t next_ = 0;
};

Long Seconds(double s) { return static_cast<Long>(std::llround(std::min(s, 2e9))); }

// Turns the interpreter's report into the events of the remote protocol.
class EventSink : public sim::SimulationSink {
 public:
  explicit EventSink(std::string shown) : shown_(std::move(shown)) { Status(0, 0, 0); }

  std::vector<TimedEvent> Take() { return std::move(events_); }

  void OnToolBegins(const sim::ToolStretch& s) override {
    tool_ = s.tool;
    edge_ = s.edge;
  }
  void OnBlock(const sim::BlockRecord& b) override {
    main_ = b.main;
    idle_ = b.idle;
    last_line_ = b.line;
    if (main_ + idle_ < next_status_) return;
    Add(RemoteEvent::kOnCurrentLine, {fmt::format("line {}", b.line)});
    Status(b.line, main_, idle_);
    if (++statuses_ % kStatusesPerInterval == 0) interval_ *= 2;
    next_status_ = main_ + idle_ + interval_;
  }
  void OnToolEnds(const sim::ToolStretch& s) override {
    // The cutting time in hundredths of a second, as the recorded runs carry it.
    Add(RemoteEvent::kOnNewTool,
        {Long{++tools_}, s.tool, Long{s.edge}, std::to_string(std::llround(s.cutting * 100)),
         static_cast<Long>(std::min<std::int64_t>(s.cuts, 2'000'000'000)), std::to_string(s.line),
         Long{0}});
  }
  void OnDiagnostic(const sim::Diagnostic& d) override {
    if (d.severity == sim::Severity::kAlarm) {
      Add(RemoteEvent::konSimDialog, {Integer{99}, d.Describe()});
    } else if (++warnings_ <= kMostWarnings) {
      Add(RemoteEvent::konInfo, {d.Describe()});
    } else if (warnings_ == kMostWarnings + 1) {
      Add(RemoteEvent::konInfo, {fmt::format("{}: further warnings are left out", d.program)});
    }
  }
  void OnEnd(const sim::Totals& t) override {
    tool_ = "PROGEND";
    edge_ = 0;
    Status(last_line_, t.main, t.idle);
    Add(RemoteEvent::kOnEndProgram, {Seconds(t.main), Seconds(t.idle)});
  }

 private:
  void Status(std::int32_t line, double main, double idle) {
    last_line_ = line;
    Add(RemoteEvent::kOnStartStatus,
        {shown_, Seconds(main), Seconds(idle), Long{line}, tool_, static_cast<Integer>(edge_)});
  }
  void Add(RemoteEvent event, RemoteArgs args) {
    const double at = (main_ + idle_) * 1000 / kInterpretedCompression;
    events_.push_back({static_cast<std::int64_t>(std::llround(at)), event, std::move(args)});
  }

  std::string shown_;
  std::vector<TimedEvent> events_;
  std::string tool_;
  std::int32_t edge_ = 0;
  std::int32_t last_line_ = 0;
  Long tools_ = 0;
  double main_ = 0;
  double idle_ = 0;
  double next_status_ = 0;
  double interval_ = kStatusInterval;
  int statuses_ = 0;
  int warnings_ = 0;
};

}  // namespace

std::unique_ptr<ProgramExecution> InterpretProgram(const fs::path& program,
                                                   const std::string& shown,
                                                   const RunConditions& conditions) {
  std::ifstream in(program, std::ios::binary);
  if (!in) throw Failure(kFileNotFound, fmt::format("cannot read {}", program.filename().string()));
  sim::FolderProgramSource subprograms = sim::FolderProgramSource::ForProgram(program);
  EventSink sink(shown);
  sim::SimulationOptions options;
  options.skip = conditions.skip;
  options.max_blocks = kInterpretedMaxBlocks;
  sim::Simulate(in, program.stem().string(), subprograms, sim::DefaultMachine(), &sink, options);
  return std::make_unique<Events>(sink.Take());
}

std::unique_ptr<ProgramExecution> ProgramStoreRunner::Open(const fs::path& program,
                                                           const RunConditions& conditions) {
  std::error_code error;
  if (fs::exists(RecordingOf(program), error)) return RecordedRunner().Open(program, conditions);
  return InterpretProgram(program, program.filename().string(), conditions);
}

std::vector<fs::path> ProgramStoreRunner::Companions(const fs::path& program) {
  return {RecordingOf(program)};
}

}  // namespace tpgsim
