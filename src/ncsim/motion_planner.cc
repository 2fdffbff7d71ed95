#include "ncsim/motion_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tpgsim::sim {

PlannerSettings PlannerSettings::Of(const Machine& machine) {
  return {machine.blend_normal_factor, machine.blend_length_share, machine.jerk,
          machine.settle_time,         machine.blend_shortens,     machine.blend_takes_rest,
          machine.rapid_feed_stop,     machine.blend_arcs,         machine.arc_accel_factor};
}

namespace {

// How far along either move from the corner its blend may reach; infinite without a share.
double BlendRoom(const Segment& before, const Segment& after, const PlannerSettings& settings) {
  const double k = settings.blend_length_share;
  if (k <= 0) return std::numeric_limits<double>::infinity();
  if (settings.blend_takes_rest)
    return std::min(std::max(0.0, before.length - before.used_at_start), k * after.length);
  return k * std::min(before.length, after.length);
}

// The blend arc at `speed`: only as large as the speed needs, within the tolerance and the
// room; its distance from the corner along each move is R·sqrt(1 - s²)/s.
double BlendRadius(const Segment& before, const Segment& after, double tolerance, double speed,
                   const PlannerSettings& settings, double s) {
  const double a = std::min(before.accel, after.accel) * settings.blend_normal_factor;
  double radius = std::min(speed * speed / a, tolerance * s / (1 - s));
  const double half_turn_sine = std::sqrt(std::max(0.0, 1 - s * s));
  if (half_turn_sine > 0)
    radius = std::min(radius, BlendRoom(before, after, settings) * s / half_turn_sine);
  return radius;
}

}  // namespace

double CornerSpeed(const Segment& before, const Segment& after, double tolerance,
                   const PlannerSettings& settings) {
  const double top = std::min(before.nominal, after.nominal);
  if (tolerance < 0) return 0;
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += before.dir_out[i] * after.dir_in[i];
  const double cos_theta = std::clamp(-dot, -1.0, 1.0);
  const double s = std::sqrt((1 - cos_theta) / 2);
  if (s >= 1 - 1e-12) return top;  // straight on
  const double a = std::min(before.accel, after.accel) * settings.blend_normal_factor;
  // s is the cosine of half the turn: the blend arc within `tolerance` of the corner.
  double radius = tolerance * s / (1 - s);
  if (settings.blend_length_share > 0) {
    // The arc touches each move at R·tan(turn/2) from the corner.
    const double half_turn_sine = std::sqrt(std::max(0.0, 1 - s * s));
    const double room = BlendRoom(before, after, settings);
    if (half_turn_sine > 0) radius = std::min(radius, room * s / half_turn_sine);
  }
  return std::min(top, std::sqrt(a * radius));
}

double BlendShortening(const Segment& before, const Segment& after, double tolerance, double speed,
                       const PlannerSettings& settings) {
  if (tolerance < 0 || speed <= 0) return 0;
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += before.dir_out[i] * after.dir_in[i];
  const double s = std::sqrt(std::clamp((1 + dot) / 2, 0.0, 1.0));  // cosine of half the turn
  if (s >= 1 - 1e-12 || s <= 1e-12) return 0;
  const double half_turn_sine = std::sqrt(1 - s * s);
  const double radius = BlendRadius(before, after, tolerance, speed, settings, s);
  const double turn = 2 * std::acos(s);
  const double cut = radius * (2 * half_turn_sine / s - turn);
  // Never more than half of either move.
  return std::clamp(cut, 0.0, 0.5 * std::min(before.length, after.length));
}

