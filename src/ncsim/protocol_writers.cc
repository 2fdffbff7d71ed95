#include "ncsim/protocol_writers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "tpgsim/automation.h"
#include "util/text.h"

namespace tpgsim::sim {

namespace fs = std::filesystem;

namespace {

// Numbers the runs of this process, so that each run's temporary names are its own: a run
// still being ended never removes the files of the next run of the same program.
std::atomic<unsigned> g_opened{0};

}  // namespace

std::optional<ProtocolKind> ParseProtocolKind(std::string_view text) {
  const std::string folded = FoldCase(text);
  if (folded.empty()) return ProtocolKind::kNone;
  if (folded == "sm") return ProtocolKind::kSm;
  if (folded == "st") return ProtocolKind::kSt;
  return std::nullopt;
}

ProtocolFiles::ProtocolFiles(ProtocolKind kind, const fs::path& folder, const std::string& name)
    : suffix_(fmt::format(".part-{}-{}", ::getpid(), ++g_opened)) {
  parts_.push_back({folder / (name + ".cdf"), {}});
  if (kind == ProtocolKind::kSt) parts_.push_back({folder / (name + ".tdf"), {}});
  for (Part& part : parts_) {
    part.out.open(Temporary(part.file), std::ios::binary | std::ios::trunc);
    if (!part.out) {
      const std::string why = std::error_code(errno, std::generic_category()).message();
      Discard();
      throw Failure(kPathFileAccessError,
                    fmt::format("cannot write the protocol files in {}: {}", folder.string(), why));
    }
  }
  if (kind == ProtocolKind::kSt) {
    writer_ = std::make_unique<StProtocolWriter>(parts_[0].out, parts_[1].out);
  } else {
    writer_ = std::make_unique<SmProtocolWriter>(parts_[0].out);
  }
}

ProtocolFiles::~ProtocolFiles() {
  if (!finished_) Discard();
}

void ProtocolFiles::OnDiagnostic(const Diagnostic& d) {
  if (d.severity == Severity::kAlarm && !finished_) Finish();
}

void ProtocolFiles::OnEnd(const Totals& t) {
  if (finished_) return;
  writer_->OnEnd(t);
  Finish();
}

fs::path ProtocolFiles::Temporary(const fs::path& file) const {
  fs::path temporary = file;
  temporary += suffix_;
  return temporary;
}

void ProtocolFiles::Finish() {
  finished_ = true;
  for (Part& part : parts_) {
    part.out.close();
    if (part.out.fail() && problem_.empty()) {
      problem_ = fmt::format("cannot write {}", part.file.string());
    }
  }
  for (Part& part : parts_) {
    std::error_code error;
    if (problem_.empty()) fs::rename(Temporary(part.file), part.file, error);
    if (error) problem_ = fmt::format("cannot write {}: {}", part.file.string(), error.message());
  }
  if (!problem_.empty()) Discard();
}

void ProtocolFiles::Discard() {
  for (Part& part : parts_) {
    part.out.close();
    std::error_code error;
    fs::remove(Temporary(part.file), error);
  }
}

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
