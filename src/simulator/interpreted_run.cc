// A program's run through the NC interpreter, as the timed events a recorded run holds.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "ncsim/finite_times.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/nc_interpreter.h"
#include "ncsim/protocol_writers.h"
#include "simulator/program_execution.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// A status at most every this many simulated seconds; the interval doubles after every
// kStatusesPerInterval statuses, so a long program keeps few of them (each costs the host
// a turn of its loop, in virtual time too: some 1 500 for a five-hour program).
constexpr double kStatusInterval = 1.0;
constexpr int kStatusesPerInterval = 250;
// Warnings sent at most; a program of nothing but warnings would otherwise hold one event
// per line.
constexpr int kMostWarnings = 100;

Long Seconds(double s) { return static_cast<Long>(std::llround(std::min(s, 2e9))); }

// Turns the interpreter's report into the events of the remote protocol.
class EventSink : public sim::SimulationSink {
 public:
  using Emit = std::function<void(TimedEvent)>;
  EventSink(std::string shown, std::string main_name, Emit emit)
      : shown_(std::move(shown)), main_name_(std::move(main_name)), emit_(std::move(emit)) {
    Status(0, 0, 0);
  }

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
    // A status names the subprogram its line is in, so the host counts it apart.
    in_ = b.program.empty() || b.program == main_name_ ? std::string() : std::string(b.program);
    Status(b.line, main_, idle_);
    if (++statuses_ % kStatusesPerInterval == 0) interval_ *= 2;
    next_status_ = main_ + idle_ + interval_;
  }
  void OnToolEnds(const sim::ToolStretch& s) override {
    // The remote protocol carries stretches that cut, to their end, as recorded runs do.
    if (s.cuts == 0 || s.cut_short) return;
    // The cutting time in hundredths of a second, as the recorded runs carry it.
    Add(RemoteEvent::kOnNewTool, {Long{++tools_}, s.tool, Long{s.edge},
                                  std::to_string(std::llround(std::min(s.cutting, 2e9) * 100)),
                                  static_cast<Long>(std::min<std::int64_t>(s.cuts, 2'000'000'000)),
                                  std::to_string(s.line), Long{0}});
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
    in_.clear();
    Status(last_line_, t.main, t.idle);
    Add(RemoteEvent::kOnEndProgram, {Seconds(t.main), Seconds(t.idle)});
  }

 private:
  void Status(std::int32_t line, double main, double idle) {
    last_line_ = line;
    Add(RemoteEvent::kOnStartStatus, {in_.empty() ? shown_ : in_, Seconds(main), Seconds(idle),
                                      Long{line}, tool_, static_cast<Integer>(edge_)});
  }
  void Add(RemoteEvent event, RemoteArgs args) {
    const double at = (main_ + idle_) * 1000 / kInterpretedCompression;
    emit_({static_cast<std::int64_t>(std::llround(at)), event, std::move(args)});
  }

  std::string shown_;
  const std::string main_name_;
  std::string in_;  // the subprogram of the last status; empty: the main program
  Emit emit_;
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

// The interpreter on a thread of its own, some events ahead of the simulator.
class InterpretedExecution : public ProgramExecution {
 public:
  InterpretedExecution(fs::path program, std::ifstream in, std::string shown,
                       RunConditions conditions, sim::Machine machine,
                       std::unique_ptr<sim::ProtocolFiles> protocol, double feed_override,
                       double rapid_override, std::vector<fs::path> subprogram_folders)
      : program_(std::move(program)),
        subprogram_folders_(std::move(subprogram_folders)),
        in_(std::move(in)),
        shown_(std::move(shown)),
        conditions_(conditions),
        machine_(std::move(machine)),
        protocol_(std::move(protocol)),
        feed_override_(feed_override),
        rapid_override_(rapid_override) {
    worker_ = std::thread([this] { Work(); });
  }
  ~InterpretedExecution() override {
    cancel_.store(true);
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  InterpretedExecution(const InterpretedExecution&) = delete;
  InterpretedExecution& operator=(const InterpretedExecution&) = delete;

  bool Ready() override {
    std::lock_guard lock(mutex_);
    return !events_.empty() || done_;
  }
  std::optional<TimedEvent> Next() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !events_.empty() || done_; });
    if (events_.empty()) return std::nullopt;
    TimedEvent event = std::move(events_.front());
    events_.pop_front();
    changed_.notify_all();
    return event;
  }

 private:
  // On the worker thread.
  void Work() {
    try {
      Interpret();
    } catch (const sim::Cancelled&) {
    } catch (const sim::EndlessTime& e) {
      // An alarm like any other: the protocol ends with the blocks before it.
      try {
        if (protocol_) protocol_->OnDiagnostic(e.alarm());
        Emit({last_at_, RemoteEvent::konSimDialog, {Integer{99}, e.alarm().Describe()}});
      } catch (const sim::Cancelled&) {
      }
    } catch (const std::exception& e) {
      try {
        Emit({last_at_,
              RemoteEvent::konSimDialog,
              {Integer{99},
               fmt::format("{}: the run stopped: {}", program_.stem().string(), e.what())}});
      } catch (const sim::Cancelled&) {
      }
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  void Interpret() {
    sim::FolderProgramSource subprograms =
        sim::FolderProgramSource::ForProgram(program_, subprogram_folders_);
    const std::string name = program_.stem().string();
    EventSink events(shown_, name, [this](TimedEvent e) { Emit(std::move(e)); });
    sim::FiniteTimes finite(name);
    sim::SinkFanout sinks;
    sinks.Add(&finite);  // an endless time reaches neither the protocol nor the host
    // The protocol files are complete before the program's end reaches the host.
    sinks.Add(protocol_.get());
    sinks.Add(&events);
    sim::SimulationOptions options;
    options.skip = conditions_.skip;
    options.max_blocks = kInterpretedMaxBlocks;
    options.cancel = &cancel_;
    options.feed_override = feed_override_;
    options.rapid_override = rapid_override_;
    // Everything goes out as events: the result keeps nothing of a long run.
    options.kept_warnings = 0;
    options.keep_plan = false;
    sim::Simulate(in_, name, subprograms, machine_, &sinks, options);
  }

  // Waits while kInterpretedEventsAhead events wait for the simulator.
  void Emit(TimedEvent event) {
    if (protocol_ && !protocol_->problem().empty() && !told_) {
      told_ = true;
      Emit({event.at_ms, RemoteEvent::konInfo, {kProtocolNotWritten + protocol_->problem()}});
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return cancelled_ || events_.size() < kInterpretedEventsAhead; });
    if (cancelled_) throw sim::Cancelled{};
    last_at_ = event.at_ms;
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  const fs::path program_;
  const std::vector<fs::path> subprogram_folders_;
  std::ifstream in_;  // the worker's once it runs
  const std::string shown_;
  const RunConditions conditions_;
  const sim::Machine machine_;
  std::unique_ptr<sim::ProtocolFiles> protocol_;
  const double feed_override_;
  const double rapid_override_;
  std::atomic<bool> cancel_{false};
  bool told_ = false;         // worker thread only
  std::int64_t last_at_ = 0;  // worker thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TimedEvent> events_;  // under mutex_
  bool cancelled_ = false;         // under mutex_
  bool done_ = false;              // under mutex_
  std::thread worker_;
};

}  // namespace

sim::Machine MachineFor(const fs::path& program, const InterpreterSettings& settings) {
  // Named by their file names alone: the reasons reach the host, which has no business with
  // the simulator's folders.
  return sim::MachineForProgram(program, settings.machine ? &*settings.machine : nullptr);
}

std::unique_ptr<ProgramExecution> InterpretProgram(const fs::path& program,
                                                   const std::string& shown,
                                                   const RunConditions& conditions,
                                                   const sim::Machine& machine,
                                                   const InterpreterSettings& settings) {
  std::ifstream in(program, std::ios::binary);
  if (!in) {
    throw Failure(kFileNotFound, fmt::format("cannot read {}", program.filename().string()));
  }
  std::unique_ptr<sim::ProtocolFiles> protocol;
  if (settings.protocol != ProtocolKind::kNone) {
    protocol = std::make_unique<sim::ProtocolFiles>(settings.protocol, settings.protocol_folder,
                                                    program.stem().string());
  }
  return std::make_unique<InterpretedExecution>(
      program, std::move(in), shown, conditions, machine, std::move(protocol),
      settings.feed_override, settings.rapid_override, settings.subprogram_folders);
}

std::unique_ptr<ProgramExecution> ProgramStoreRunner::Open(const fs::path& program,
                                                           const RunConditions& conditions) {
  std::error_code error;
  if (fs::exists(RecordingOf(program), error)) return RecordedRunner().Open(program, conditions);
  InterpreterSettings settings;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
  }
  return InterpretProgram(program, program.filename().string(), conditions,
                          MachineFor(program, settings), settings);
}

std::vector<fs::path> ProgramStoreRunner::Companions(const fs::path& program) {
  return {RecordingOf(program), MachineFileOf(program)};
}

void ProgramStoreRunner::WriteProtocols(ProtocolKind kind, fs::path folder) {
  std::lock_guard lock(mutex_);
  settings_.protocol = kind;
  settings_.protocol_folder = std::move(folder);
}

}  // namespace tpgsim
