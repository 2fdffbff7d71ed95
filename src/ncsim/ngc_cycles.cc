// Motion of its own kind: canned cycles expanded into their rapids, feeds, pecks and dwells,
// threading at pitch times spindle speed, and splines timed along the curve.
#include <fmt/format.h>

#include <cmath>
#include <functional>

#include "ncsim/ngc_executor.h"
#include "ncsim/ngc_lathe.h"

namespace tpgsim::sim {
namespace {

constexpr char kAxes[] = {'X', 'Y', 'Z'};
constexpr int kPlanes[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
// How far a peck backs off (G73) or stops short of the last depth (G83), mm.
constexpr double kPeckClearance = 0.254;
// Curves are measured to this, mm.
constexpr double kCurveTolerance = 1e-5;
// A lathe cycle's layers times the elements each looks at.
constexpr double kLatheWork = 5e7;

double Distance(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Length of curve f over [t0, t1] by adaptive subdivision: split until the chord and the
// two half chords agree.
double CurveLength(const std::function<Vec3(double)>& f, double t0, double t1, const Vec3& p0,
                   const Vec3& p1, int depth) {
  const double tm = (t0 + t1) / 2;
  const Vec3 pm = f(tm);
  const double chord = Distance(p0, p1);
  const double halves = Distance(p0, pm) + Distance(pm, p1);
  // The polyline falls short of the curve by about a third of what the split added.
  if (depth >= 24 || (depth >= 3 && halves - chord < kCurveTolerance)) {
    return halves + (halves - chord) / 3;
  }
  return CurveLength(f, t0, tm, p0, pm, depth + 1) + CurveLength(f, tm, t1, pm, p1, depth + 1);
}

Vec3 Unit(const Vec3& from, const Vec3& to) {
  const double d = Distance(from, to);
  if (d < 1e-12) return {};
  return {(to[0] - from[0]) / d, (to[1] - from[1]) / d, (to[2] - from[2]) / d};
}

}  // namespace

void Executor::Cycle() {
  ModalState& m = state_.modal;
  const Block& b = *b_;
  const int plane = (m.plane - 170) / 10;
  const int ia = kPlanes[plane][0], ib = kPlanes[plane][1], ic = kPlanes[plane][2];
  const double scale = m.Scale();
  const auto kc = static_cast<std::size_t>(ic);
  if (!m.in_cycle) {
    m.in_cycle = true;
    m.cycle_start = state_.position[kc];
  }
  if (b.Has('R')) m.cycle_r = b.Value('R', 0) * scale;
  if (b.Has(kAxes[ic])) m.cycle_z = b.Value(kAxes[ic], 0) * scale;
  if (b.Has('P')) m.cycle_p = b.Value('P', 0);
  if (b.Has('Q')) m.cycle_q = std::fabs(b.Value('Q', 0)) * scale;
  if (!b.Has('R') && !b.Has(kAxes[ic]) && !b.Has(kAxes[ia]) && !b.Has(kAxes[ib]) && !b.Has('@') &&
      !b.Has('^')) {
    return;
  }
  const int repeats = b.Has('L') ? WholeWord('L', 0, 100000) : 1;
  double r = 0, z = 0;
  if (m.absolute) {
    r = state_.origin[kc] + m.cycle_r;
    z = state_.origin[kc] + m.cycle_z;
  } else {
    // Incremental R counts from where the cycle began, Z from R.
    r = m.cycle_start + m.cycle_r;
    z = r + m.cycle_z;
  }
  if (z > r + 1e-9) {
    throw Alarm{
        fmt::format("canned cycle G{:g}: the bottom lies above the R plane", m.motion / 10.0)};
  }
  if ((m.motion == 730 || m.motion == 830) && m.cycle_q <= 0) {
    throw Alarm{fmt::format("canned cycle G{:g} without a peck depth Q", m.motion / 10.0)};
  }
  // Below the R plane the cycle first rises to it (an exception out of here ends the run).
  if (state_.position[kc] < r) {
    Vec3 up = state_.position;
    up[kc] = r;
    Straight(up, true);
  }
  // A cycle's moves stop exactly at each end, whatever the path mode.
  const bool exact = m.exact_stop;
  m.exact_stop = true;
  Vec3 hole = state_.position;
  const bool polar = b.Has('@') || b.Has('^');
  for (int n = 0; n < repeats; ++n) {
    if (polar) {
      const Vec3 xy = Polar(hole);
      hole[0] = xy[0];
      hole[1] = xy[1];
      CycleAt(hole, ia, ib, ic, r, z);
      continue;
    }
    for (int axis : {ia, ib}) {
      const auto k = static_cast<std::size_t>(axis);
      if (!b.Has(kAxes[axis])) continue;
      const double v = AxisValue(axis);
      hole[k] = m.absolute ? state_.origin[k] + v : hole[k] + v;
    }
    CycleAt(hole, ia, ib, ic, r, z);
  }
  m.exact_stop = exact;
}

void Executor::CycleAt(const Vec3& hole, int ia, int ib, int ic, double r, double z) {
  ModalState& m = state_.modal;
  const auto ka = static_cast<std::size_t>(ia), kb = static_cast<std::size_t>(ib),
             kc = static_cast<std::size_t>(ic);
  auto at = [&](double height) {
    Vec3 p = state_.position;
    p[kc] = height;
    return p;
  };
  Vec3 over = state_.position;
  over[ka] = hole[ka];
  over[kb] = hole[kb];
  Straight(over, true);
  Straight(at(r), true);
  auto dwell = [&] {
    if (m.cycle_p < 0) throw Alarm{"canned cycle with a negative dwell P"};
    if (m.cycle_p > 0) Stand(SegmentKind::kDwell, m.cycle_p);
  };
  auto reverse = [&] {
    if (m_.spindle_wait && m.rpm > 0) Stand(SegmentKind::kSpindle, 2 * m.rpm / m_.spindle_ramp);
  };
  switch (m.motion) {
    case 730: {  // chip breaking: back off a little after each peck
      double depth = r;
      while (depth > z + 1e-9) {
        depth = std::max(depth - m.cycle_q, z);
        Straight(at(depth), false);
        if (depth > z + 1e-9) Straight(at(depth + kPeckClearance), true);
      }
      break;
    }
    case 830: {  // deep hole: out to R after each peck, back down to just above the last
      double depth = r;
      while (depth > z + 1e-9) {
        const double last = depth;
        if (last < r) Straight(at(last + kPeckClearance), true);
        depth = std::max(depth - m.cycle_q, z);
        Straight(at(depth), false);
        if (depth > z + 1e-9) Straight(at(r), true);
      }
      break;
    }
    case 820:
    case 880:
      Straight(at(z), false);
      dwell();
      break;
    case 850:
      Straight(at(z), false);
      Straight(at(r), false);
      break;
    case 860: {
      Straight(at(z), false);
      dwell();
      const double rpm = m.rpm;
      m.rpm = 0;
      Straight(at(m.retract == 980 ? std::max(m.cycle_start, r) : r), true);
      m.rpm = rpm;
      if (m_.spindle_wait && rpm > 0) Stand(SegmentKind::kSpindle, rpm / m_.spindle_ramp);
      break;
    }
    case 890:
      Straight(at(z), false);
      dwell();
      Straight(at(r), false);
      break;
    case 840:
    case 740:
      Straight(at(z), false);
      dwell();
      reverse();
      Straight(at(r), false);
      reverse();
      break;
    default:  // G81, G87
      Straight(at(z), false);
      break;
  }
  Straight(at(m.retract == 980 ? std::max(m.cycle_start, r) : r), true);
}

void Executor::Thread() {
  const ModalState& m = state_.modal;
  if (!b_->Has('K')) throw Alarm{"G33 without its pitch K"};
  if (m.rpm <= 0) throw Alarm{"G33 with the spindle standing still"};
  const double pitch = std::fabs(b_->Value('K', 0)) * m.Scale();
  Straight(Target(), false, pitch * m.rpm);
}

void Executor::RigidTap() {
  const ModalState& m = state_.modal;
  if (!b_->Has('K')) throw Alarm{"G33.1 without its pitch K"};
  if (m.rpm <= 0) throw Alarm{"G33.1 with the spindle standing still"};
  const double feed = std::fabs(b_->Value('K', 0)) * m.Scale() * m.rpm;
  const Vec3 start = state_.position;
  Straight(Target(), false, feed);
  if (m_.spindle_wait) Stand(SegmentKind::kSpindle, 2 * m.rpm / m_.spindle_ramp);
  Straight(start, false, feed);
  if (m_.spindle_wait) Stand(SegmentKind::kSpindle, 2 * m.rpm / m_.spindle_ramp);
}

// G76: passes of decreasing depth J * n^(1/R) down to K, then H spring passes, each at
// pitch times spindle speed from the drive line's start to Z.
void Executor::Lathe() {
  const ModalState& m = state_.modal;
  const Block& b = *b_;
  for (char c : {'P', 'Z', 'I', 'J', 'K'}) {
    if (!b.Has(c)) throw Alarm{fmt::format("G76 without its {} word", c)};
  }
  if (m.rpm <= 0) throw Alarm{"G76 with the spindle standing still"};
  const double scale = m.Scale();
  const double pitch = std::fabs(b.Value('P', 0)) * scale;
  const double feed = pitch * m.rpm;
  const double peak = b.Value('I', 0) * scale;
  const double first = std::fabs(b.Value('J', 0)) * scale;
  const double full = std::fabs(b.Value('K', 0)) * scale;
  const double degression = b.Has('R') ? b.Value('R', 1) : 1;
  const int springs = b.Has('H') ? WholeWord('H', 0, 1000) : 0;
  if (first <= 0 || full <= 0 || degression < 1) {
    throw Alarm{"G76 needs J and K above 0 and R of at least 1"};
  }
  const Vec3 start = state_.position;
  Vec3 end = start;
  end[2] = state_.origin[2] + b.Value('Z', 0) * scale;
  const double away = peak < 0 ? -1 : 1;
  auto pass = [&](double depth) {
    Vec3 in = start;
    in[0] = start[0] + peak + away * depth;
    Straight(in, true);
    Vec3 out = end;
    out[0] = in[0];
    Straight(out, false, feed);
    Vec3 back = end;
    back[0] = start[0];
    Straight(back, true);
    Straight(start, true);
  };
  for (int n = 1; n < 100000; ++n) {
    const double depth = first * std::pow(n, 1 / degression);
    if (depth >= full - 1e-9) break;
    pass(depth);
  }
  for (int n = 0; n <= springs; ++n) pass(full);
}

// G70-G72 in RS274/NGC: the block's X and Z are the cycle's start point, not a target.
// The profile subroutine Q runs with its moves held; when it returns, FinishProfile cuts
// the passes from them.
void Executor::LatheCycle() {
  const int code = state_.modal.motion;
  const std::string name = fmt::format("G{:g}", code / 10.0);
  if (!b_->Has('Q')) throw Alarm{fmt::format("{} without the Q of its profile subroutine", name)};
  if (profile_depth_ > 0) throw Alarm{fmt::format("{} inside the profile of a lathe cycle", name)};
  if (state_.modal.plane != 180) throw Alarm{fmt::format("{} needs the XZ plane (G18)", name)};
  if (code != 700 && state_.modal.cutter_comp != 400) {
    throw Alarm{fmt::format("{} with cutter radius compensation on", name)};
  }
  const double scale = state_.modal.Scale();
  LatheJob job;
  job.code = code;
  job.d = b_->Value('D', 0) * scale;
  job.e = b_->Value('E', 0) * scale;
  if (job.d < 0 || job.e < 0) throw Alarm{fmt::format("{} needs D and E of at least 0", name)};
  if (code == 700) {
    job.passes = b_->Has('P') ? WholeWord('P', 1, 1000) : 1;
  } else {
    job.increment = b_->Has('I') ? b_->Value('I', 1) * scale : 1;
    job.retract = b_->Has('R') ? b_->Value('R', 0.5) * scale : 0.5;
    if (!(job.increment > 0))
      throw Alarm{fmt::format("{} needs a cutting increment I above 0", name)};
    if (job.retract < 0)
      throw Alarm{fmt::format("{} needs a retract distance R of at least 0", name)};
  }
  Vec3 start = state_.position;
  if (b_->Has('X') || b_->Has('Z')) {
    const Vec3 target = Target();
    start[0] = target[0];
    start[2] = target[2];
  }
  Straight(start, true);
  job.start = start;
  lathe_ = job;
  profile_.clear();
  profile_corner_.clear();
  CallSub(fmt::format("{:g}", b_->Value('Q', 0)), {});
  profile_depth_ = state_.calls.size();
}

void Executor::LatheArc(const Vec3& end, const Vec3& centre, bool clockwise, double sweep) {
  if (sweep < 1e-12) {
    state_.position = end;
    return;
  }
  PathMove move;
  move.kind = SegmentKind::kArc;
  move.start = state_.position;
  move.end = end;
  move.axes = {2, 0, 1};
  move.centre = centre;
  move.clockwise = clockwise;
  move.sweep = sweep;
  move.feed = FeedRate();
  move.programmed_feed = state_.modal.feed * state_.modal.Scale();
  move.corner_tolerance = state_.modal.exact_stop ? -1 : state_.modal.tolerance;
  move.line = Line();
  state_.position = end;
  Emit(move);
}

// The profile subroutine has returned. Its first move leads from the start point to the
// profile; the rest is the profile, worked in a plane of u (along the cut: Z for G71, X for
// G72, for G70 Z where the profile runs one way along it) and v across it. Everything is
// set off towards the start point. Each pass comes from beside the start point: at its v,
// and at its u unless that lies beyond the profile's first point, then at that point's u.
void Executor::FinishProfile() {
  using lathe::Element;
  using lathe::Point;
  profile_depth_ = 0;
  const std::vector<PathMove> moves = std::move(profile_);
  const std::vector<double> corners = std::move(profile_corner_);
  profile_.clear();
  profile_corner_.clear();
  const LatheJob job = lathe_;
  const Vec3 s = job.start;
  state_.position = s;
  const std::string name = fmt::format("G{:g}", job.code / 10.0);
  std::vector<std::size_t> path;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (Moves(moves[i].kind)) path.push_back(i);
  }
  if (path.empty()) return;
  // Frame: along Z (u = Z, v = X) or along X (u = X, v = Z).
  auto elements = [&](bool along_z) {
    std::vector<Element> out;
    std::vector<double> rounds;
    auto pt = [&](const Vec3& p) { return along_z ? Point{p[2], p[0]} : Point{p[0], p[2]}; };
    for (std::size_t i = 1; i < path.size(); ++i) {
      const PathMove& m = moves[path[i]];
      Element e;
      e.a = pt(m.start);
      e.b = pt(m.end);
      if (m.kind == SegmentKind::kArc) {
        if (m.axes[2] != 1) throw Alarm{fmt::format("{} needs the XZ plane (G18)", name)};
        if (m.sweep > 2 * M_PI - 1e-9) {
          throw Alarm{fmt::format("{}: the profile turns back on itself (a full circle)", name)};
        }
        e.arc = true;
        e.c = pt(m.centre);
        e.r = std::hypot(e.a[0] - e.c[0], e.a[1] - e.c[1]);
        e.ccw = along_z ? !m.clockwise : m.clockwise;
      }
      if (std::hypot(e.b[0] - e.a[0], e.b[1] - e.a[1]) < 1e-9 && !e.arc) continue;
      out.push_back(e);
      rounds.push_back(path[i] < corners.size() ? corners[path[i]] : 0);
    }
    // Fillets and chamfers, from the last so that the indices hold.
    for (std::size_t i = rounds.size(); i-- > 0;) {
      if (rounds[i] == 0) continue;
      if (!lathe::RoundCorner(out, i, rounds[i])) {
        throw Alarm{
            fmt::format("{}: a fillet or chamfer of the profile cannot be built (next to an arc, "
                        "or longer than its moves)",
                        name)};
      }
    }
    return out;
  };
  bool along_z = job.code / 10 != 72;
  std::vector<Element> profile = elements(along_z);
  int dir_u = 0;
  bool ok = lathe::Monotonic(profile, 0, dir_u);
  if (job.code == 700 && (!ok || dir_u == 0)) {
    along_z = false;
    profile = elements(false);
    ok = lathe::Monotonic(profile, 0, dir_u);
  }
  if (!ok) {
    throw Alarm{
        fmt::format("{}: the profile does not run one way along {}", name, along_z ? 'Z' : 'X')};
  }
  auto xyz = [&](const Point& p) {
    Vec3 out = s;
    out[along_z ? 2 : 0] = p[0];
    out[along_z ? 0 : 2] = p[1];
    return out;
  };
  auto feed_along = [&](const std::vector<Element>& elems) {
    for (const Element& e : elems) {
      if (!e.arc) {
        Straight(xyz(e.b), false);
        continue;
      }
      LatheArc(xyz(e.b), xyz(e.c), along_z ? !e.ccw : e.ccw, lathe::Sweep(e));
    }
  };
  const Point start = along_z ? Point{s[2], s[0]} : Point{s[0], s[2]};
  const Vec3& lead_end = moves[path.front()].end;
  const Point first = along_z ? Point{lead_end[2], lead_end[0]} : Point{lead_end[0], lead_end[2]};
  if (profile.empty()) {
    Straight(lead_end, true);
    return;
  }
  if (dir_u == 0)
    throw Alarm{fmt::format("{}: the profile does not move along {}", name, along_z ? 'Z' : 'X')};
  const Point last = profile.back().b;
  int dir_v = first[1] > start[1] + 1e-9 ? 1 : first[1] < start[1] - 1e-9 ? -1 : 0;
  if (dir_v == 0) dir_v = last[1] > first[1] ? -1 : 1;
  const int side = -dir_v * dir_u;
  const Point lead{(first[0] - start[0]) * dir_u > 0 ? start[0] : first[0], start[1]};
  std::string error;
  auto offset = [&](double distance) {
    std::vector<Element> out = lathe::Offset(profile, distance, side, error);
    if (!error.empty()) throw Alarm{fmt::format("{}: {}", name, error)};
    return out;
  };
  if (job.code == 700) {
    // Passes from D down to E off the profile, the last one at E.
    for (int pass = job.passes; pass >= 1; --pass) {
      const double distance = (pass - 1) * (job.d - job.e) / job.passes + job.e;
      const std::vector<Element> off = offset(distance);
      Straight(xyz(lead), true);
      Straight(xyz(off.front().a), true);
      feed_along(off);
    }
    return;
  }
  // Roughing: layers of constant v from the start point's v towards the profile, I apart,
  // each from the line leading to the set-off profile's start to where it meets the
  // set-off profile or the line closing it back to the start point's v.
  const int variant = job.code % 10;  // 0 all, 1 no pockets, 2 the pockets left
  const std::vector<Element> bound = offset(job.d);
  const std::vector<Element> final_pass = variant == 1 ? lathe::Bridged(bound, dir_v) : bound;
  const Point entry = bound.front().a;
  const Point end = final_pass.back().b;
  const Point close{end[0], start[1]};
  std::vector<Element> boundary = variant == 1 ? final_pass : bound;
  Element closing;
  closing.a = end;
  closing.b = close;
  boundary.push_back(closing);
  Straight(xyz(lead), true);
  if (variant == 2) {
    PocketsOnly(bound, xyz, feed_along, dir_u, dir_v, job.increment, job.retract);
    Straight(xyz(close), false);
    return;
  }
  const double rise = entry[1] - lead[1];
  // Each layer looks at the whole boundary: bound the work, not only the layers.
  double work = 0;
  auto spend = [&](double amount) {
    work += amount;
    if (work > kLatheWork) {
      throw Alarm{fmt::format("{}: too many layers for so long a profile", name)};
    }
  };
  for (std::size_t k = 0;; ++k) {
    if (k > 100000) throw Alarm{fmt::format("{}: more than 100000 layers", name)};
    spend(static_cast<double>(boundary.size()));
    const double v = start[1] + static_cast<double>(k) * job.increment * dir_v;
    if ((entry[1] - v) * dir_v <= 1e-9) break;
    const double u0 =
        std::fabs(rise) < 1e-12 ? lead[0] : lead[0] + (entry[0] - lead[0]) * (v - lead[1]) / rise;
    const std::vector<double> cross = lathe::Crossings(boundary, v, u0, dir_u);
    if (cross.empty()) continue;
    // The layer's stretches in the material: the first from the lead line, then pockets.
    std::vector<std::pair<double, double>> cuts;
    auto inside = [&](double a, double b) {
      spend(static_cast<double>(boundary.size()));
      const std::optional<double> at = lathe::BoundaryAt(boundary, (a + b) / 2, dir_v);
      return at && (*at - v) * dir_v > 1e-9;
    };
    std::size_t j = 0;
    while (j + 1 < cross.size() && inside(cross[j], cross[j + 1])) ++j;
    // G7x.1 stops where the layer first meets the profile.
    if (variant == 1) cuts.emplace_back(u0, cross[0]);
    if (variant == 0) cuts.emplace_back(u0, cross[j]);
    if (variant != 1) {
      for (; j + 1 < cross.size(); ++j) {
        if (!inside(cross[j], cross[j + 1])) continue;
        const double a = cross[j];
        while (j + 1 < cross.size() && inside(cross[j], cross[j + 1])) ++j;
        cuts.emplace_back(a, cross[j]);
      }
    }
    for (const auto& [a, b] : cuts) {
      const double length = std::fabs(b - a);
      if (length < 1e-9) continue;
      const double r = std::min(job.retract, length / 2);
      Straight(xyz({a, v}), true);
      Straight(xyz({b, v}), false);
      Straight(xyz({b - r * dir_u, v - r * dir_v}), true);
      Straight(xyz({a + r * dir_u, v - r * dir_v}), true);
      Straight(xyz({a, v}), true);
    }
  }
  Straight(xyz(entry), true);
  feed_along(final_pass);
  Straight(xyz(close), false);
}

// G7x.2: along the set-off profile from its start, and in each pocket (where it turns back
// towards the axis the layers step to) layers from the pocket's rim down, I apart: each
// from where the profile comes down to it across to where it comes back up, back off R (at
// most half the layer), back above its start and fed down to it, then on down the profile.
void Executor::PocketsOnly(const std::vector<lathe::Element>& path,
                           const std::function<Vec3(const lathe::Point&)>& xyz,
                           const std::function<void(const std::vector<lathe::Element>&)>& feed,
                           int dir_u, int dir_v, double increment, double retract) {
  using lathe::Spot;
  auto before = [](const Spot& a, const Spot& b) {
    return a.i < b.i || (a.i == b.i && a.t < b.t - 1e-12);
  };
  Straight(xyz(path.front().a), true);
  Spot at{0, 0};
  double work = 0;
  for (const lathe::Pocket& pocket : lathe::Pockets(path, dir_v)) {
    feed(lathe::Slice(path, at, pocket.entry));
    at = pocket.entry;
    for (int j = 0;; ++j) {
      work += 3 * static_cast<double>(path.size());
      if (work > kLatheWork) throw Alarm{"a lathe cycle of too many layers for so long a profile"};
      const double v = pocket.top + j * increment * dir_v;
      std::optional<Spot> down = j == 0 ? std::optional<Spot>(at) : lathe::NextAt(path, at, v);
      if (!down || !before(*down, pocket.back)) break;
      const std::optional<Spot> up = lathe::NextAt(path, *down, v);
      if (!up || before(pocket.back, *up)) break;
      const double a = lathe::At(path, *down)[0], b = lathe::At(path, *up)[0];
      const std::optional<double> below = lathe::BoundaryAt(path, (a + b) / 2, dir_v);
      if (!below || (*below - v) * dir_v <= 1e-9) break;
      feed(lathe::Slice(path, at, *down));
      at = *down;
      const double r = std::min(retract, std::fabs(b - a) / 2);
      Straight(xyz({b, v}), false);
      Straight(xyz({b - r * dir_u, v - r * dir_v}), true);
      Straight(xyz({a + r * dir_u, v - r * dir_v}), true);
      Straight(xyz({a, v}), false);
    }
  }
  feed(lathe::Slice(path, at,
                    Spot{path.size() - 1, path.back().arc ? lathe::Sweep(path.back()) : 1}));
}

void Executor::Spline() {
  const ModalState& m = state_.modal;
  const Block& b = *b_;
  if (m.plane != 170) throw Alarm{"G5 and G5.1 need the XY plane (G17)"};
  const Vec3 p0 = state_.position;
  const Vec3 p3 = Target();
  const double scale = m.Scale();
  std::vector<Vec3> points{p0};
  if (m.motion == 51) {
    if (!b.Has('I') || !b.Has('J')) throw Alarm{"G5.1 needs I and J"};
    points.push_back({p0[0] + b.Value('I', 0) * scale, p0[1] + b.Value('J', 0) * scale, p0[2]});
  } else {
    if (!b.Has('P') || !b.Has('Q')) throw Alarm{"G5 needs P and Q"};
    Vec3 c1 = p0;
    if (b.Has('I') || b.Has('J')) {
      c1[0] += b.Value('I', 0) * scale;
      c1[1] += b.Value('J', 0) * scale;
    } else {
      c1[0] -= spline_pq_[0];  // continues the curve before
      c1[1] -= spline_pq_[1];
    }
    const Vec3 c2 = {p3[0] + b.Value('P', 0) * scale, p3[1] + b.Value('Q', 0) * scale, p3[2]};
    spline_pq_ = {b.Value('P', 0) * scale, b.Value('Q', 0) * scale, 0};
    points.push_back(c1);
    points.push_back(c2);
  }
  points.push_back(p3);
  Curve(points);
}

// A Bézier curve through `points` (start, controls, end) as one feed move.
void Executor::Curve(const std::vector<Vec3>& points) {
  const std::size_t n = points.size();
  auto at = [&](double t) {
    std::vector<Vec3> p = points;
    for (std::size_t level = 1; level < n; ++level) {
      for (std::size_t i = 0; i + level < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) p[i][k] = (1 - t) * p[i][k] + t * p[i + 1][k];
      }
    }
    return p[0];
  };
  // A control that cuts splines into pieces does so per control point (start and end too).
  const long pieces = std::lround(m_.spline_pieces) * static_cast<long>(n);
  PathCurve(at, points.front(), points.back(), pieces);
}

void Executor::PathCurve(const std::function<Vec3(double)>& at, const Vec3& start, const Vec3& end,
                         long pieces) {
  const double length = CurveLength(at, 0, 1, start, end, 0);
  state_.position = end;
  if (length < 1e-9) return;
  PathMove move;
  move.kind = SegmentKind::kFeed;
  move.feed = state_.modal.feed_mode == 930 ? InverseTimeFeed(length) : FeedRate();
  move.programmed_feed = state_.modal.feed * state_.modal.Scale();
  move.corner_tolerance = state_.modal.exact_stop ? -1 : state_.modal.tolerance;
  move.line = Line();
  if (pieces < 2) {
    move.start = start;
    move.end = end;
    move.length = length;
    move.dir_in = Unit(start, at(1e-4));
    move.dir_out = Unit(at(1 - 1e-4), end);
    move.stop_after = exact_once_;
    Emit(move);
    return;
  }
  // A control that runs the curve as pieces of equal parameter steps, each a block of its
  // own (with its block time) that joins the next along the curve's tangent: no exact stop
  // and no corner between them, whatever the path mode. A piece too short to move is run
  // with the one before it.
  move.start = start;
  move.dir_in = Unit(start, at(1e-4));
  move.length = 0;
  double t0 = 0;
  Vec3 p0 = start;
  for (long k = 1; k <= pieces; ++k) {
    const bool last = k == pieces;
    const double t1 = last ? 1 : static_cast<double>(k) / static_cast<double>(pieces);
    const Vec3 to = last ? end : at(t1);
    const double piece = CurveLength(at, t0, t1, p0, to, 0);
    t0 = t1;
    p0 = to;
    if (move.length > 0 && piece >= 1e-9) {
      Emit(move);
      move.corner_tolerance = std::max(move.corner_tolerance, 0.0);
      move.blocks = 0;
      move.start = move.end;
      move.dir_in = move.dir_out;
      move.length = 0;
    }
    move.length += piece;
    move.end = to;
    move.dir_out = last ? Unit(at(1 - 1e-4), end) : Unit(at(t1 - 1e-5), at(t1 + 1e-5));
  }
  move.stop_after = exact_once_;
  Emit(move);
}

// G5.2 collects control points (the current position first), G5.3 runs the curve.
void Executor::Nurbs() {
  const Block& b = *b_;
  if (motion_now_ == 53) {
    if (nurbs_.size() < 2) {
      nurbs_.clear();
      return;
    }
    const std::vector<std::array<double, 3>> cps = std::move(nurbs_);
    nurbs_.clear();
    const int count = static_cast<int>(cps.size());
    const int order = std::clamp(nurbs_order_, 2, count);
    // A clamped uniform knot vector.
    std::vector<double> knots;
    for (int i = 0; i < count + order; ++i) {
      if (i < order) {
        knots.push_back(0);
      } else if (i >= count) {
        knots.push_back(1);
      } else {
        knots.push_back(static_cast<double>(i - order + 1) / (count - order + 1));
      }
    }
    const double z = state_.position[2];
    auto at = [&](double t) {
      // de Boor in homogeneous coordinates.
      int span = order - 1;
      while (span < count - 1 && t >= knots[static_cast<std::size_t>(span + 1)]) ++span;
      std::vector<std::array<double, 3>> d(static_cast<std::size_t>(order));
      for (int j = 0; j < order; ++j) {
        const auto& c = cps[static_cast<std::size_t>(span - order + 1 + j)];
        d[static_cast<std::size_t>(j)] = {c[0] * c[2], c[1] * c[2], c[2]};
      }
      for (int r = 1; r < order; ++r) {
        for (int j = order - 1; j >= r; --j) {
          const int i = span - order + 1 + j;
          const double lo = knots[static_cast<std::size_t>(i)];
          const double hi = knots[static_cast<std::size_t>(i + order - r)];
          const double alpha = hi - lo > 0 ? (t - lo) / (hi - lo) : 0;
          for (std::size_t k = 0; k < 3; ++k) {
            d[static_cast<std::size_t>(j)][k] =
                (1 - alpha) * d[static_cast<std::size_t>(j - 1)][k] +
                alpha * d[static_cast<std::size_t>(j)][k];
          }
        }
      }
      const auto& p = d[static_cast<std::size_t>(order - 1)];
      return Vec3{p[0] / p[2], p[1] / p[2], z};
    };
    const Vec3 start{cps.front()[0], cps.front()[1], z};
    const Vec3 end{cps.back()[0], cps.back()[1], z};
    PathCurve(at, start, end);
    return;
  }
  if (nurbs_.empty()) {
    nurbs_.push_back({state_.position[0], state_.position[1], 1});
    nurbs_order_ = b.Has('L') ? WholeWord('L', 2, 10) : 3;
  }
  if (nurbs_.size() > 100000) throw Alarm{"a NURBS curve of more than 100000 points"};
  const double weight = b.Has('P') ? b.Value('P', 1) : 1;
  if (weight <= 0) throw Alarm{"a NURBS weight P must be above 0"};
  const Vec3 p = Target();
  nurbs_.push_back({p[0], p[1], weight});
}

}  // namespace tpgsim::sim
