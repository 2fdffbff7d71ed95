// How the simulator executes an NC program: a source of timed events, from a recorded run
// or from the NC interpreter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ncsim/machine.h"
#include "ncsim/protocol_writers.h"
#include "tpgsim/host/remote_messages.h"

namespace tpgsim {

// One event of a run, `at_ms` milliseconds of simulated time after its start.
struct TimedEvent {
  std::int64_t at_ms = 0;
  RemoteEvent event{};
  RemoteArgs args;
};

// One run of one program; called on the simulator's thread.
class ProgramExecution {
 public:
  virtual ~ProgramExecution() = default;
  // True when Next answers at once; an execution still working out its next event is not
  // ready, and the caller asks again a little later instead of waiting.
  virtual bool Ready() { return true; }
  // The next event in time order; nullopt after the last one (the program's end).
  virtual std::optional<TimedEvent> Next() = 0;
};

// What the host set for a run.
struct RunConditions {
  bool skip = false;  // leave out blocks that begin with "/"
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Prepares a run of the program file `program`; raises Failure with a reason for the
  // person when it cannot run.
  virtual std::unique_ptr<ProgramExecution> Open(const std::filesystem::path& program,
                                                 const RunConditions& conditions) = 0;
  // Files that belong to the program and move with it into a workpiece.
  virtual std::vector<std::filesystem::path> Companions(const std::filesystem::path& program) = 0;
};

// A recorded run: the file "<program>.run" beside the program (PART1.MPF -> PART1.run),
// one event per line: "<milliseconds> <event> <JSON array of its parameters>", e.g.
//   1500 OnNewTool [1, "T1", 1, "1234", 1, "N20", 0]
// with the parameters of the remote protocol's event; blank lines and "#" lines are
// skipped; times never go back; the last event is OnEndProgram.
class RecordedRunner : public ProgramRunner {
 public:
  std::unique_ptr<ProgramExecution> Open(const std::filesystem::path& program,
                                         const RunConditions& conditions) override;
  std::vector<std::filesystem::path> Companions(const std::filesystem::path& program) override;
};

// The protocol files an interpreted run writes besides its events.
using sim::ProtocolKind;

// How an interpreted run's info event begins when its protocol files could not be written.
inline constexpr const char* kProtocolNotWritten = "the protocol files were not written: ";

// How programs without a recorded run are interpreted.
struct InterpreterSettings {
  // The machine of programs without their own machine file; nullopt: the built-in one.
  std::optional<std::filesystem::path> machine;
  // The protocol files written into `protocol_folder`: "<program>.cdf" (and, for ST,
  // "<program>.tdf"), each complete once the run has ended.
  ProtocolKind protocol = ProtocolKind::kNone;
  std::filesystem::path protocol_folder;
  // Looked in for subprograms after the program's own folder, before the store's: the
  // folder of a program file run from outside the store.
  std::vector<std::filesystem::path> subprogram_folders;
  // The operator's overrides, percent (see SimulationOptions).
  double feed_override = 100;
  double rapid_override = 100;
};

// A program's own run: its recorded run when "<program>.run" lies beside it, else the NC
// interpreter's run of the program on its own machine file "<program>.toml" when that lies
// beside it, else on the settings' machine. An interpreted run's events come at its
// simulated time compressed kInterpretedCompression times (one simulated second is one
// millisecond at speed 1).
class ProgramStoreRunner : public ProgramRunner {
 public:
  explicit ProgramStoreRunner(InterpreterSettings settings = {}) : settings_(std::move(settings)) {}
  std::unique_ptr<ProgramExecution> Open(const std::filesystem::path& program,
                                         const RunConditions& conditions) override;
  std::vector<std::filesystem::path> Companions(const std::filesystem::path& program) override;
  // Changes the protocol files of the runs opened from now on; may be called on any thread.
  void WriteProtocols(ProtocolKind kind, std::filesystem::path folder);

 private:
  std::mutex mutex_;
  InterpreterSettings settings_;
};

inline constexpr double kInterpretedCompression = 1000;
// The most blocks an interpreted run executes before its alarm, so that no run goes on for
// ever.
inline constexpr std::uint64_t kInterpretedMaxBlocks = 20'000'000;

// The most events an interpreted run works out ahead of the one it sends; the interpreter
// waits for the simulator beyond that, so a run holds little memory however long it is.
inline constexpr std::size_t kInterpretedEventsAhead = 1024;

// The events of the NC interpreter's run of `program` (shown to the host as `shown`) on
// `machine`. The program is interpreted on a thread of its own, as its events are taken;
// ending the execution early stops the interpreter. Raises Failure when the program cannot
// be read or the protocol files cannot be written; an alarm in the program is an event.
std::unique_ptr<ProgramExecution> InterpretProgram(const std::filesystem::path& program,
                                                   const std::string& shown,
                                                   const RunConditions& conditions,
                                                   const sim::Machine& machine,
                                                   const InterpreterSettings& settings = {});

// The machine an interpreted run of `program` uses: "<program>.toml" beside it, else
// `settings.machine`, else the built-in machine. Raises Failure for a machine file that
// cannot be read or is wrong.
sim::Machine MachineFor(const std::filesystem::path& program, const InterpreterSettings& settings);

using sim::MachineFileOf;

// The events of recorded-run text; raises Failure 5 "<origin>, line N: ..." for a bad line.
std::vector<TimedEvent> ParseRecordedRun(const std::string& text, const std::string& origin);

// "<program>.run" beside `program`.
std::filesystem::path RecordingOf(const std::filesystem::path& program);

}  // namespace tpgsim
