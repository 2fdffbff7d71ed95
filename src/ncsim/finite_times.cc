#include "ncsim/finite_times.h"

#include <cmath>

namespace tpgsim::sim {

void FiniteTimes::OnBlock(const BlockRecord& b) {
  line_ = b.line;
  if (!std::isfinite(b.time) || !std::isfinite(b.main) || !std::isfinite(b.idle)) {
    Stop(program_, b.line);
  }
}

void FiniteTimes::OnToolEnds(const ToolStretch& s) {
  if (!std::isfinite(s.cutting)) Stop(s.program.empty() ? program_ : s.program, s.line);
}

void FiniteTimes::OnEnd(const Totals& t) {
  if (!std::isfinite(t.main) || !std::isfinite(t.idle)) Stop(program_, line_);
}

void FiniteTimes::Stop(const std::string& program, std::int32_t line) const {
  throw EndlessTime(Diagnostic{Severity::kAlarm, program, line,
                               "the machining time is no longer a finite number (a coordinate "
                               "or a machine value out of range)"});
}

}  // namespace tpgsim::sim
