#include "ncsim/motion_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tpgsim::sim {

double CornerSpeed(const Segment& before, const Segment& after, double tolerance) {
  const double top = std::min(before.nominal, after.nominal);
  if (tolerance < 0) return 0;
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += before.dir_out[i] * after.dir_in[i];
  const double cos_theta = std::clamp(-dot, -1.0, 1.0);
  const double s = std::sqrt((1 - cos_theta) / 2);
  if (s >= 1 - 1e-12) return top;  // straight on
  const double a = std::min(before.accel, after.accel);
  return std::min(top, std::sqrt(a * tolerance * s / (1 - s)));
}

double MoveTime(double length, double v, double vi, double ve, double a, double& peak) {
  if (length <= 0) {
    peak = std::max(vi, ve);
    return 0;
  }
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

void MotionPlanner::Add(const Segment& segment) {
  Segment s = segment;
  const bool moves = Moves(s.kind) && s.length > 0;
  const Segment* before = window_.empty() ? nullptr : &window_.back();
  if (!moves || before == nullptr || !Moves(before->kind) || before->stop_after) {
    s.cap = 0;
  } else {
    s.cap = CornerSpeed(*before, s, s.corner_tolerance);
  }
  s.back = moves ? std::min(s.cap, std::sqrt(2 * s.accel * s.length)) : 0;
  if (s.stop_after) s.back = std::min(s.back, std::sqrt(2 * s.accel * s.length));
  window_.push_back(s);
  std::size_t k = window_.size() - 1;
  if (window_[k].back >= window_[k].cap) settled_ = k + 1;
  // Braking from the new end reaches back until an entry speed no longer changes.
  while (k > 0) {
    Segment& prev = window_[k - 1];
    const double next_back = window_[k].back;
    double back = 0;
    if (Moves(prev.kind) && prev.length > 0 && !prev.stop_after) {
      back = std::min(prev.cap, std::sqrt(next_back * next_back + 2 * prev.accel * prev.length));
    } else if (Moves(prev.kind) && prev.length > 0) {
      back = std::min(prev.cap, std::sqrt(2 * prev.accel * prev.length));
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

void MotionPlanner::Finish() { Release(window_.size()); }

void MotionPlanner::Release(std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    Segment& s = window_.front();
    if (Moves(s.kind) && s.length > 0) {
      s.v_in = std::min(carried_, s.back);
      const double next = window_.size() > 1 && !s.stop_after ? window_[1].back : 0;
      s.v_out = std::min(next, std::sqrt(s.v_in * s.v_in + 2 * s.accel * s.length));
      s.time = MoveTime(s.length, s.nominal, s.v_in, s.v_out, s.accel, s.v_peak);
      carried_ = s.v_out;
    } else {
      s.v_in = s.v_out = s.v_peak = 0;
      s.time = s.fixed_time;
      carried_ = 0;
    }
    done_(s);
    window_.pop_front();
    settled_ = settled_ > 0 ? settled_ - 1 : 0;
  }
}

}  // namespace tpgsim::sim
