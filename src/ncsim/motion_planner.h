// Speed planning over a program's blocks: a backward pass (braking) and a forward pass
// (acceleration) as if over the whole program, in a window that never holds more than it
// must, and the time of each block from its entry, peak and exit speeds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ncsim/machine.h"

namespace tpgsim::sim {

using Vec3 = std::array<double, 3>;

// What a block does; kRapid and kFeed move in a line, kArc on a circle or helix, the others
// stand still for a fixed time.
enum class SegmentKind : std::uint8_t { kRapid, kFeed, kArc, kDwell, kToolChange, kSpindle };

inline bool Moves(SegmentKind kind) { return kind <= SegmentKind::kArc; }

// The circle an arc block runs on: its centre, the axes of its plane (0 X, 1 Y, 2 Z) and
// its sweep in radians, positive counter-clockwise from axis_a towards axis_b.
struct ArcShape {
  Vec3 centre{};
  int axis_a = 0;
  int axis_b = 1;
  double sweep = 0;
};

struct Segment {
  SegmentKind kind = SegmentKind::kFeed;
  std::uint64_t tag = 0;  // the caller's, handed back with the planned segment
  // Moves: path length (mm), nominal speed (mm/s), path acceleration (mm/s²), unit
  // directions at the start and at the end, and the corner tolerance to the block before
  // (negative: exact stop before this block).
  double length = 0;
  double nominal = 0;
  double accel = 0;
  // Acceleration when the move ends in a stop rather than in a blend (a control that keeps
  // a share for a parabolic blend that never comes); 0: `accel`.
  double stop_accel = 0;
  // Acceleration across the path where `accel` is only the share along it (arcs, curves);
  // 0: `accel`. A blend arc at either end is held by it.
  double path_accel = 0;
  Vec3 dir_in{};
  Vec3 dir_out{};
  double corner_tolerance = -1;
  bool stop_after = false;  // G9: exact stop at the end of this block
  std::int32_t blocks = 1;  // NC blocks it stands for (cuts): 0 for a spline's further piece
  double fixed_time = 0;    // standing still, s
  // Carried for the reports: the block's line, where it ends, its programmed feed (mm/min).
  std::int32_t line = 0;
  Vec3 end{};
  double feed = 0;
  Vec3 start{};               // where a move starts
  std::uint32_t program = 0;  // the caller's number of the program holding the block
  bool has_arc = false;
  ArcShape arc;

  // Filled by the planner.
  double cap = 0;            // highest entry speed the corner and both nominal speeds allow
  bool ends_in_stop = true;  // no blend after it (so far: the window's last block)
  double used_at_start = 0;  // mm of the move the blend at its start takes
  bool trimmed = false;      // shortened by a blend arc of its own (may be left at 0 mm)
  bool blend_arc = false;    // the planner's own arc between two moves, folded into the later
  double back = 0;  // entry speed of the backward pass, with a stop assumed after the window
  double v_in = 0;
  double v_peak = 0;
  double v_out = 0;
  double time = 0;
};

// What the planner takes from the machine file; the defaults plan as a control that blends
// by the junction-deviation rule alone, with no jerk limit and no settle time.
struct PlannerSettings {
  double blend_normal_factor = 1;  // share of A that holds the path round a corner
  double blend_length_share = 0;   // most of each neighbouring move a corner uses; 0: any
  double jerk = 0;                 // mm/s³; 0: none
  double settle_time = 0;          // s added to a move that ends in an exact stop
  bool blend_shortens = false;     // the blend arc cuts the corner off the path
  // A corner's blend may use all of the earlier move that the blend at its start left, and
  // the length share of the later one alone (else the share of the shorter of the two).
  bool blend_takes_rest = false;
  bool rapid_feed_stop = false;  // a rapid and a feed never blend: the earlier one stops
  // A corner's blend arc is a move of its own: the moves either side lose the arc's tangent
  // lengths, the arc runs at its own cap sqrt(f_n·A·R) with arc_accel_factor·A along it (not
  // held by the block time: it is no block of the program); its time counts with the later
  // move.
  bool blend_arcs = false;
  double arc_accel_factor = 1;
  static PlannerSettings Of(const Machine& machine);
};

// Speed at the corner between two moves: the speed round the blend arc that stays within
// `tolerance` of the corner (the junction-deviation rule) and, when the settings say so,
// uses at most a share of either move; 0 at a reversal or an exact stop (tolerance < 0).
double CornerSpeed(const Segment& before, const Segment& after, double tolerance,
                   const PlannerSettings& settings = {});

// How much shorter the path gets where a blend arc at `speed` rounds that corner: the arc
// is only as large as the speed needs (R = v²/(f_n·A), within the tolerance and the length
// share), and replaces R·tan(φ/2) of each move with R·φ for the turn φ. 0 without a turn.
double BlendShortening(const Segment& before, const Segment& after, double tolerance, double speed,
                       const PlannerSettings& settings = {});

// With blend arcs: the arc that rounds the corner from `before` into `after`, as large as
// the speed needs (R = v²/(f_n·A_n) for v the smaller nominal speed), within the tolerance
// (R_δ), the length share and what is left of either move; both moves lose its tangent
// length R·tan(φ/2). False (nothing changed) where the corner has no arc: straight on, a
// reversal, an exact stop, a rapid meeting a feed under rapid_feed_stop.
bool BlendArc(Segment& before, Segment& after, const PlannerSettings& settings, Segment& arc);

// Time of a move of `length` with nominal speed v, entry vi and exit ve (both at most v),
// acceleration a and jerk j (0: none, a trapezoid; else an S-curve); `peak` receives the
// highest speed reached.
double MoveTime(double length, double v, double vi, double ve, double a, double& peak,
                double jerk = 0);

// The acceleration a move is planned with: stop_accel when it ends in a stop (not at a G9
// block's own stop), else accel.
double PlannedAccel(const Segment& s);

// Time to change speed by dv >= 0 with acceleration a and jerk j (0: none).
double SpeedChangeTime(double dv, double a, double jerk);

// Nominal speed and acceleration of moves on a machine, with the operator's overrides
// (fractions: 1 is 100 %).
class MoveLimits {
 public:
  explicit MoveLimits(const Machine& machine, double feed_override = 1, double rapid_override = 1);
  // A straight move along unit direction s.dir_in of s.length; for a feed, `feed` is the
  // programmed path speed in mm/s. Sets s.nominal and s.accel.
  void Line(Segment& s, double feed, bool blended) const;
  // An arc of radius r in the plane of axes ia and ib with helical axis ic, whose helical
  // part is |h| of its s.length. Sets s.nominal and s.accel.
  void Arc(Segment& s, int ia, int ib, int ic, double r, double h, double feed, bool blended) const;
  // A curve (a spline or a piece of one) of s.length, held to the slowest axis' limits with
  // the arcs' share of the acceleration along it. Sets s.nominal and s.accel.
  void Curve(Segment& s, double feed, bool blended) const;

