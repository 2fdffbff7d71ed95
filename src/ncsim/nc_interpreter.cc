#include "ncsim/nc_interpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <sstream>

#include "ncsim/line_reader.h"

namespace tpgsim::sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInch = 25.4;

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A construct that makes the rest of the program meaningless.
struct Stop {
  std::string text;
};

// G and M values compared as tenths: G61.1 is 611.
int Tenths(double value) { return static_cast<int>(std::lround(value * 10)); }

struct Frame {
  std::string name;
  std::unique_ptr<std::istream> owned;
  std::istream* in = nullptr;
  std::unique_ptr<LineReader> reader;
  std::int32_t line = 0;
  std::int64_t repeats_left = 0;
};

class Engine {
 public:
  Engine(const Machine& machine, SimulationSink* sink, const SimulationOptions& options,
         ProgramSource& source)
      : m_(machine),
        sink_(sink),
        options_(options),
        source_(source),
        limits_(machine, options.feed_override / 100, options.rapid_override / 100),
        planner_([this](const Segment& s) { Planned(s); }, PlannerSettings::Of(machine)) {}

  Simulation Run(std::istream& main, const std::string& name) {
    Push(name, nullptr, &main, 0);
    try {
      Loop();
      End();
    } catch (const Stop& stop) {
      // The blocks before the alarm ran: they are planned to a stop and reported first.
      planner_.Finish();
      Flush(UINT64_MAX);
      Diagnostic d{Severity::kAlarm, Program(), Line(), stop.text};
      result_.alarm = d;
      if (sink_ != nullptr) sink_->OnDiagnostic(d);
    }
    return std::move(result_);
  }

 private:
  enum class Pending : std::uint8_t { kBegin, kEnd, kWarning };
  struct PendingEvent {
    std::uint64_t before = 0;  // comes before the segment with this number
    Pending kind = Pending::kWarning;
    ToolStretch stretch;
    Diagnostic diagnostic;
  };

  const std::string& Program() const { return frames_.back().name; }
  std::int32_t Line() const { return frames_.back().line; }

  void Push(const std::string& name, std::unique_ptr<std::istream> owned, std::istream* in,
            std::int64_t repeats) {
    Frame f;
    f.name = name;
    f.in = in != nullptr ? in : owned.get();
    f.owned = std::move(owned);
    f.reader = std::make_unique<LineReader>(*f.in, kMaxBlockBytes);
    f.repeats_left = repeats;
    frames_.push_back(std::move(f));
  }