bool BlendArc(Segment& before, Segment& after, const PlannerSettings& settings, Segment& arc) {
  if (!Moves(before.kind) || !Moves(after.kind) || before.stop_after) return false;
  if (after.corner_tolerance < 0 || after.length <= 0) return false;
  if (before.length <= 0 && !before.trimmed) return false;
  if (settings.rapid_feed_stop &&
      (before.kind == SegmentKind::kRapid) != (after.kind == SegmentKind::kRapid)) {
    return false;
  }
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += before.dir_out[i] * after.dir_in[i];
  const double c = std::sqrt(std::clamp((1 + dot) / 2, 0.0, 1.0));  // cosine of half the turn
  if (c >= 1 - 1e-12 || c <= 1e-12) return false;
  const double tan_half = std::sqrt(1 - c * c) / c;
  auto across = [](const Segment& s) { return s.path_accel > 0 ? s.path_accel : s.accel; };
  const double a = std::min(across(before), across(after));
  const double normal = a * settings.blend_normal_factor;
  const double top = std::min(before.nominal, after.nominal);
  double radius = std::min(top * top / normal, after.corner_tolerance * c / (1 - c));
  // The room along each move: what the arc at its start left of the earlier one, the share
  // of the later one (or the share of the shorter of the two, by their programmed lengths);
  // without a share half of the later one, so that its end keeps room for the next arc.
  const double k = settings.blend_length_share;
  double room = std::min(before.length, (k > 0 ? 1 : 0.5) * after.length);
  if (k > 0) {
    room = std::min(room, settings.blend_takes_rest
                              ? k * after.length
                              : k * std::min(before.length + before.used_at_start, after.length));
  }
  radius = std::min(radius, room / tan_half);
  if (!(radius > 0)) return false;
  const double tangent = radius * tan_half;
  arc = Segment{};
  arc.kind = after.kind == SegmentKind::kRapid ? SegmentKind::kRapid : SegmentKind::kFeed;
  arc.tag = after.tag;
  arc.line = after.line;
  arc.program = after.program;
  arc.blend_arc = true;
  arc.length = radius * 2 * std::acos(c);
  arc.nominal = std::min(top, std::sqrt(normal * radius));
  arc.accel = a * settings.arc_accel_factor;
  arc.dir_in = before.dir_out;
  arc.dir_out = after.dir_in;
  arc.corner_tolerance = after.corner_tolerance;
  arc.feed = after.feed;
  arc.start = arc.end = before.end;
  before.length = std::max(0.0, before.length - tangent);
  before.trimmed = true;
  after.length = std::max(0.0, after.length - tangent);
  after.used_at_start = tangent;
  after.trimmed = true;
  return true;
}

double PlannedAccel(const Segment& s) {
  return s.ends_in_stop && !s.stop_after && s.stop_accel > 0 ? s.stop_accel : s.accel;
}

double SpeedChangeTime(double dv, double a, double jerk) {
  if (dv <= 0) return 0;
  if (jerk <= 0) return dv / a;
  // Jerk up to a, hold it, jerk down; without the hold when dv is too small to reach a.
  if (dv >= a * a / jerk) return dv / a + a / jerk;
  return 2 * std::sqrt(dv / jerk);
}

namespace {

// Trapezoid (jerk 0) or S-curve: each speed change is symmetric, so its distance is the
// mean of its two speeds times its time.
double JerkMoveTime(double length, double v, double vi, double ve, double a, double jerk,
                    double& peak) {
  auto up = [&](double p) { return SpeedChangeTime(p - vi, a, jerk); };
  auto down = [&](double p) { return SpeedChangeTime(p - ve, a, jerk); };
  auto distance = [&](double p) { return (p + vi) / 2 * up(p) + (p + ve) / 2 * down(p); };
  if (distance(v) <= length) {
    peak = v;
    return up(v) + down(v) + (length - distance(v)) / v;
  }
  double low = std::max(vi, ve);
  if (distance(low) >= length) {
    // The speeds were planned with the acceleration alone; the jerk cannot make the change
    // within the block, which then runs at the mean of its end speeds.
    peak = low;
    return vi + ve > 0 ? 2 * length / (vi + ve) : up(low) + down(low);
  }
  double high = v;
  for (int i = 0; i < 80; ++i) {  // the distance grows with the peak
    const double mid = (low + high) / 2;
    (distance(mid) < length ? low : high) = mid;
  }
  peak = (low + high) / 2;
  return up(peak) + down(peak);
}

}  // namespace

double MoveTime(double length, double v, double vi, double ve, double a, double& peak,
                double jerk) {
  if (length <= 0) {
    peak = std::max(vi, ve);
    return 0;
  }
  if (jerk > 0) return JerkMoveTime(length, v, vi, ve, a, jerk, peak);
  const double da = (v * v - vi * vi) / (2 * a);
  const double dd = (v * v - ve * ve) / (2 * a);
  if (da + dd <= length) {
    peak = v;
    return (v - vi) / a + (v - ve) / a + (length - da - dd) / v;
  }
  peak = std::sqrt(a * length + (vi * vi + ve * ve) / 2);
  peak = std::clamp(peak, std::max(vi, ve), v);
  return (2 * peak - vi - ve) / a;
}

MoveLimits::MoveLimits(const Machine& machine, double feed_override, double rapid_override)
    : m_(machine), feed_override_(feed_override), rapid_override_(rapid_override) {}

