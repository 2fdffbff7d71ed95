#include "ncsim/comp_path.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <numbers>

#include "ncsim/ngc_alarm.h"

namespace tpgsim::sim {
namespace {

constexpr double kPi = std::numbers::pi;
// The plane's first, second and perpendicular axes (G17, G18, G19).
constexpr std::array<int, 3> kAxes[3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};

const char* CodeName(int code) {
  switch (code) {
    case 410:
      return "G41";
    case 420:
      return "G42";
    case 411:
      return "G41.1";
    default:
      return "G42.1";
  }
}

double Angle(const Vec3& p, const Vec3& c, const std::array<int, 3>& axes) {
  const auto a = static_cast<std::size_t>(axes[0]);
  const auto b = static_cast<std::size_t>(axes[1]);
  return std::atan2(p[b] - c[b], p[a] - c[a]);
}

// Distance of two points in the plane.
double Apart(const Vec3& p, const Vec3& q, const std::array<int, 3>& axes) {
  const auto a = static_cast<std::size_t>(axes[0]);
  const auto b = static_cast<std::size_t>(axes[1]);
  return std::hypot(p[a] - q[a], p[b] - q[b]);
}

// Angle from `from` to `to` in the arc's direction, in (-π, π].
double Turn(double from, double to, bool clockwise) {
  double d = clockwise ? from - to : to - from;
  while (d > kPi) d -= 2 * kPi;
  while (d <= -kPi) d += 2 * kPi;
  return d;
}

// Angle swept from `from` to `to` in the arc's direction, in (0, 2π].
double Sweep(double from, double to, bool clockwise) {
  double s = clockwise ? from - to : to - from;
  while (s <= 1e-12) s += 2 * kPi;
  while (s > 2 * kPi + 1e-12) s -= 2 * kPi;
  return s;
}

}  // namespace

CompPath::CompPath(Executor& executor, const ToolTable* table)
    : executor_(executor), table_(table), comp_([this](const CompMove& m) { Emit(m); }) {}

template <typename F>
void CompPath::Guard(F&& f) {
  try {
    f();
  } catch (const CutterCompAlarm& alarm) {
    throw Alarm{alarm.text, alarm.line};
  }
}

void CompPath::Change(int code, const Block& block) {
  const std::int32_t line = executor_.Line();
  if (code == 400) {
    Guard([&] { comp_.Stop(line); });
    return;
  }
  const double radius = Radius(block, code);
  const int plane = (executor_.State().modal.plane - 170) / 10;
  Guard([&] {
    comp_.SetPlane(plane, line);
    comp_.Start(code == 410 || code == 411 ? CompSide::kLeft : CompSide::kRight, radius, line);
  });
}

void CompPath::Plane(int code) {
  if (code != 170 && code != 180 && code != 190) return;
  Guard([&] { comp_.SetPlane((code - 170) / 10, executor_.Line()); });
}

double CompPath::Radius(const Block& block, int code) {
  const ProgramState& state = executor_.State();
  const char* name = CodeName(code);
  if (code == 411 || code == 421) {
    if (!block.Has('D')) throw Alarm{fmt::format("{} without D, the tool's diameter", name)};
    const double d = block.Value('D', 0);
    if (d < 0) throw Alarm{fmt::format("{} D{:g}: a negative diameter", name, d)};
    return d / 2 * state.modal.Scale();
  }
  // D names a tool of the table; without D (or D0) the tool in the spindle counts. A tool
  // known by name (our dialect, where D is its edge) has no row to take a radius from.
  std::int32_t spindle = 0;
  if (!state.tool.empty()) {
    const char* end = state.tool.data() + state.tool.size();
    const auto [at, error] = std::from_chars(state.tool.data(), end, spindle);
    if (error != std::errc{} || at != end) {
      executor_.Warn(
          fmt::format("{} with tool {}: no tool number to find its radius by, "
                      "compensation at radius 0",
                      name, state.tool));
      return 0;
    }
  }
  std::int32_t tool = 0;
  if (block.Has('D')) {
    const double d = block.Value('D', 0);
    if (d < 0 || d != std::floor(d) || d > 1e9) {
      throw Alarm{fmt::format("{} D{:g}: D must be a tool number", name, d)};
    }
    tool = static_cast<std::int32_t>(d);
  }
  if (tool == 0) tool = spindle;
  if (tool == 0) return 0;
  if (const auto it = state.tools.find(tool); it != state.tools.end()) {
    return it->second.diameter / 2;
  }
  if (table_ != nullptr)
    throw Alarm{fmt::format("{}: tool {} is not in the tool table", name, tool)};
  executor_.Warn(fmt::format(
      "{} with tool {}: no tool table gives its radius, compensation at radius 0", name, tool));
  return 0;
}

void CompPath::Put(const PathMove& move) {
  if (comp_.idle()) {
    first_tag_ += held_.size();
    held_.clear();
    next_->Put(move);
    return;
  }
  CompMove m;
  switch (move.kind) {
    case SegmentKind::kRapid:
      m.kind = CompMove::Kind::kRapid;
      break;
    case SegmentKind::kFeed:
      m.kind = CompMove::Kind::kFeed;
      break;
    case SegmentKind::kArc:
      m.kind = CompMove::Kind::kArc;
      break;
    default:
      m.kind = CompMove::Kind::kOther;
  }
  m.start = move.start;
  m.end = move.end;
  m.centre = move.centre;
  m.clockwise = move.clockwise;
  if (m.kind == CompMove::Kind::kArc) {
    const double base = Sweep(Angle(move.start, move.centre, move.axes),
                              Angle(move.end, move.centre, move.axes), move.clockwise);
    m.turns = std::max(0, static_cast<int>(std::lround((move.sweep - base) / (2 * kPi))));
  }
  m.line = move.line;
  m.tag = next_tag_++;
  held_.push_back(move);
  Guard([&] { comp_.Move(m); });
}

void CompPath::Emit(const CompMove& m) {
  while (first_tag_ < m.tag && !held_.empty()) {
    held_.pop_front();
    ++first_tag_;
  }
  const PathMove& original = held_.at(m.tag - first_tag_);
  PathMove out = original;
  out.start = m.start;
  out.end = m.end;
  if (m.kind == CompMove::Kind::kArc) {
    const std::array<int, 3>& axes = kAxes[comp_.plane()];
    if (m.corner) {
      // Around a corner on the way to a rapid the tool takes the chord, at rapid.
      if (original.kind != SegmentKind::kRapid) {
        out.kind = SegmentKind::kArc;
        out.axes = axes;
        out.centre = m.centre;
        out.clockwise = m.clockwise;
        out.sweep =
            Sweep(Angle(m.start, m.centre, axes), Angle(m.end, m.centre, axes), m.clockwise);
      }
      out.stop_after = false;
    } else if (Apart(m.centre, original.centre, axes) > 1e-9) {
      // An entry arc: a circle of its own from the tool to the offset end.
      out.centre = m.centre;
      out.sweep = Sweep(Angle(m.start, m.centre, axes), Angle(m.end, m.centre, axes), m.clockwise) +
                  2 * kPi * m.turns;
    } else {
      // The offset arc keeps its centre and turns; its ends moved by what the corners took.
      out.sweep =
          original.sweep -
          Turn(Angle(original.start, m.centre, axes), Angle(m.start, m.centre, axes), m.clockwise) +
          Turn(Angle(original.end, m.centre, axes), Angle(m.end, m.centre, axes), m.clockwise);
      out.centre = m.centre;
    }
    // An arc of the tool's own radius leaves its centre only along the axis.
    if (out.kind == SegmentKind::kArc && Apart(out.start, out.centre, axes) < 1e-9) {
      out.kind = SegmentKind::kFeed;
    }
  }
  next_->Put(out);
}

void CompPath::Flush() {
  Guard([&] { comp_.Flush(); });
  first_tag_ += held_.size();
  held_.clear();
}

}  // namespace tpgsim::sim
