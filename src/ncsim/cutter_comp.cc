#include "ncsim/cutter_comp.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace tpgsim::sim {
namespace {

using P2 = std::array<double, 2>;

constexpr double kPi = std::numbers::pi;
// Below this a length is a point and an angle's sine is a straight continuation.
constexpr double kTiny = 1e-9;
// Programs give their points to a few decimals: offset elements that meet within this
// (mm) of their ends are joined there, not rounded around or taken for a gouge.
constexpr double kJoin = 0.005;

// The plane's first, second and perpendicular axes, as the arcs use them.
constexpr int kAxes[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};

P2 In(const CompVec& v, int plane) { return {v[kAxes[plane][0]], v[kAxes[plane][1]]}; }
void Put(CompVec& v, const P2& p, int plane) {
  v[kAxes[plane][0]] = p[0];
  v[kAxes[plane][1]] = p[1];
}
P2 Sub(const P2& a, const P2& b) { return {a[0] - b[0], a[1] - b[1]}; }
P2 Add(const P2& a, const P2& b) { return {a[0] + b[0], a[1] + b[1]}; }
P2 Mul(const P2& a, double k) { return {a[0] * k, a[1] * k}; }
double Dot(const P2& a, const P2& b) { return a[0] * b[0] + a[1] * b[1]; }
double Cross(const P2& a, const P2& b) { return a[0] * b[1] - a[1] * b[0]; }
double Norm(const P2& a) { return std::hypot(a[0], a[1]); }
P2 Left(const P2& d) { return {-d[1], d[0]}; }

// Angle swept from `from` to `to` about `c` in the arc's direction, in (0, 2π].
double Sweep(const P2& from, const P2& to, const P2& c, bool clockwise) {
  const double t0 = std::atan2(from[1] - c[1], from[0] - c[0]);
  const double t1 = std::atan2(to[1] - c[1], to[0] - c[0]);
  double s = clockwise ? t0 - t1 : t1 - t0;
  while (s <= 1e-12) s += 2 * kPi;
  while (s > 2 * kPi + 1e-12) s -= 2 * kPi;
  return s;
}

// Unit tangent of an arc at point p.
P2 ArcTangent(const P2& p, const P2& c, bool clockwise) {
  const P2 u = Mul(Sub(p, c), 1 / Norm(Sub(p, c)));
  return clockwise ? P2{u[1], -u[0]} : P2{-u[1], u[0]};
}

// Points where a line (point p, unit direction d) meets a circle.
int LineCircle(const P2& p, const P2& d, const P2& c, double r, P2 out[2]) {
  const P2 w = Sub(p, c);
  const double b = Dot(d, w);
  const double disc = b * b - (Dot(w, w) - r * r);
  if (disc < 0) return 0;
  const double root = std::sqrt(disc);
  out[0] = Add(p, Mul(d, -b - root));
  out[1] = Add(p, Mul(d, -b + root));
  return 2;
}

int CircleCircle(const P2& c0, double r0, const P2& c1, double r1, P2 out[2]) {
  const P2 w = Sub(c1, c0);
  const double d = Norm(w);
  if (d < kTiny || d > r0 + r1 || d < std::fabs(r0 - r1)) return 0;
  const double a = (r0 * r0 - r1 * r1 + d * d) / (2 * d);
  const double h = std::sqrt(std::max(0.0, r0 * r0 - a * a));
  const P2 u = Mul(w, 1 / d);
  const P2 m = Add(c0, Mul(u, a));
  out[0] = Add(m, Mul(Left(u), h));
  out[1] = Sub(m, Mul(Left(u), h));
  return 2;
}

}  // namespace

double PathLength(const CompMove& move, int plane) {
  if (move.kind == CompMove::Kind::kOther) return 0;
  const int ic = kAxes[plane][2];
  if (move.kind != CompMove::Kind::kArc) {
    return std::sqrt(std::pow(move.end[0] - move.start[0], 2) +
                     std::pow(move.end[1] - move.start[1], 2) +
                     std::pow(move.end[2] - move.start[2], 2));
  }
  const P2 s = In(move.start, plane), e = In(move.end, plane), c = In(move.centre, plane);
  const double r = Norm(Sub(s, c));
  const double sweep = Sweep(s, e, c, move.clockwise) + 2 * kPi * move.turns;
  const double h = move.end[ic] - move.start[ic];
  return std::hypot(r * sweep, h);
}

void CutterComp::SetPlane(int plane, std::int32_t line) {
  if (plane == plane_) return;
  if (active()) throw CutterCompAlarm{line, "the plane cannot change with cutter compensation on"};
  plane_ = plane;
}

void CutterComp::Start(CompSide side, double radius, std::int32_t line) {
  if (active()) throw CutterCompAlarm{line, "cutter compensation is already on"};
  if (!(radius >= 0) || !std::isfinite(radius)) {
    throw CutterCompAlarm{line,
                          fmt::format("cutter compensation with a radius of {:g} mm", radius)};
  }
  side_ = side;
  radius_ = radius;
  state_ = State::kStarting;
  // Unless an exit move is still to come, the tool stands where the program put it.
  if (!leaving_) pos_.reset();
}