double MoveLimits::BlockCap(const Segment& s, double v) const {
  // A control that needs min_block_time per block cannot run a short block faster.
  if (m_.min_block_time > 0) v = std::min(v, s.length / m_.min_block_time);
  return v;
}

namespace {

// The highest cutting feed of axis i, mm/min.
double AxisFeed(const Machine& m, int i) {
  return m.axis_feed[i] > 0 ? std::min(m.axis_feed[i], m.rapid[i]) : m.rapid[i];
}

}  // namespace

void MoveLimits::Line(Segment& s, double feed, bool blended) const {
  double v = std::numeric_limits<double>::infinity();
  double vf = v;
  double a = v;
  for (int i = 0; i < 3; ++i) {
    const double c = std::fabs(s.dir_in[i]);
    if (c < 1e-12) continue;
    v = std::min(v, m_.rapid[i] / 60 / c);
    vf = std::min(vf, AxisFeed(m_, i) / 60 / c);
    a = std::min(a, m_.accel[i] / c);
  }
  if (s.kind == SegmentKind::kRapid) {
    if (m_.rapid_max > 0) v = std::min(v, m_.rapid_max / 60);
    s.nominal = v * rapid_override_;
  } else {
    s.nominal = std::min({feed * feed_override_, vf, m_.max_feed / 60});
  }
  s.nominal = BlockCap(s, s.nominal);
  s.accel = blended ? a * m_.blend_accel_factor : a;
  s.stop_accel = blended ? s.accel * m_.stop_accel_factor : 0;
}

void MoveLimits::Arc(Segment& s, int ia, int ib, int ic, double r, double h, double feed,
                     bool blended) const {
  double vf = std::min(AxisFeed(m_, ia), AxisFeed(m_, ib)) / 60;
  double a = std::min(m_.accel[ia], m_.accel[ib]);
  if (std::fabs(h) > 1e-12) {
    const double share = std::fabs(h) / s.length;
    vf = std::min(vf, AxisFeed(m_, ic) / 60 / share);
    a = std::min(a, m_.accel[ic] / share);
  }
  double along = a * m_.arc_accel_factor;
  const double held = m_.arc_speed_factor > 0 ? a * m_.arc_speed_factor : along;
  if (blended) along *= m_.blend_accel_factor;
  s.accel = along;
  s.path_accel = blended ? a * m_.blend_accel_factor : a;
  s.stop_accel = blended ? along * m_.stop_accel_factor : 0;
  s.nominal = std::min({feed * feed_override_, vf, m_.max_feed / 60});
  s.nominal = std::min(s.nominal, std::sqrt(0.866 * held * r));
  s.nominal = BlockCap(s, s.nominal);
}

void MoveLimits::Curve(Segment& s, double feed, bool blended) const {
  double vf = std::numeric_limits<double>::infinity();
  double a = vf;
  for (int i = 0; i < 3; ++i) {
    vf = std::min(vf, AxisFeed(m_, i) / 60);
    a = std::min(a, m_.accel[i]);
  }
  double along = a * m_.arc_accel_factor;
  if (blended) along *= m_.blend_accel_factor;
  s.accel = along;
  s.path_accel = blended ? a * m_.blend_accel_factor : a;
  s.stop_accel = blended ? along * m_.stop_accel_factor : 0;
  s.nominal = std::min({feed * feed_override_, vf, m_.max_feed / 60});
  s.nominal = BlockCap(s, s.nominal);
}

namespace {

// A move that takes part in the plan: one with a length, or one a blend arc used up.
bool Travels(const Segment& s) { return Moves(s.kind) && (s.length > 0 || s.trimmed); }

}  // namespace

void MotionPlanner::Add(const Segment& segment) {
  if (!settings_.blend_arcs) {
    Push(segment);
    return;
  }
  // The last move waits until the next one says how much of its end the corner's arc takes;
  // the window then only ever holds moves of their final length, so braking from its end
  // (a stop assumed after it) never has to be taken back.
  if (!pending_) {
    pending_ = segment;
    return;
  }
  Segment next = segment;
  Segment arc;
  const bool with_arc = BlendArc(*pending_, next, settings_, arc);
  Push(*pending_);
  if (with_arc) Push(arc);
  pending_ = next;
}

