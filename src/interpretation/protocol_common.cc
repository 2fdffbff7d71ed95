#include "interpretation/protocol_common.h"

#include <limits>

#include "util/numbers.h"

namespace tpgsim::protocol {

std::string ProgramNameAlone(TraceService& trace, ToolPlan& plan) {
  const std::string name = extractNCName(trace, plan.ProgramName());
  const auto slash = name.find('\\');
  if (slash == std::string::npos) return name;
  const std::string prefix = name.substr(0, slash + 1);
  std::string alone;
  std::size_t at = 0;
  for (auto found = name.find(prefix); found != std::string::npos; found = name.find(prefix, at)) {
    alone.append(name, at, found - at);
    at = found + prefix.size();
  }
  alone.append(name, at);
  return alone;
}

void TraceToolAdd(TraceService& trace, const char* who, const std::string& tool_id,
                  const std::string& edge, const std::string& cut_time) {
  if (trace.IsTraceEnabled(kSourceComponent)) {
    trace.WriteTrace(kSourceComponent, std::string(who) + " g_ToolPlan.ToolAdd: ToolId=" + tool_id +
                                           " EdgeNo=" + edge + " CutTime=" + cut_time);
  }
}

void AddEntry(ToolPlan& plan, const std::string& tool_id, const std::string& edge,
              const std::string& cut_time, Long& line, Long& entry_no) {
  const Integer edge_no = StrictInteger(edge);
  const Long time = StrictLong(cut_time);
  std::string text = "0";
  plan.ToolAdd(tool_id, edge_no, time, 1, line, text, entry_no);
  if (entry_no == std::numeric_limits<Long>::max()) throw Failure::Overflow();
  ++entry_no;
}

}  // namespace tpgsim::protocol
