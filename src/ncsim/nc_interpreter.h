// Runs an NC part program through the machining-time model: which tools and edges it uses,
// for how long each cuts, and how long the whole program takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ncsim/machine.h"
#include "ncsim/motion_planner.h"
#include "ncsim/nc_block.h"
#include "ncsim/tool_table.h"

namespace tpgsim::sim {

// Where subprograms come from: the simulator's program store, a folder, or memory.
class ProgramSource {
 public:
  virtual ~ProgramSource() = default;
  // The text of the subprogram called `name` as the call writes it ("POCKET", "L10"), or
  // nullptr when there is none.
  virtual std::unique_ptr<std::istream> Open(std::string_view name) = 0;
  // The file of the RS274/NGC subroutine o<name> ("name.ngc"), or nullptr.
  virtual std::unique_ptr<std::istream> OpenSubroutine(std::string_view name);
};

// Subprograms held as texts, by name (letter case ignored).
class MemoryProgramSource : public ProgramSource {
 public:
  void Put(std::string name, std::string text);
  std::unique_ptr<std::istream> Open(std::string_view name) override;

 private:
  std::map<std::string, std::string> programs_;
};

// One stretch of use of one tool and edge.
struct ToolStretch {
  std::string tool;
  std::int32_t edge = 0;
  std::int32_t line = 0;  // line of the tool call (or of the D word that changed the edge)
  std::string program;    // the program holding that line
  double cutting = 0;     // s with a cutting feed
  std::int64_t cuts = 0;  // feed blocks
  // Its time is incomplete: an untimed construct in it, or an alarm cut it short; `why`
  // says the first such thing.
  bool incomplete = false;
  bool cut_short = false;  // by the alarm that ended the run
  std::string why;
};

struct BlockRecord {
  std::int32_t line = 0;
  SegmentKind kind = SegmentKind::kFeed;
  double length = 0;  // mm
  double v_in = 0;    // mm/s
  double v_peak = 0;
  double v_out = 0;
  double time = 0;  // s
  Vec3 end{};       // mm
  double feed = 0;  // mm/min, as programmed
  double main = 0;  // s of main and idle time up to and with this block
  double idle = 0;
  // Where a move starts, the program that holds the block (a view into the interpreter,
  // valid during the call) and, for an arc, its circle.
  bool has_start = false;
  Vec3 start{};
  std::string_view program;
  std::optional<ArcShape> arc;
};

struct Diagnostic {
  Diagnostic() = default;
  Diagnostic(Severity s, std::string p, std::int32_t l, std::string t, std::string on_tool = {},
             bool is_untimed = false)
      : severity(s),
        program(std::move(p)),
        line(l),
        text(std::move(t)),
        tool(std::move(on_tool)),
        untimed(is_untimed) {}

  Severity severity = Severity::kWarning;
  std::string program;
  std::int32_t line = 0;
  std::string text;
  std::string tool;      // the tool in the spindle at that line ("" none)
  bool untimed = false;  // the stretch of `tool` is incomplete because of it
  // "PROGRAM, line N: text", and " (tool T)" for a warning that touches a tool
  std::string Describe() const;
};

struct Totals {
  double main = 0;  // s with a cutting feed
  double idle = 0;  // s of rapids, dwells, tool changes and spindle ramps
  // main = feed; idle = rapid + dwell + tool_change + spindle (each summed unrounded).
  double rapid = 0;
  double feed = 0;
  double dwell = 0;
  double tool_change = 0;
  double spindle = 0;
  std::int64_t blocks = 0;      // blocks executed
  bool ended = false;           // reached its end (not stopped by an alarm)
  std::int64_t stretches = 0;   // tool stretches in the plan
  std::int64_t incomplete = 0;  // of them, those whose time is incomplete
};

// Told what happens in program order, once the speeds of a block are planned. Called on
// the thread that runs Simulate.
class SimulationSink {
 public:
  virtual ~SimulationSink() = default;
  virtual void OnToolBegins(const ToolStretch&) {}
  virtual void OnBlock(const BlockRecord&) {}
  // A stretch ends (at the next tool or edge change, at the end, or at the alarm); every
  // tool put in the spindle has its stretches, also those that never cut.
  virtual void OnToolEnds(const ToolStretch&) {}
  virtual void OnDiagnostic(const Diagnostic&) {}
  virtual void OnEnd(const Totals&) {}
};

struct SimulationOptions {
  bool skip = false;  // leave out blocks that begin with "/"
  // An alarm beyond this many executed blocks, so that no program runs for ever.
  std::uint64_t max_blocks = 4'000'000'000;
  // An alarm beyond this many passes of one loop (while, do, repeat).
  std::uint64_t max_loop_passes = 10'000'000;
  // Looked at before every line; once it is true, Simulate raises Cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // The operator's overrides in percent: feeds (never above the machine's limits) and
  // rapids (at most 100).
  double feed_override = 100;
  double rapid_override = 100;
  // What the result keeps: a run that only hands its report to a sink keeps none, so that
  // a program of millions of warnings or tool changes holds no memory for them.
  std::size_t kept_warnings = 1000;  // the rest are counted in warnings_left_out
  bool keep_plan = true;
  // Radii of the tools for cutter radius compensation; null: none given.
  const ToolTable* tools = nullptr;
};

// What Simulate raises when its run is cancelled; the sink hears nothing more of the run.
struct Cancelled {};

struct Simulation {
  std::vector<ToolStretch> plan;  // every tool's stretches, in order
  Totals totals;
  std::vector<Diagnostic> warnings;    // the first SimulationOptions::kept_warnings
  std::int64_t warnings_left_out = 0;  // the warnings beyond them
  std::optional<Diagnostic> alarm;     // what stopped the run
};

// Nesting depth of subprogram and subroutine calls at which the run stops.
inline constexpr int kMaxCallDepth = 16;
// Most repetitions a subprogram call may ask for.
inline constexpr double kMaxRepeat = 100000;

// Runs the main program `main` (named `name` in the reports). Never throws for what a
// program holds: warnings and the alarm are in the result and go to `sink` (may be null).
// What the sink raises passes through.
Simulation Simulate(std::istream& main, const std::string& name, ProgramSource& subprograms,
                    const Machine& machine, SimulationSink* sink,
                    const SimulationOptions& options = {});

}  // namespace tpgsim::sim
