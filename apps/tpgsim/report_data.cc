#include "report_data.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <istream>
#include <set>

#include "util/text.h"

namespace tpgsim {
namespace {

using sim::SegmentKind;

double Distance(const float a[3], const float b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// How far `p` lies off the line through `a` and `b`; its distance to `a` when they meet.
double OffLine(const float a[3], const float b[3], const float p[3]) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (len2 < 1e-18) return Distance(a, p);
  const double t = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len2;
  if (t < 0 || t > 1) return 1e300;  // the path turns back: keep the point
  const double c[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

bool SameRun(const DrawnMove& a, const DrawnMove& b) {
  return a.rapid == b.rapid && a.tool == b.tool && a.program == b.program && a.to[0] == b.from[0] &&
         a.to[1] == b.from[1] && a.to[2] == b.from[2];
}

// `a` followed by `b` drawn as one line, when `b`'s start lies within `tolerance` of it.
bool Merge(DrawnMove& a, const DrawnMove& b, double tolerance) {
  if (!SameRun(a, b) || OffLine(a.from, b.to, a.to) > tolerance) return false;
  std::copy(b.to, b.to + 3, a.to);
  a.last_line = std::max(a.last_line, b.last_line);
  a.line = std::min(a.line, b.line);
  return true;
}

}  // namespace

ReportCollector::ReportCollector(std::size_t max_moves, std::size_t max_spans)
    : max_moves_(std::max<std::size_t>(max_moves, 16)),
      max_spans_(std::max<std::size_t>(max_spans, 16)) {
  data_.tools.push_back({"", 0});
  data_.programs.push_back("");
}

std::uint16_t ReportCollector::ProgramIndex(const std::string& name) {
  for (std::size_t i = 0; i < data_.programs.size(); ++i) {
    if (data_.programs[i] == name) return static_cast<std::uint16_t>(i);
  }
  if (data_.programs.size() >= 65535) return 0;
  data_.programs.push_back(name);
  return static_cast<std::uint16_t>(data_.programs.size() - 1);
}

void ReportCollector::OnToolBegins(const sim::ToolStretch& stretch) {
  std::uint16_t index = 0;
  for (std::size_t i = 1; i < data_.tools.size(); ++i) {
    if (data_.tools[i].tool == stretch.tool && data_.tools[i].edge == stretch.edge) {
      index = static_cast<std::uint16_t>(i);
    }
  }
  if (index == 0 && data_.tools.size() < 65535) {
    data_.tools.push_back({stretch.tool, stretch.edge});
    index = static_cast<std::uint16_t>(data_.tools.size() - 1);
  }
  tool_ = index;
  if (!data_.stretches.empty()) {
    TimeSpan& last = data_.stretches.back();
    last.duration = now_ - last.start;
  }
  data_.stretches.push_back({now_, 0, SegmentKind::kFeed, tool_});
  data_.changes.push_back({now_, tool_});
  open_ = false;
}

void ReportCollector::OnBlock(const sim::BlockRecord& block) {
  switch (block.kind) {
    case SegmentKind::kRapid:
      data_.rapid_time += block.time;
      break;
    case SegmentKind::kFeed:
    case SegmentKind::kArc:
      data_.feed_time += block.time;
      break;
    case SegmentKind::kDwell:
      data_.dwell_time += block.time;
      break;
    case SegmentKind::kToolChange:
      data_.change_time += block.time;
      break;
    case SegmentKind::kSpindle:
      data_.spindle_time += block.time;
      break;
  }
  if (sim::Moves(block.kind)) {
    const std::uint16_t program =
        ProgramIndex(block.program.empty() ? data_.program : std::string(block.program));
    const sim::Vec3 from = block.has_start ? block.start : position_;
    if (block.kind == SegmentKind::kArc && block.arc) {
      // Drawn as chords at most a tenth of the radius off the circle, at most 64 per turn.
      const auto& arc = *block.arc;
      const double r = std::hypot(from[arc.axis_a] - arc.centre[arc.axis_a],
                                  from[arc.axis_b] - arc.centre[arc.axis_b]);
      const int pieces = std::clamp(
          static_cast<int>(std::ceil(std::fabs(arc.sweep) / (2 * 3.14159265358979) * 64)), 1, 256);
      const double t0 = std::atan2(from[arc.axis_b] - arc.centre[arc.axis_b],
                                   from[arc.axis_a] - arc.centre[arc.axis_a]);
      sim::Vec3 prev = from;
      for (int i = 1; i <= pieces; ++i) {
        const double f = static_cast<double>(i) / pieces;
        sim::Vec3 p = block.end;
        if (i < pieces) {
          const double t = t0 + arc.sweep * f;
          p[arc.axis_a] = arc.centre[arc.axis_a] + r * std::cos(t);
          p[arc.axis_b] = arc.centre[arc.axis_b] + r * std::sin(t);
          const int c = 3 - arc.axis_a - arc.axis_b;
          p[c] = from[c] + (block.end[c] - from[c]) * f;
        }
        AddMove(prev, p, false, program, block.line);
        prev = p;
      }
    } else {
      AddMove(from, block.end, block.kind == SegmentKind::kRapid, program, block.line);
    }
    position_ = block.end;
  }
  AddSpan(block.kind, block.time);
  now_ += block.time;
}

void ReportCollector::OnEnd(const sim::Totals&) {
  if (!data_.stretches.empty()) {
    TimeSpan& last = data_.stretches.back();
    last.duration = now_ - last.start;
  }
}

void ReportCollector::AddMove(const sim::Vec3& from, const sim::Vec3& to, bool rapid,
                              std::uint16_t program, std::int32_t line) {
  DrawnMove m;
  for (int i = 0; i < 3; ++i) {
    m.from[i] = static_cast<float>(from[i]);
    m.to[i] = static_cast<float>(to[i]);
  }
  m.rapid = rapid;
  m.tool = tool_;
  m.program = program;
  m.line = m.last_line = line;
  if (open_ && !data_.moves.empty() && Merge(data_.moves.back(), m, tolerance_)) return;
  data_.moves.push_back(m);
  open_ = true;
  if (data_.moves.size() > max_moves_) Thin();
}

// Doubles the tolerance until the drawn moves fit in half the room.
void ReportCollector::Thin() {
  auto& moves = data_.moves;
  while (moves.size() > max_moves_ / 2) {
    tolerance_ *= 2;
    std::size_t kept = 0;
    for (std::size_t i = 1; i < moves.size(); ++i) {
      if (!Merge(moves[kept], moves[i], tolerance_)) moves[++kept] = moves[i];
    }
    moves.resize(kept + 1);
    if (tolerance_ > 1e9) break;
  }
}

void ReportCollector::AddSpan(SegmentKind kind, double duration) {
  auto& spans = data_.activity;
  const SegmentKind shown = kind == SegmentKind::kArc ? SegmentKind::kFeed : kind;
  if (!spans.empty() && spans.back().kind == shown && spans.back().tool == tool_) {
    spans.back().duration += duration;
    return;
  }
  spans.push_back({now_, duration, shown, tool_});
  if (spans.size() > max_spans_) ThinSpans();
}

// Merges spans shorter than a growing quantum into their neighbour; the merged span keeps
// the kind that takes the larger share of it.
void ReportCollector::ThinSpans() {
  auto& spans = data_.activity;
  if (span_quantum_ <= 0) span_quantum_ = std::max(now_ / static_cast<double>(max_spans_), 1e-6);
  while (spans.size() > max_spans_ / 2) {
    span_quantum_ *= 2;
    std::size_t kept = 0;
    for (std::size_t i = 1; i < spans.size(); ++i) {
      TimeSpan& a = spans[kept];
      const TimeSpan& b = spans[i];
      if (a.tool == b.tool &&
          (a.duration < span_quantum_ || b.duration < span_quantum_ || a.kind == b.kind)) {
        if (b.duration > a.duration) a.kind = b.kind;
        a.duration = b.start + b.duration - a.start;
      } else {
        spans[++kept] = b;
      }
    }
    spans.resize(kept + 1);
  }
}

ReportData ReportCollector::Finish(sim::Simulation run) {
  data_.run = std::move(run);
  return std::move(data_);
}

void ReadBlockTexts(ReportData& data, const std::string& main_file,
                    sim::ProgramSource& subprograms) {
  std::map<std::uint16_t, std::set<std::int32_t>> wanted;
  for (const DrawnMove& m : data.moves) wanted[m.program].insert(m.line);
  constexpr std::size_t kMaxText = 200;
  for (const auto& [program, lines] : wanted) {
    std::unique_ptr<std::istream> owned;
    std::istream* in = nullptr;
    std::ifstream main;
    const std::string& name = data.programs[program];
    if (program == 0 || name == data.program) {
      main.open(main_file, std::ios::binary);
      in = &main;
    } else {
      owned = subprograms.Open(name);
      in = owned.get();
    }
    if (in == nullptr || !*in) continue;
    std::string text;
    std::int32_t number = 0;
    auto next = lines.begin();
    while (next != lines.end() && std::getline(*in, text)) {
      ++number;
      if (number < *next) continue;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.size() > kMaxText) text.resize(kMaxText);
      data.texts[{program, number}] = text;
      ++next;
    }
  }
}

}  // namespace tpgsim
