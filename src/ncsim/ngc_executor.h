// The block executor: runs one block at a time against the program state through the code
// tables, turns its motion into path moves, times them through the planner and reports tool
// stretches, blocks and diagnostics in program order. Front ends (the RS274/NGC reader, our
// own dialect) hand it blocks; the reading of program files and the call stack live here
// too, so that every front end shares them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ncsim/machine.h"
#include "ncsim/motion_planner.h"
#include "ncsim/nc_block.h"
#include "ncsim/nc_interpreter.h"
#include "ncsim/ngc_alarm.h"
#include "ncsim/ngc_codes.h"
#include "ncsim/ngc_lathe.h"
#include "ncsim/ngc_state.h"

namespace tpgsim::sim {

// A move as the program means it, before timing, in machine coordinates. Standing still
// (dwell, tool change, spindle ramp) passes the same way so that order is kept.
struct PathMove {
  SegmentKind kind = SegmentKind::kFeed;
  Vec3 start{};
  Vec3 end{};
  // Arcs: the plane's first, second and normal axis, the centre (its normal coordinate
  // unused), the sense, and the angle swept (radians, > 0, full turns included).
  std::array<int, 3> axes{0, 1, 2};
  Vec3 centre{};
  bool clockwise = false;
  double sweep = 0;
  // Path speed asked for, mm/min (feeds and arcs); rapids run at the axes' rates.
  double feed = 0;
  double programmed_feed = 0;  // F as the report shows it, mm/min
  double fixed_time = 0;       // standing still, s
  // Curves timed as one feed move: their length along the curve and the tangents at both
  // ends (length 0: the straight line from start to end).
  double length = 0;
  Vec3 dir_in{};
  Vec3 dir_out{};
  double corner_tolerance = -1;
  bool stop_after = false;
  double merge_tolerance = 0;  // G64 Q: a straight feed may run as one move with others
  // NC blocks it stands for: 0 for a further piece of a spline, more for merged feeds.
  std::int32_t blocks = 1;
  std::int32_t line = 0;
};

// Between the executor and the timing: a filter that may change the path (cutter radius
// compensation) sees every move in order and hands its result to `next`.
class PathSink {
 public:
  virtual ~PathSink() = default;
  virtual void Put(const PathMove& move) = 0;
  // The program ends or stops: hand on what is held.
  virtual void Flush() {}
};

class PathFilter : public PathSink {
 public:
  void Connect(PathSink* next) { next_ = next; }

 protected:
  PathSink* next_ = nullptr;
};

class CompPath;

class Executor : private PathSink {
 public:
  Executor(const Machine& machine, SimulationSink* sink, const SimulationOptions& options,
           ProgramSource& source);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs the main program to its end or its alarm.
  Simulation Run(std::istream& main, const std::string& name);
  // The same with our dialect's runner reading the programs and handing the blocks.
  Simulation RunDialect(std::istream& main, const std::string& name);

  ProgramState& State() { return state_; }
  const Machine& MachineData() const { return m_; }
  // Puts `filter` between the executor's moves and the timing.
  void SetPathFilter(std::unique_ptr<PathFilter> filter);

  // Executes a parsed block: its words in the language's order of execution.
  void Execute(const Block& block);
  // A warning about the current line, reported in program order.
  // `untimed`: the time of the current tool's stretch is incomplete because of it.
  void Warn(std::string text, bool untimed = false);
  const std::string& Program() const { return state_.calls.back().name; }
  std::int32_t Line() const { return state_.calls.back().line; }

  // Code actions, named by the code tables (code in tenths).
  void DoMotion(int code);
  void DoDwell(int code);
  void DoExactOnce(int code);
  void DoPlane(int code);
  void DoUnits(int code);
  void DoDistance(int code);
  void DoArcDistance(int code);
  void DoFeedMode(int code);
  void DoPathControl(int code);
  void DoCutterComp(int code);
  void DoToolLength(int code);
  void DoCoordSystem(int code);
  void DoReturnMode(int code);
  void DoSpindleMode(int code);
  void DoLatheMode(int code);
  void DoMachineCoordinates(int code);
  void DoSetOffsets(int code);
  void DoHome(int code);
  void DoStoreHome(int code);
  void DoAxisOffsets(int code);
  void DoStop(int code);
  void DoEnd(int code);
  void DoReturn(int code);
  void DoToolChange(int code);
  void DoSetTool(int code);
  void DoSpindle(int code);
  void DoModalState(int code);