 private:
  double BlockCap(const Segment& s, double v) const;

  const Machine& m_;
  double feed_override_;
  double rapid_override_;
};

// The planner's window: a ring of segments that grows to the most ever held and then
// reuses its slots, so holding and handing on a block allocates nothing. Growing moves the
// segments: a reference into it lasts until the next push_back.
class SegmentRing {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Segment& operator[](std::size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  Segment& front() { return slots_[head_]; }
  Segment& back() { return (*this)[count_ - 1]; }
  void push_back(const Segment& s) {
    if (count_ == slots_.size()) Grow();
    (*this)[count_++] = s;
  }
  void pop_front() {
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }

 private:
  void Grow() {
    std::vector<Segment> grown(slots_.empty() ? 64 : 2 * slots_.size());
    for (std::size_t i = 0; i < count_; ++i) grown[i] = (*this)[i];
    slots_ = std::move(grown);
    head_ = 0;
  }

  std::vector<Segment> slots_;  // a power of two of them, or none
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

class MotionPlanner {
 public:
  using Done = std::function<void(const Segment&)>;
  // `done` receives every segment, planned, in program order. A segment is handed on as soon
  // as no later block can change its speeds: when a later block's entry speed is held by
  // its own corner or nominal speed (so braking from beyond cannot reach back), which in
  // practice is one stopping distance ahead, or at an exact stop.
  explicit MotionPlanner(Done done, PlannerSettings settings = {},
                         std::size_t window_limit = kDefaultWindowLimit)
      : done_(std::move(done)), settings_(settings), window_limit_(window_limit) {}
  // Holds every block until Finish: planning over the whole program at once, which the
  // windowed planning must equal.
  static MotionPlanner WholeProgram(Done done, PlannerSettings settings = {}) {
    MotionPlanner planner(std::move(done), settings);
    planner.whole_program_ = true;
    return planner;
  }

  void Add(const Segment& segment);
  // Ends the program: a stop after the last block; hands on everything left.
  void Finish();
  std::size_t Held() const { return window_.size() + (pending_ ? 1 : 0); }
  std::size_t MostHeld() const { return most_held_; }

  // Beyond this many held blocks (only when a stopping distance spans more blocks) the
  // oldest is handed on as if the program stopped after the window: slower, never faster.
  static constexpr std::size_t kDefaultWindowLimit = 1 << 16;

 private:
  // Plans a segment into the window (its corner with the window's last block).
  void Push(const Segment& segment);
  void Release(std::size_t count);

  Done done_;
  PlannerSettings settings_;
  std::size_t window_limit_;
  SegmentRing window_;
  std::size_t settled_ = 0;  // window_[settled_ - 1] has back == cap; 0: none
  double carried_ = 0;       // entry speed of window_.front() from the forward pass
  std::size_t most_held_ = 0;
  bool whole_program_ = false;
  // With blend arcs: the last move, held out of the window until the next one says how much
  // of its end the corner's arc takes; and a released arc, waiting for the move it joins.
  std::optional<Segment> pending_;
  std::optional<Segment> folded_;
};

}  // namespace tpgsim::sim