void MotionPlanner::Push(const Segment& segment) {
  // Planned where it is held.
  window_.push_back(segment);
  Segment& s = window_.back();
  Segment* before = window_.size() > 1 ? &window_[window_.size() - 2] : nullptr;
  const bool moves = Travels(s);
  // Where a rapid meets a feed the earlier move stops of its own, as a G9 block does.
  if (settings_.rapid_feed_stop && moves && before != nullptr && Moves(before->kind) &&
      (before->kind == SegmentKind::kRapid) != (s.kind == SegmentKind::kRapid)) {
    before->stop_after = true;
  }
  if (!moves || before == nullptr || !Moves(before->kind) || before->stop_after) {
    s.cap = 0;
  } else {
    s.cap = CornerSpeed(*before, s, s.corner_tolerance, settings_);
    if (settings_.blend_takes_rest && s.cap > 0 && s.corner_tolerance >= 0) {
      double dot = 0;
      for (int i = 0; i < 3; ++i) dot += before->dir_out[i] * s.dir_in[i];
      const double c = std::sqrt(std::clamp((1 + dot) / 2, 0.0, 1.0));  // cosine of half the turn
      if (c < 1 - 1e-12 && c > 1e-12) {
        const double r = BlendRadius(*before, s, s.corner_tolerance, s.cap, settings_, c);
        s.used_at_start = std::min(s.length, r * std::sqrt(1 - c * c) / c);
      }
    }
    // The arc's shortening is taken off the new move alone: the blocks before it may have
    // been handed on already.
    if (settings_.blend_shortens)
      s.length -= BlendShortening(*before, s, s.corner_tolerance, s.cap, settings_);
  }
  // The block before ends in a stop unless this one blends with it; this one, as the last
  // held, is planned as ending in one until a later block blends.
  if (before != nullptr) before->ends_in_stop = !(moves && s.cap > 0);
  s.ends_in_stop = true;
  s.back = moves ? std::min(s.cap, std::sqrt(2 * PlannedAccel(s) * s.length)) : 0;
  std::size_t k = window_.size() - 1;
  if (window_[k].back >= window_[k].cap) settled_ = k + 1;
  // Braking from the new end reaches back until an entry speed no longer changes.
  while (k > 0) {
    Segment& prev = window_[k - 1];
    const double next_back = window_[k].back;
    double back = 0;
    if (Travels(prev) && !prev.stop_after) {
      back = std::min(prev.cap,
                      std::sqrt(next_back * next_back + 2 * PlannedAccel(prev) * prev.length));
    } else if (Travels(prev)) {
      back = std::min(prev.cap, std::sqrt(2 * PlannedAccel(prev) * prev.length));
    }
    if (back == prev.back) break;
    prev.back = back;
    if (back >= prev.cap && settled_ < k) settled_ = k;
    --k;
  }
  most_held_ = std::max(most_held_, window_.size());
  // Every block before the last settled one has its speeds fixed.
  if (whole_program_) return;
  if (settled_ > 1) Release(settled_ - 1);
  if (window_.size() > window_limit_) Release(1);
}

void MotionPlanner::Finish() {
  if (pending_) {
    Push(*pending_);
    pending_.reset();
  }
  Release(window_.size());
}

void MotionPlanner::Release(std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    Segment& s = window_.front();
    if (Travels(s)) {
      s.v_in = std::min(carried_, s.back);
      const double next = window_.size() > 1 && !s.stop_after ? window_[1].back : 0;
      const double a = PlannedAccel(s);
      s.v_out = std::min(next, std::sqrt(s.v_in * s.v_in + 2 * a * s.length));
      s.time = MoveTime(s.length, s.nominal, s.v_in, s.v_out, a, s.v_peak, settings_.jerk);
      const Segment* after = window_.size() > 1 ? &window_[1] : nullptr;
      const bool exact_stop =
          s.stop_after || after == nullptr || !Travels(*after) || after->corner_tolerance < 0;
      if (exact_stop) s.time += settings_.settle_time;
      carried_ = s.v_out;
    } else {
      s.v_in = s.v_out = s.v_peak = 0;
      s.time = s.fixed_time;
      carried_ = 0;
    }
    if (s.blend_arc) {
      // Reported with the move it leads into, as the stretch from the corner on.
      folded_ = s;
    } else {
      if (folded_) {
        s.time += folded_->time;
        s.length += folded_->length;
        s.v_in = folded_->v_in;
        s.v_peak = std::max(s.v_peak, folded_->v_peak);
        folded_.reset();
      }
      done_(s);
    }
    window_.pop_front();
    settled_ = settled_ > 0 ? settled_ - 1 : 0;
  }
}

}  // namespace tpgsim::sim