 private:
  enum class Pending : std::uint8_t { kBegin, kEnd, kWarning };
  struct PendingEvent {
    std::uint64_t before = 0;  // comes before the segment with this number
    Pending kind = Pending::kWarning;
    ToolStretch stretch;
    Diagnostic diagnostic;
  };

  // Skipping lines up to an O-word of `label`: a false branch, a sub's body, a loop left.
  enum class SkipMode : std::uint8_t { kOff, kToEnd, kIfFalse, kIfDone, kToProcess };
  struct Skip {
    SkipMode mode = SkipMode::kOff;
    std::string label;
    std::uint32_t until = 0;  // mask of OWord kinds
    OWord opened = OWord::kNone;
    std::int32_t line = 0;  // where it began, for messages
  };
  struct SubDefinition {
    ProgramFile* file = nullptr;
    std::string program;
    std::uint64_t offset = 0;  // the line after "sub"
    std::int32_t line = 0;
  };

  // Reading.
  void Loop();
  void DialectLoop(class DialectRunner& runner);
  void Stopped(const std::string& text, std::int32_t line = 0);
  void EndOfFile();
  void Assign(const Block& b);
  // RS274/NGC control flow (ngc_control.cc).
  void Control(OWord kind, std::string_view line, std::uint64_t at);
  void Skipped(OWord kind, std::string_view line, std::uint64_t at);
  void SkipTo(SkipMode mode, const std::string& label, std::uint32_t until, OWord opened);
  void ParseControl(std::string_view line);
  double Condition(OWord kind);
  ControlEntry& Top(OWord kind, const std::string& label);
  ControlEntry* FindLoop(const std::string& label);
  void Jump(std::uint64_t offset, std::int32_t line);
  void CountPass(ControlEntry& entry);
  void CallSub(const std::string& label, const std::vector<double>& args);
  void CountBlock();
  const SubDefinition& FindSub(const std::string& label);
  // Reads `file` on from where its reader stands (at `line`) to "o<label> sub".
  static std::optional<SubDefinition> ScanForSub(ProgramFile& file, const std::string& program,
                                                 std::int32_t line, const std::string& label);
  void ReturnFromSub(const std::vector<double>& values);
  void Push(const std::string& name, std::unique_ptr<std::istream> owned, std::istream* in,
            std::int64_t repeats);
  void Return();
  void ReturnNow();
  void Call(const std::string& name, double repeat);

  // Execution helpers.
  int WholeWord(char letter, int low, int high) const;
  double AxisValue(int axis) const;  // the axis word in mm (a radius in diameter mode)
  bool HasAxis() const;
  Vec3 Polar(const Vec3& from) const;
  Vec3 Target() const;
  void RestoreModal(const ModalState& saved);
  void Select(std::string tool);
  void ToolChange(double edge);
  void Edge(double edge);
  void BeginStretch(std::int32_t line);
  void EndStretch();
  void Spindle(int direction);
  void Dwell();
  void Move();
  void Straight(const Vec3& end, bool rapid, double feed = -1);
  // Motion kinds of their own (ngc_cycles.cc).
  void Cycle();
  void CycleAt(const Vec3& hole, int ia, int ib, int ic, double r, double z);
  void Thread();
  void RigidTap();
  void Lathe();
  void LatheCycle();
  void FinishProfile();
  void LatheArc(const Vec3& end, const Vec3& centre, bool clockwise, double sweep);
  void PocketsOnly(const std::vector<lathe::Element>& path,
                   const std::function<Vec3(const lathe::Point&)>& xyz,
                   const std::function<void(const std::vector<lathe::Element>&)>& feed, int dir_u,
                   int dir_v, double increment, double retract);
  void Spline();
  void Nurbs();
  void Curve(const std::vector<Vec3>& points);
  // A curve as one feed move along its length, or as `pieces` moves (0: one).
  void PathCurve(const std::function<Vec3(double)>& at, const Vec3& start, const Vec3& end,
                 long pieces = 0);
  double SpindleRpm(double radius) const;  // under G96, at this distance from the axis
  double InverseTimeFeed(double length) const;
  void Arc(const Vec3& end);
  double FeedRate() const;  // mm/min for the current block's feed move
  void Stand(SegmentKind kind, double seconds);
  void Emit(const PathMove& move);