void CutterComp::Stop(std::int32_t) {
  if (state_ == State::kOn) leaving_ = true;
  state_ = State::kOff;
  Release();
}

bool CutterComp::InPlane(const CompMove& m) const {
  if (m.kind == CompMove::Kind::kArc) return true;
  return Norm(Sub(In(m.end, plane_), In(m.start, plane_))) > kTiny;
}

void CutterComp::Send(CompMove m) {
  if (m.kind != CompMove::Kind::kOther) pos_ = m.end;
  emit_(m);
}

void CutterComp::Release() {
  if (held_) {
    Send(held_->move);
    held_.reset();
  }
  for (CompMove& m : queued_) {
    if (m.kind != CompMove::Kind::kOther && pos_) {
      // Off the plane the tool stays where the contour put it.
      const P2 at = In(*pos_, plane_);
      Put(m.start, at, plane_);
      Put(m.end, at, plane_);
    }
    Send(m);
  }
  queued_.clear();
}

void CutterComp::Flush() { Release(); }

void CutterComp::Settle(CompVec& programmed) {
  if (!leaving_ || !pos_ || active()) return;
  Put(programmed, In(*pos_, plane_), plane_);
  leaving_ = false;
}

void CutterComp::Other(const CompMove& item) {
  if (held_) {
    queued_.push_back(item);
  } else {
    Send(item);
  }
}

CutterComp::Element CutterComp::Offset(const CompMove& m) const {
  const double side = side_ == CompSide::kLeft ? 1 : -1;
  Element el;
  el.move = m;
  const P2 s = In(m.start, plane_), e = In(m.end, plane_);
  if (m.kind == CompMove::Kind::kArc) {
    el.arc = true;
    el.c = In(m.centre, plane_);
    const double r = Norm(Sub(s, el.c));
    // Left of a counter-clockwise arc is towards its centre.
    const bool inside = (side > 0) != m.clockwise;
    el.r = inside ? r - radius_ : r + radius_;
    // A tool as large as the arc turns on the spot (a hole of its own size, plunged).
    if (el.r < -kTiny) {
      throw CutterCompAlarm{m.line, fmt::format("the tool radius {:.4f} mm is larger than the "
                                                "arc radius {:.4f} mm",
                                                radius_, r)};
    }
    el.r = std::max(0.0, el.r);
    el.s = Add(el.c, Mul(Sub(s, el.c), el.r / r));
    el.e = Add(el.c, Mul(Sub(e, el.c), el.r / Norm(Sub(e, el.c))));
    // Taken from the programmed arc: the same as the offset one's, and there at radius 0.
    el.ts = ArcTangent(s, el.c, m.clockwise);
    el.te = ArcTangent(e, el.c, m.clockwise);
  } else {
    const P2 d = Sub(e, s);
    const double length = Norm(d);
    el.dir = Mul(d, 1 / length);
    const P2 n = Mul(Left(el.dir), side * radius_);
    el.s = Add(s, n);
    el.e = Add(e, n);
    el.reach = length;
    el.ts = el.te = el.dir;
  }
  return el;
}

void CutterComp::Move(const CompMove& m) {
  if (m.kind == CompMove::Kind::kOther) {
    Other(m);
    return;
  }
  const bool in_plane = InPlane(m);
  if (state_ == State::kOff) {
    CompMove out = m;
    if (leaving_ && pos_) {
      // The first move after G40, in the plane or not, takes the tool back to the program's
      // point.
      if (m.kind == CompMove::Kind::kArc) {
        throw CutterCompAlarm{m.line, "the move that ends cutter compensation cannot be an arc"};
      }
      Put(out.start, In(*pos_, plane_), plane_);
      leaving_ = false;
    }
    Send(out);
    return;
  }
  if (!in_plane) {
    if (held_) {
      queued_.push_back(m);
    } else {
      CompMove out = m;
      if (pos_) {
        Put(out.start, In(*pos_, plane_), plane_);
        Put(out.end, In(*pos_, plane_), plane_);
      }
      Send(out);
    }
    return;
  }
  if (state_ == State::kStarting) {
    const CompVec from = pos_ ? *pos_ : m.start;
    Element el = Offset(m);
    if (el.arc) {
      if (el.r <= kTiny) {
        throw CutterCompAlarm{m.line, fmt::format("the tool radius {:.4f} mm is not less than "
                                                  "the radius of the arc that starts cutter "
                                                  "compensation",
                                                  radius_)};
      }
      // An entry arc ends at the offset end point on a circle about a centre moved along
      // the end's radius, so that it leaves where the tool is and meets the offset contour
      // there along its tangent.
      const P2 p = In(from, plane_);
      const P2 u = Mul(Sub(el.e, el.c), 1 / Norm(Sub(el.e, el.c)));
      const P2 a = Sub(el.c, p), b = Sub(el.c, el.e);
      const double den = 2 * Dot(u, Sub(el.e, p));
      if (std::fabs(den) <= kTiny) {
        throw CutterCompAlarm{m.line,
                              "the arc that starts cutter compensation cannot reach "
                              "its offset end point"};
      }
      el.c = Add(el.c, Mul(u, (Dot(b, b) - Dot(a, a)) / den));
      el.r = Norm(Sub(el.e, el.c));
      el.te = ArcTangent(el.e, el.c, m.clockwise);
    } else {
      const P2 s = In(m.start, plane_), e = In(m.end, plane_);
      const double length = Norm(Sub(e, s));
      // As long as the radius is enough: the tool then starts beside the contour's end.
      if (length < radius_ - kTiny) {
        throw CutterCompAlarm{
            m.line, fmt::format("the move that starts cutter compensation ({:.4f} mm in the plane) "
                                "is shorter than the tool radius {:.4f} mm",
                                length, radius_)};
      }
    }
    // The entry runs from where the tool is to the offset end point; inside the next corner
    // it may cut back along the offset of the programmed element.
    el.move.start = from;
    Put(el.move.end, el.e, plane_);
    if (el.arc) Put(el.move.centre, el.c, plane_);
    el.s = In(from, plane_);
    held_ = el;
    state_ = State::kOn;
    leaving_ = false;
    return;
  }
  Element next = Offset(m);
  Join(*held_, next, In(m.start, plane_));
}

