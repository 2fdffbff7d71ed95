// Reports the newest tool plan entry to the host.
#include <memory>
#include <string>

#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/trap.h"

namespace tpgsim {
namespace {

constexpr Long kFailureCode = 39;

// "###0.00" of a whole number: the two decimals are always zeros.
std::string CutTimeText(Long cut_time, char decimal_separator) {
  return std::to_string(cut_time) + decimal_separator + "00";
}

}  // namespace

void TPGSIMK::FillToolPlanData() {
  Trap(
      [&] {
        ToolPlan& plan = Deref(module_.g_ToolPlan);
        Long no = plan.Count();
        const std::shared_ptr<ToolPlanEntry> item = plan.Item(no);
        ToolPlanEntry& entry = Deref(item);
        std::string tool_id = entry.ToolId();
        Long edge_no = entry.EdgeNo();
        const Long cut_time = entry.CutTime();
        Long cut_count = entry.CutCount();
        std::string line_no = entry.LineNo();
        Long mon_mode = entry.MonMode();
        std::string cut_time_text = CutTimeText(cut_time, host_.locale.DecimalSeparator());
        events_.OnNewTool(no, tool_id, edge_no, cut_time_text, cut_count, line_no, mon_mode);
      },
      ErrorLineWriter(
          Trace(), {kSourceComponent, kFailureCode, "ToolPlanControl.FillToolPlanData Error : "}));
}

}  // namespace tpgsim
