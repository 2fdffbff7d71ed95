// The simulator `tpgsim run` starts in its own process when no --connect is given, with
// what it needs around it: the examples found wherever the binary lies, a copy of the
// program store (made around a program file when one is given), the host folder of a run
// without settings, and the virtual time the loop and the simulator share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/real/host_settings.h"
#include "simulator/program_execution.h"
#include "simulator/simulator.h"
#include "util/endpoint.h"
#include "util/virtual_clock.h"

namespace tpgsim {

// The folders the examples are looked for in, in order: "examples" beside the executable,
// the installed data folder "<exe dir>/../share/tpgsim/examples", then the source tree of
// the build.
std::vector<std::filesystem::path> ExampleFolderCandidates();

// The first candidate that holds the examples' program store; nullopt when none does.
std::optional<std::filesystem::path> ExamplesFolder();

// The examples' program store; raises Failure 76 naming the places looked in when there is
// none.
std::filesystem::path ExampleProgramStore();

// A new empty folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  // Raises Failure 75 when none can be made.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A copy of a program store in a temporary folder, removed with the object. The simulator
// copies selected programs into the store's workpiece folder and keeps taken-over data in
// it, so the embedded simulator works on a copy, never on the store given.
class ScratchStore {
 public:
  // Raises Failure with a message for the person when the store is not a folder or not
  // copied.
  explicit ScratchStore(const std::filesystem::path& from);
  // An empty store: its folders MPF.DIR, SPF.DIR, CST.DIR and WKS.DIR.
  ScratchStore();
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  ScratchFolder folder_;
};

// True when `text` names a program file rather than a program of the store: it holds a "/"
// or names a regular file.
bool IsProgramFile(const std::string& text);

// The host settings of a run given none: the folder `folder` is the data folder (drive C:,
// the registry, the trace log), with a configuration document that selects the remote
// simulation, and `with_panel`, a copy of the examples' panel folder (an empty one without
// examples) as the operator panel; the examples' master data when there are any. Raises
// Failure when the folder cannot be filled.
HostSettings EmbeddedRunSettings(const std::filesystem::path& folder, bool with_panel);

struct EmbeddedSimulatorOptions {
  std::string program;  // a program of the store, or a program file (IsProgramFile)
  std::string store;    // empty: the examples' store (for a program file: the one it lies in)
  std::string machine;  // the machine file of programs without their own
  double speed = 1.0;   // the pace of a paced run
  bool virtual_time = true;
  double feed_override = 100;  // percent, for interpreted runs
  double rapid_override = 100;
};

// The simulator on a free loopback port, started, with its program.
class EmbeddedSimulator {
 public:
  // Raises Failure with a message for the person when the store, the program file or the
  // machine file cannot be used.
  explicit EmbeddedSimulator(const EmbeddedSimulatorOptions& options);
  ~EmbeddedSimulator();
  EmbeddedSimulator(const EmbeddedSimulator&) = delete;
  EmbeddedSimulator& operator=(const EmbeddedSimulator&) = delete;

  // The time shared with the host's loop; null in a paced run.
  VirtualClock* clock() const { return clock_.get(); }
  Endpoint endpoint() const;
  // The name the component selects: the store's name, or that of the program file's copy.
  const std::string& program() const { return program_; }
  // The program's file in the store copy; nullopt when the store has none of that name.
  const std::optional<std::filesystem::path>& program_file() const { return file_; }
  bool HasRecordedRun() const;
  // The lines of the program (N numbers of a recorded run), for the progress shown.
  std::optional<long> ProgramLines() const { return lines_; }
  void WriteProtocols(ProtocolKind kind, const std::filesystem::path& folder);

 private:
  std::unique_ptr<VirtualClock> clock_;  // outlives everything on it
  std::unique_ptr<ScratchStore> store_;  // outlives the simulator that works in it
  ProgramStoreRunner* runner_ = nullptr;
  std::unique_ptr<Simulator> simulator_;
  std::string program_;
  std::optional<std::filesystem::path> file_;
  std::optional<long> lines_;
};

// The interpreter settings of a simulator; Failure for a machine file that cannot be used.
InterpreterSettings Interpreter(const std::string& machine, double feed_override = 100,
                                double rapid_override = 100);

}  // namespace tpgsim
