#include "simulator/protocol_writers.h"

#include <fmt/format.h>

namespace tpgsim::sim {

void ProtocolWriter::OnToolBegins(const ToolStretch& stretch) {
  waiting_ = stretch;
  in_stretch_ = true;
}

void ProtocolWriter::OnBlock(const BlockRecord& block) {
  const bool cutting = block.kind == SegmentKind::kFeed || block.kind == SegmentKind::kArc;
  if (cutting && in_stretch_) {
    if (waiting_) {
      Tool(*waiting_);
      waiting_.reset();
      started_ = true;
    }
    accumulated_ += block.time;
  }
  if (started_) Block(block, accumulated_ * kPlanUnitsPerSecond);
}

void ProtocolWriter::OnEnd(const Totals&) { Terminate(); }

void SmProtocolWriter::Tool(const ToolStretch& s) {
  // Values: channel, edge, tool number, type, length, radius, five reserved, name, line.
  cdf_ << fmt::format("msim_tool(1,{},{},0,0,0,0,0,0,0,0,\"{}\",{})\n", s.edge, ++tools_, s.tool,
                      s.line);
}

void SmProtocolWriter::Block(const BlockRecord& b, double accumulated) {
  // Values: channel, line, X, Y, Z, feed, time since the start.
  cdf_ << fmt::format("msim_block(1,{},{:.3f},{:.3f},{:.3f},{:.0f},{:.3f})\n", b.line, b.end[0],
                      b.end[1], b.end[2], b.feed, accumulated);
}

void SmProtocolWriter::Terminate() { cdf_ << "msim_terminate()\n"; }

void StProtocolWriter::Tool(const ToolStretch& s) {
  const auto key = std::make_pair(s.tool, s.edge);
  auto it = references_.find(key);
  if (it == references_.end()) {
    const int ref = 101 + static_cast<int>(references_.size());
    it = references_.emplace(key, ref).first;
    tdf_ << fmt::format("tsim_tool_ref({},{},{})\n", ref, s.edge, s.tool);
  }
  // Values: channel, reference, name, type, length, radius, eight reserved, line.
  cdf_ << fmt::format("tsim_new_tool(1,{},{},0,0,0,0,0,0,0,0,0,0,0,{})\n", it->second, s.tool,
                      s.line);
  cdf_ << fmt::format("tsim_activate_tool(1,{})\n", it->second);
}

void StProtocolWriter::Block(const BlockRecord& b, double accumulated) {
  // Values: channel, line, X, Y, Z, time since the start (the last value).
  cdf_ << fmt::format("tsim_block(1,{},{:.3f},{:.3f},{:.3f},{:.3f})\n", b.line, b.end[0], b.end[1],
                      b.end[2], accumulated);
}

void StProtocolWriter::Terminate() { cdf_ << "tsim_terminate()\n"; }

}  // namespace tpgsim::sim