void CutterComp::Join(Element& held, Element& next, const P2& corner) {
  const double side = side_ == CompSide::kLeft ? 1 : -1;
  const P2& t1 = held.te;
  const P2& t2 = next.ts;
  const double cross = Cross(t1, t2);
  const double dot = Dot(t1, t2);
  std::optional<CompMove> around;
  if (Norm(Sub(held.e, next.s)) <= kJoin || (std::fabs(cross) <= kTiny && dot > 0)) {
    next.s = held.e;
  } else if (side * cross < 0 || (dot < 0 && std::fabs(cross) <= kTiny)) {
    // Outside: round the corner on the tool's radius about the programmed point.
    CompMove arc = next.move;
    arc.kind = CompMove::Kind::kArc;
    arc.corner = true;
    arc.clockwise = side_ == CompSide::kLeft;
    arc.turns = 0;
    arc.start = next.move.start;
    arc.end = next.move.start;
    Put(arc.centre, corner, plane_);
    Put(arc.start, held.e, plane_);
    Put(arc.end, next.s, plane_);
    around = arc;
  } else {
    // Inside: both elements end where their offsets meet, the one nearest the corner.
    P2 hits[2];
    int count = 0;
    if (!held.arc && !next.arc) {
      const double den = Cross(held.dir, next.dir);
      const double t = Cross(Sub(next.s, held.e), next.dir) / den;
      hits[0] = Add(held.e, Mul(held.dir, t));
      count = 1;
    } else if (!held.arc) {
      count = LineCircle(held.e, held.dir, next.c, next.r, hits);
    } else if (!next.arc) {
      count = LineCircle(next.s, next.dir, held.c, held.r, hits);
    } else {
      count = CircleCircle(held.c, held.r, next.c, next.r, hits);
    }
    const P2 mid = Mul(Add(held.e, next.s), 0.5);
    int best = -1;
    for (int i = 0; i < count; ++i) {
      if (best < 0 || Norm(Sub(hits[i], mid)) < Norm(Sub(hits[best], mid))) best = i;
    }
    const auto gouge = [&] {
      return CutterCompAlarm{
          next.move.line,
          fmt::format("cutter compensation would gouge: the inside corner is too tight for "
                      "the tool radius {:.4f} mm",
                      radius_)};
    };
    if (best < 0) throw gouge();
    const P2 x = hits[best];
    if (held.arc) {
      const double before = Sweep(held.s, held.e, held.c, held.move.clockwise);
      const double after = Sweep(held.s, x, held.c, held.move.clockwise);
      if (held.move.turns == 0 && (after - before) * held.r > kJoin) throw gouge();
    } else {
      const double back = Dot(Sub(held.e, x), held.dir);
      if (back < -kJoin || back > held.reach + kJoin) throw gouge();
    }
    if (next.arc) {
      const double before = Sweep(next.s, next.e, next.c, next.move.clockwise);
      const double after = Sweep(x, next.e, next.c, next.move.clockwise);
      if (next.move.turns == 0 && (after - before) * next.r > kJoin) throw gouge();
    } else {
      const double along = Dot(Sub(x, next.s), next.dir);
      if (along < -kJoin || along > next.reach + kJoin) throw gouge();
      next.reach -= std::max(0.0, along);
    }
    held.e = x;
    next.s = x;
  }
  Put(held.move.end, held.e, plane_);
  if (held.arc) Put(held.move.centre, held.c, plane_);
  Release();
  if (around) Send(*around);
  next.move.start = pos_ ? *pos_ : next.move.start;
  Put(next.move.start, next.s, plane_);
  Put(next.move.end, next.e, plane_);
  if (next.arc) Put(next.move.centre, next.c, plane_);
  held_ = next;
}

}  // namespace tpgsim::sim