  void Loop() {
    std::string line;
    bool too_long = false;
    while (!ended_) {
      Frame& f = frames_.back();
      if (!f.reader->Next(line, too_long)) {
        if (frames_.size() == 1) {
          Warn("the program ends without M30 or M2");
          return;
        }
        Return();
        continue;
      }
      ++f.line;
      if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed)) {
        throw Cancelled{};
      }
      if (too_long) throw Stop{fmt::format("a block longer than {} bytes", kMaxBlockBytes)};
      ParseBlock(line, block_);
      if (block_.skip && options_.skip) continue;
      for (const BlockIssue& issue : block_.issues) {
        if (issue.severity == Severity::kAlarm) throw Stop{issue.text};
        Warn(issue.text);
      }
      if (++result_.totals.blocks >
          static_cast<std::int64_t>(std::min<std::uint64_t>(options_.max_blocks, INT64_MAX))) {
        throw Stop{fmt::format("more than {} blocks executed", options_.max_blocks)};
      }
      Execute();
    }
  }

  // The end of a subprogram: once more from its start, or back to its caller.
  void Return() {
    Frame& f = frames_.back();
    if (f.repeats_left > 1) {
      auto again = source_.Open(f.name);
      if (again == nullptr) throw Stop{fmt::format("subprogram {} is gone", f.name)};
      const std::int64_t left = f.repeats_left - 1;
      const std::string name = f.name;
      frames_.pop_back();
      Push(name, std::move(again), nullptr, left);
      return;
    }
    frames_.pop_back();
  }

  void Call(const std::string& name, double repeat) {
    if (repeat < 1 || repeat > kMaxRepeat || repeat != std::floor(repeat)) {
      throw Stop{
          fmt::format("call of {} with P={:g}: the repetitions must be a whole number "
                      "from 1 to {:g}",
                      name, repeat, kMaxRepeat)};
    }
    const std::string key = UpperName(name);
    for (const Frame& f : frames_) {
      if (UpperName(f.name) == key) throw Stop{fmt::format("subprogram {} calls itself", name)};
    }
    if (static_cast<int>(frames_.size()) > kMaxCallDepth) {
      throw Stop{fmt::format("subprogram calls nested deeper than {}", kMaxCallDepth)};
    }
    auto in = source_.Open(name);
    if (in == nullptr) {
      throw Stop{fmt::format("subprogram {} not found (or {} is not supported)", name, name)};
    }
    Push(name, std::move(in), nullptr, static_cast<std::int64_t>(repeat));
  }

  void Warn(std::string text) {
    PendingEvent e;
    e.before = added_;
    e.kind = Pending::kWarning;
    e.diagnostic = {Severity::kWarning, Program(), Line(), std::move(text)};
    pending_.push_back(std::move(e));
    if (planner_.Held() == 0) Flush(added_);
  }

  void Execute() {
    const Block& b = block_;
    bool exact_once = false;
    bool dwell = false;
    bool cycle = false;
    int motion = -1;
    for (const Word& w : b.words) {
      if (w.letter != 'G') continue;
      const int g = Tenths(w.value);
      switch (g) {
        case 0:
        case 10:
        case 20:
        case 30:
          motion = g / 10;
          break;
        case 40:
          dwell = true;
          break;
        case 90:
          exact_once = true;
          break;
        case 170:
        case 180:
        case 190:
          plane_ = (g - 170) / 10;
          break;
        case 200:
        case 700:
        case 7000:
          scale_ = kInch;
          break;
        case 210:
        case 710:
        case 7100:
          scale_ = 1;
          break;
        case 900:
          absolute_ = true;
          break;
        case 910:
          absolute_ = false;
          break;
        case 940:
          per_rev_ = false;
          break;
        case 950:
          per_rev_ = true;
          break;
        case 600:
        case 610:
        case 611:
          exact_mode_ = true;
          break;
        case 640:
          exact_mode_ = false;
          tolerance_ = b.Has('P') ? b.Value('P', 0) * scale_ : m_.junction_deviation;
          if (tolerance_ < 0) throw Stop{"G64 P with a negative tolerance"};
          break;
        case 400:
        case 430:
        case 490:
        case 800:
        case 980:
        case 990:
        case 150:
        case 160:
        case 540:
        case 550:
        case 560:
        case 570:
        case 580:
        case 590:
        case 5000:
          break;
        case 410:
        case 420:
          Warn(fmt::format("G{} cutter radius compensation is not modelled", g / 10));
          break;
        case 730:
        case 760:
        case 810:
        case 820:
        case 830:
        case 840:
        case 850:
        case 860:
        case 870:
        case 880:
        case 890:
          Warn(fmt::format("canned cycle G{} is not timed", g / 10));
          cycle = true;
          break;
        default:
          Warn(fmt::format("G{:g} is not supported and is ignored", w.value));
      }
    }
    if (motion >= 0) motion_ = motion;
    for (const Word& w : b.words) {
      switch (w.letter) {
        case 'G':
        case 'M':
        case 'T':
        case 'D':
        case 'N':
        case 'X':
        case 'Y':
        case 'Z':
        case 'I':
        case 'J':
        case 'K':
        case 'F':
        case 'S':
        case 'P':
        case 'H':
        case 'R':
          break;
        case 'A':
        case 'B':
        case 'C':
        case 'U':
        case 'V':
        case 'W':
          Warn(fmt::format("axis {} is not modelled", w.letter));
          break;
        default:
          Warn(fmt::format("word {}{:g} is not supported and is ignored", w.letter, w.value));
      }
    }
    if (!dwell) {
      if (b.Has('F')) {
        const double f = b.Value('F', 0);
        if (f < 0) throw Stop{fmt::format("negative feed F{:g}", f)};
        feed_ = f * scale_;
        feed_set_ = true;
      }
      if (b.Has('S')) {
        const double s = b.Value('S', 0);
        if (s < 0) throw Stop{fmt::format("negative spindle speed S{:g}", s)};
        speed_ = s;
      }
    }
    if (b.has_tool_name) Select(b.tool_name);
    if (b.Has('T')) {
      const double t = b.Value('T', 0);
      if (t < 0 || t != std::floor(t)) throw Stop{fmt::format("T{:g} is not a tool number", t)};
      Select(fmt::format("{:g}", t));
    }
    bool change = false;
    bool end = false;
    bool back = b.ret;
    int spindle = -1;
    for (const Word& w : b.words) {
      if (w.letter != 'M') continue;
      switch (Tenths(w.value)) {
        case 30:
        case 40:
        case 50:
          spindle = Tenths(w.value) / 10;
          break;
        case 60:
          change = true;
          break;
        case 20:
        case 300:
          end = true;
          break;
        case 170:
          back = true;
          break;
        case 70:
        case 80:
        case 90:
          break;
        case 0:
        case 10:
          Warn(fmt::format("M{:g} program stop: the run does not wait", w.value));
          break;
        default:
          Warn(fmt::format("M{:g} is not supported and is ignored", w.value));
      }
    }
    if (change) ToolChange(b.Has('D') ? static_cast<std::int32_t>(b.Value('D', 1)) : 1);
    if (b.Has('D') && !change) Edge(b.Value('D', 1));
    if (spindle >= 0) {
      Spindle(spindle);
    } else if (!dwell && b.Has('S') && direction_ != 0) {
      Spindle(direction_);
    }
    if (dwell) Dwell();
    if (!cycle && !dwell) Move(exact_once);
    if (!cycle && dwell && HasAxis()) Warn("axis words in a G4 block are ignored");
    if (back && !end && frames_.size() > 1) {
      ReturnNow();
      return;
    }
    if (end || back) {
      ended_ = true;
      return;
    }
    if (!b.call.empty()) Call(b.call, b.has_repeat ? b.repeat : 1);
  }

  // M17 or RET: skip the rest of the subprogram's text.
  void ReturnNow() {
    Frame& f = frames_.back();
    std::string rest;
    bool too_long = false;
    // Draining is cheaper than a reopen guard and keeps repetitions in one place.
    while (f.reader->Next(rest, too_long)) {
    }
    Return();
  }

  bool HasAxis() const { return block_.Has('X') || block_.Has('Y') || block_.Has('Z'); }

  void Select(std::string tool) {
    selected_ = std::move(tool);
    selected_line_ = Line();
    if (m_.tool_change_on_t) ToolChange(block_.Has('D') ? block_.Value('D', 1) : 1);
  }

  void ToolChange(double edge) {
    if (selected_.empty()) {
      Warn("M6 without a tool selected");
      return;
    }
    // A spindle that stops for the change ramps down before it and up again after it.
    const double running = m_.tool_change_spindle_stop ? rpm_ : 0;
    if (running > 0) AddStill(SegmentKind::kSpindle, running / m_.spindle_ramp);
    Segment s;
    s.kind = SegmentKind::kToolChange;
    s.fixed_time = m_.tool_change_time + m_.orient_time;
    s.line = Line();
    s.end = pos_;
    EndStretch();
    tool_ = selected_;
    edge_ = static_cast<std::int32_t>(edge);
    BeginStretch(selected_line_);
    Add(s);
    if (running > 0 && m_.spindle_wait) AddStill(SegmentKind::kSpindle, running / m_.spindle_ramp);
  }

  // Standing still for `time` s, an exact stop.
  void AddStill(SegmentKind kind, double time) {
    Segment s;
    s.kind = kind;
    s.fixed_time = time;
    s.line = Line();
    s.end = pos_;
    Add(s);
  }

  void Edge(double edge) {
    if (edge < 0 || edge != std::floor(edge) || edge > 32767) {
      throw Stop{fmt::format("D{:g} is not an edge number", edge)};
    }
    if (static_cast<std::int32_t>(edge) == edge_ && !tool_.empty()) return;
    edge_ = static_cast<std::int32_t>(edge);
    if (tool_.empty()) return;
    EndStretch();
    BeginStretch(Line());
  }

  void BeginStretch(std::int32_t line) {
    PendingEvent e;
    e.before = added_;
    e.kind = Pending::kBegin;
    e.stretch = {tool_, edge_, line, Program(), 0, 0};
    pending_.push_back(std::move(e));
  }
  void EndStretch() {
    if (tool_.empty()) return;
    PendingEvent e;
    e.before = added_;
    e.kind = Pending::kEnd;
    pending_.push_back(std::move(e));
  }

  void Spindle(int direction) {
    const double target = direction == 5 ? 0 : speed_;
    double delta = std::fabs(target - rpm_);
    if (direction != 5 && direction_ != 0 && direction != direction_) delta = rpm_ + target;
    direction_ = direction == 5 ? 0 : direction;
    rpm_ = target;
    // M5 never waits; with spindle.exact_stop every spindle command still stops the motion.
    const bool waits = direction != 5 && m_.spindle_wait && delta > 0;
    if (!waits && !m_.spindle_exact_stop) return;
    AddStill(SegmentKind::kSpindle, waits ? delta / m_.spindle_ramp : 0);
  }

  void Dwell() {
    const Block& b = block_;
    double t = 0;
    if (b.Has('F')) {
      t = b.Value('F', 0);
    } else if (b.Has('P')) {
      t = b.Value('P', 0);
    } else if (b.Has('S')) {
      if (rpm_ <= 0) throw Stop{"G4 S (revolutions) with the spindle standing still"};
      t = 60 * b.Value('S', 0) / rpm_;
    } else {
      throw Stop{"G4 without F, S or P"};
    }
    if (t < 0) throw Stop{fmt::format("G4 with a negative dwell {:g}", t)};
    Segment s;
    s.kind = SegmentKind::kDwell;
    s.fixed_time = t;
    s.line = Line();
    s.end = pos_;
    Add(s);
  }

  // The programmed path speed of a feed move, mm/s.
  double FeedSpeed() {
    if (motion_ == 0) return 0;
    if (!feed_set_) throw Stop{"a feed move without a feed F"};
    if (feed_ <= 0) throw Stop{"a feed move with feed F0"};
    if (per_rev_) {
      if (rpm_ <= 0) throw Stop{"G95 feed per revolution with spindle speed 0"};
      return feed_ * rpm_ / 60;
    }
    return feed_ / 60;
  }

  void Move(bool exact_once) {
    const Block& b = block_;
    const bool arc = motion_ == 2 || motion_ == 3;
    const bool any = HasAxis() || (arc && (b.Has('I') || b.Has('J') || b.Has('K')));
    if (!any) {
      if (b.has_cr) Warn("CR= without an arc move is ignored");
      return;
    }
    static constexpr char kAxes[] = {'X', 'Y', 'Z'};
    Vec3 end = pos_;
    for (int i = 0; i < 3; ++i) {
      if (!b.Has(kAxes[i])) continue;
      const double v = b.Value(kAxes[i], 0) * scale_;
      end[i] = absolute_ ? v : pos_[i] + v;
    }
    Segment s;
    s.line = Line();
    s.end = end;
    s.feed = motion_ == 0 ? 0 : feed_;
    s.corner_tolerance = exact_mode_ ? -1 : tolerance_;
    s.stop_after = exact_once;
    if (arc) {
      Arc(s, end);
    } else {
      Vec3 d{};
      double length = 0;
      for (int i = 0; i < 3; ++i) {
        d[i] = end[i] - pos_[i];
        length += d[i] * d[i];
      }
      length = std::sqrt(length);
      if (length < 1e-9) {
        pos_ = end;
        return;
      }
      for (double& c : d) c /= length;
      s.kind = motion_ == 0 ? SegmentKind::kRapid : SegmentKind::kFeed;
      s.length = length;
      s.dir_in = s.dir_out = d;
      limits_.Line(s, FeedSpeed(), !exact_mode_);
    }
    pos_ = end;
    Add(s);
  }

  void Arc(Segment& s, const Vec3& end) {
    const Block& b = block_;
    static constexpr int kPlanes[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    const int ia = kPlanes[plane_][0];
    const int ib = kPlanes[plane_][1];
    const int ic = kPlanes[plane_][2];
    const bool clockwise = motion_ == 2;
    const double a0 = pos_[ia], b0 = pos_[ib], a1 = end[ia], b1 = end[ib];
    const double h = end[ic] - pos_[ic];
    const bool by_radius = b.has_cr || b.Has('R');
    double ca = 0, cb = 0, r = 0, sweep = 0;
    if (by_radius) {
      const double cr = (b.has_cr ? b.cr : b.Value('R', 0)) * scale_;
      const double chord = std::hypot(a1 - a0, b1 - b0);
      if (chord < 1e-9) throw Stop{"an arc by radius needs an end point apart from its start"};
      r = std::fabs(cr);
      if (r < chord / 2 - m_.arc_tolerance) {
        throw Stop{fmt::format("arc radius {:.4f} mm is smaller than half the chord {:.4f} mm", r,
                               chord / 2)};
      }
      r = std::max(r, chord / 2);
      sweep = 2 * std::asin(std::min(1.0, chord / (2 * r)));
      if (cr < 0) sweep = 2 * kPi - sweep;
      // The centre lies left of the chord for a short counter-clockwise arc.
      const double ma = (a0 + a1) / 2, mb = (b0 + b1) / 2;
      const double off = std::sqrt(std::max(0.0, r * r - chord * chord / 4));
      const double na = -(b1 - b0) / chord, nb = (a1 - a0) / chord;  // left normal
      const double side = (clockwise ? -1 : 1) * (cr < 0 ? -1 : 1);
      ca = ma + side * off * na;
      cb = mb + side * off * nb;
    } else {
      static constexpr char kOffsets[] = {'I', 'J', 'K'};
      ca = a0 + b.Value(kOffsets[ia], 0) * scale_;
      cb = b0 + b.Value(kOffsets[ib], 0) * scale_;
      r = std::hypot(a0 - ca, b0 - cb);
      const double r1 = std::hypot(a1 - ca, b1 - cb);
      if (r < 1e-9) throw Stop{"an arc whose centre is its start point"};
      if (std::fabs(r - r1) > m_.arc_tolerance) {
        throw Stop{fmt::format("the arc's end is {:.4f} mm off its circle (tolerance {:g} mm)",
                               std::fabs(r - r1), m_.arc_tolerance)};
      }
      const double t0 = std::atan2(b0 - cb, a0 - ca);
      const double t1 = std::atan2(b1 - cb, a1 - ca);
      sweep = clockwise ? t0 - t1 : t1 - t0;
      while (sweep <= 1e-12) sweep += 2 * kPi;
      while (sweep > 2 * kPi + 1e-12) sweep -= 2 * kPi;
    }
    const double along = r * sweep;
    const double length = std::sqrt(along * along + h * h);
    const double sign = clockwise ? -1 : 1;
    auto tangent = [&](double pa, double pb) {
      Vec3 t{};
      const double ra = (pa - ca) / r, rb = (pb - cb) / r;
      t[ia] = sign * -rb * along / length;
      t[ib] = sign * ra * along / length;
      t[ic] = h / length;
      return t;
    };
    s.kind = SegmentKind::kArc;
    s.length = length;
    s.dir_in = tangent(a0, b0);
    s.dir_out = tangent(a1, b1);
    limits_.Arc(s, ia, ib, ic, r, h, FeedSpeed(), !exact_mode_);
  }

  void Add(Segment s) {
    s.tag = added_++;
    planner_.Add(s);
  }

  void Flush(std::uint64_t upto) {
    while (!pending_.empty() && pending_.front().before <= upto) {
      PendingEvent e = std::move(pending_.front());
      pending_.pop_front();
      switch (e.kind) {
        case Pending::kBegin:
          current_ = std::move(e.stretch);
          if (sink_ != nullptr) sink_->OnToolBegins(*current_);
          break;
        case Pending::kEnd:
          Report();
          break;
        case Pending::kWarning:
          if (result_.warnings.size() < options_.kept_warnings) {
            result_.warnings.push_back(e.diagnostic);
          } else {
            ++result_.warnings_left_out;
          }
          if (sink_ != nullptr) sink_->OnDiagnostic(e.diagnostic);
          break;
      }
    }
  }

  void Report() {
    if (current_ && current_->cuts > 0) {
      if (options_.keep_plan) result_.plan.push_back(*current_);
      if (sink_ != nullptr) sink_->OnToolEnds(*current_);
    }
    current_.reset();
  }

  void Planned(const Segment& s) {
    Flush(s.tag);
    const bool cutting = s.kind == SegmentKind::kFeed || s.kind == SegmentKind::kArc;
    Totals& t = result_.totals;
    (cutting ? t.main : t.idle) += s.time;
    switch (s.kind) {
      case SegmentKind::kRapid:
        t.rapid += s.time;
        break;
      case SegmentKind::kFeed:
      case SegmentKind::kArc:
        t.feed += s.time;
        break;
      case SegmentKind::kDwell:
        t.dwell += s.time;
        break;
      case SegmentKind::kToolChange:
        t.tool_change += s.time;
        break;
      case SegmentKind::kSpindle:
        t.spindle += s.time;
        break;
    }
    if (cutting && current_) {
      current_->cutting += s.time;
      ++current_->cuts;
    }
    if (sink_ != nullptr) {
      BlockRecord r{s.line, s.kind, s.length, s.v_in, s.v_peak, s.v_out,
                    s.time, s.end,  s.feed,   t.main, t.idle};
      sink_->OnBlock(r);
    }
  }

  void End() {
    EndStretch();
    planner_.Finish();
    Flush(UINT64_MAX);
    result_.totals.ended = true;
    if (sink_ != nullptr) sink_->OnEnd(result_.totals);
  }

  const Machine& m_;
  SimulationSink* sink_;
  const SimulationOptions& options_;
  ProgramSource& source_;
  MoveLimits limits_;
  MotionPlanner planner_;
  std::deque<PendingEvent> pending_;
  std::uint64_t added_ = 0;
  std::vector<Frame> frames_;
  Block block_;
  Simulation result_;
  std::optional<ToolStretch> current_;
  bool ended_ = false;

  // Modal state.
  int motion_ = 0;
  int plane_ = 0;
  double scale_ = 1;
  bool absolute_ = true;
  bool per_rev_ = false;
  bool exact_mode_ = false;
  double tolerance_ = m_.junction_deviation;
  double feed_ = 0;
  bool feed_set_ = false;
  double speed_ = 0;
  double rpm_ = 0;
  int direction_ = 0;
  Vec3 pos_{};
  std::string selected_;
  std::int32_t selected_line_ = 0;
  std::string tool_;
  std::int32_t edge_ = 0;
};

}  // namespace

void MemoryProgramSource::Put(std::string name, std::string text) {
  programs_[UpperName(name)] = std::move(text);
}

std::unique_ptr<std::istream> MemoryProgramSource::Open(std::string_view name) {
  const auto it = programs_.find(UpperName(name));
  if (it == programs_.end()) return nullptr;
  return std::make_unique<std::istringstream>(it->second);
}

std::string Diagnostic::Describe() const {
  return fmt::format("{}, line {}: {}", program, line, text);
}

Simulation Simulate(std::istream& main, const std::string& name, ProgramSource& subprograms,
                    const Machine& machine, SimulationSink* sink,
                    const SimulationOptions& options) {
  return Engine(machine, sink, options, subprograms).Run(main, name);
}

}  // namespace tpgsim::sim
