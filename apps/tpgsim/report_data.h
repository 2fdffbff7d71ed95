// What a report of one simulation shows: the plan, the totals, a timeline of the run and
// the toolpath, collected from the engine's events while the program runs. What is drawn
// is thinned out so that a report stays small and quick to open however long the program
// is; what is counted (the plan, the totals) never is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ncsim/nc_interpreter.h"

namespace tpgsim {

// One drawn piece of toolpath: a line from `from` to `to`, standing for one or more
// consecutive blocks of one kind, tool and program (lines `line` to `last_line`).
struct DrawnMove {
  float from[3];
  float to[3];
  bool rapid = false;
  std::uint16_t tool = 0;     // index into ReportData::tools
  std::uint16_t program = 0;  // index into ReportData::programs
  std::int32_t line = 0;
  std::int32_t last_line = 0;
};

// A span of the timeline: [start, start + duration) in s of program time.
struct TimeSpan {
  double start = 0;
  double duration = 0;
  sim::SegmentKind kind = sim::SegmentKind::kFeed;
  std::uint16_t tool = 0;
};

struct ToolUse {
  std::string tool;
  std::int32_t edge = 0;
};

// A tool change on the timeline: the tool that begins, at the program time it begins.
struct ToolChangeMark {
  double at = 0;
  std::uint16_t tool = 0;
};

struct ReportData {
  std::string program;  // as the user named it
  std::string machine_name;
  std::string machine_text;  // the machine file's text; empty for the built-in one
  sim::Simulation run;
  std::vector<ToolUse> tools;  // index 0: no tool yet
  std::vector<std::string> programs;
  std::vector<DrawnMove> moves;
  std::vector<TimeSpan> stretches;  // one per tool stretch
  std::vector<TimeSpan> activity;   // rapids, feeds, dwells, tool changes, spindle, merged
  std::vector<ToolChangeMark> changes;
  // Block texts of the drawn moves' first lines: (program, line) -> text.
  std::map<std::pair<std::uint16_t, std::int32_t>, std::string> texts;
  double rapid_time = 0, feed_time = 0, dwell_time = 0, change_time = 0, spindle_time = 0;
};

// Collects a report while the program runs. The drawn moves stay below `max_moves` and the
// activity spans below `max_spans`: beyond that, neighbours are merged.
class ReportCollector : public sim::SimulationSink {
 public:
  explicit ReportCollector(std::size_t max_moves = 200'000, std::size_t max_spans = 20'000);

  void OnToolBegins(const sim::ToolStretch& stretch) override;
  void OnBlock(const sim::BlockRecord& block) override;
  void OnEnd(const sim::Totals& totals) override;

  // The collected report; `run` is the simulation's result.
  ReportData Finish(sim::Simulation run);
  ReportData& data() { return data_; }

 private:
  void AddMove(const sim::Vec3& from, const sim::Vec3& to, bool rapid, std::uint16_t program,
               std::int32_t line);
  void Thin();
  void AddSpan(sim::SegmentKind kind, double duration);
  void ThinSpans();
  std::uint16_t ProgramIndex(const std::string& name);

  ReportData data_;
  std::size_t max_moves_;
  std::size_t max_spans_;
  double tolerance_ = 0.001;  // mm a merged point may lie off its line
  double span_quantum_ = 0;   // s below which a span merges with its neighbour
  double now_ = 0;
  sim::Vec3 position_{};
  std::uint16_t tool_ = 0;
  bool open_ = false;  // the last drawn move may still grow
};

// Fills ReportData::texts by reading the source lines of the drawn moves: the main program
// from `main_file`, the others through `subprograms`.
void ReadBlockTexts(ReportData& data, const std::string& main_file,
                    sim::ProgramSource& subprograms);

}  // namespace tpgsim
