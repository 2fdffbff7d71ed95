// How the simulator executes an NC program: a source of timed events, from a recorded run
// or from the NC interpreter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A program's own run: its recorded run when "<program>.run" lies beside it, else the NC
// interpreter's run of the program with the built-in machine. An interpreted run's events
// come at its simulated time compressed kInterpretedCompression times (one simulated second
// is one millisecond at speed 1).
class ProgramStoreRunner : public ProgramRunner {
 public:
  std::unique_ptr<ProgramExecution> Open(const std::filesystem::path& program,
                                         const RunConditions& conditions) override;
  std::vector<std::filesystem::path> Companions(const std::filesystem::path& program) override;
};

inline constexpr double kInterpretedCompression = 1000;
// The most blocks an interpreted run executes before its alarm, so that a run never holds
// the simulator for long.
inline constexpr std::uint64_t kInterpretedMaxBlocks = 20'000'000;

// The events of the NC interpreter's run of `program` (shown to the host as `shown`).
std::unique_ptr<ProgramExecution> InterpretProgram(const std::filesystem::path& program,
                                                   const std::string& shown,
                                                   const RunConditions& conditions);

// The events of recorded-run text; raises Failure 5 "<origin>, line N: ..." for a bad line.
std::vector<TimedEvent> ParseRecordedRun(const std::string& text, const std::string& origin);

// "<program>.run" beside `program`.
std::filesystem::path RecordingOf(const std::filesystem::path& program);

}  // namespace tpgsim