  // Timing.
  void Put(const PathMove& move) override;
  void FlushMerged();
  void Time(const PathMove& move);
  void Limits(const Vec3& u, double& v, double& a) const;
  void Add(Segment& s);
  void FlushEvents(std::uint64_t upto);
  void Report();
  void Planned(const Segment& s);
  void End();

  const Machine& m_;
  // Straight feeds held to run as one move (path.merge_lines), and the ends between them.
  static constexpr std::size_t kMostMerged = 1000;
  PathMove merged_;
  bool merging_ = false;
  std::vector<Vec3> merged_points_;
  SimulationSink* sink_;
  const SimulationOptions& options_;
  ProgramSource& source_;
  MoveLimits limits_;
  MotionPlanner planner_;
  std::unique_ptr<PathFilter> filter_;
  PathSink* path_ = this;
  CompPath* comp_ = nullptr;  // cutter radius compensation, the first filter
  std::deque<PendingEvent> pending_;
  std::uint64_t added_ = 0;
  // The programs of the moves put, one entry per change of program, for the reports;
  // names far behind the planner are forgotten.
  std::deque<std::string> program_names_;
  std::uint32_t names_dropped_ = 0;
  std::uint32_t ProgramNumber();
  std::string_view ProgramName(std::uint32_t number) const;
  std::vector<std::unique_ptr<ProgramFile>> files_;
  std::vector<std::unique_ptr<ProgramFile>> sub_files_;  // subroutine files, open for the run
  std::map<std::string, SubDefinition, std::less<>> subs_;
  Skip skip_;
  std::string scan_label_;
  bool started_ = false;  // a block other than the opening "%" ran
  bool ngc_ = true;       // read as RS274/NGC (not the dialect): G70-G72 are lathe cycles
  Block block_;
  const Block* b_ = nullptr;  // the block being executed
  Simulation result_;
  std::optional<ToolStretch> current_;
  bool ended_ = false;
  ProgramState state_;
  std::unordered_set<std::string> warned_;
  static constexpr std::size_t kMaxWarnings = 10000;

  // Per block.
  int motion_now_ = -1;           // motion code of this block, -1 none
  bool exact_once_ = false;       // G9
  bool dwell_ = false;            // G4
  bool machine_coords_ = false;   // G53
  bool nonmodal_motion_ = false;  // G10/G28/G30/G92 used the axis words
  bool end_ = false;
  bool back_ = false;
  std::vector<std::array<double, 3>> nurbs_;  // G5.2 control points: a, b, weight
  int nurbs_order_ = 3;
  // G70-G72: the profile subroutine runs with its moves held here (depth of its call frame,
  // 0 when none runs), then the cycle's passes are cut from them.
  struct LatheJob {
    int code = 700;
    Vec3 start{};
    double d = 0, e = 0;  // distances from the profile, mm
    int passes = 1;
    double increment = 1, retract = 0.5;  // mm
  };
  std::size_t profile_depth_ = 0;
  std::vector<PathMove> profile_;
  std::vector<double> profile_corner_;  // per move: fillet radius at its end, -chamfer, 0
  LatheJob lathe_;
  Vec3 spline_pq_{};  // the last G5's P and Q: the next one may go on from them
};

}  // namespace tpgsim::sim
