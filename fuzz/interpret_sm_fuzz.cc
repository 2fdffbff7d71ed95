// Interprets arbitrary bytes as the SM protocol (CDF file) of the tool plan's program. A
// Failure is an allowed answer (it ends in the error line); a crash, a leak, undefined
// behaviour or a broken invariant is a bug.
//
// Input: one byte of switches (bit 0: tracing of the component on, bit 1: the plan holds
// an entry before the call), then the CDF file.
#include <cstdlib>
#include <memory>
#include <string>

#include "component/system_services.h"
#include "host/memory_tool_plan.h"
#include "host/xml_config.h"
#include "support/test_host.h"
#include "tpgsim/tpgsimk.h"

namespace {

using namespace tpgsim;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Checks that OnNewTool comes at most once and reports the plan's last entry.
class CheckingEvents : public TPGSIMKEvents {
 public:
  CheckingEvents(MemoryToolPlan& plan, Integer dialog) : plan_(plan), dialog_(dialog) {}
  void OnWriteDialog(Integer& no, std::string& text) override {
    ++dialogs;
    Check(no == dialog_ && text.empty());
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    ++new_tools;
    const auto& rows = plan_.Rows();
    Check(no == static_cast<Long>(rows.size()) && no > 0);
    const ToolPlanRow& last = rows.back();
    Check(id == last.ToolId && edge == last.EdgeNo && count == last.CutCount &&
          line == last.LineNo && mode == last.MonMode);
    Check(cut == std::to_string(last.CutTime) + ".00");
  }
  int new_tools = 0;
  int dialogs = 0;

 private:
  MemoryToolPlan& plan_;
  Integer dialog_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t switches = data[0];
  const std::string cdf(reinterpret_cast<const char*>(data) + 1, size - 1);

  testing::TestHost t;
  t.registry.SetText(kPanelRegistryRoot, kPanelRegistryKey, "AppPath", "C:\\Panel");
  t.files.AddFile(R"(C:\Panel\Add_on\sim_contr\PART1.cdf)", cdf);
  if (switches & 1) t.trace.enabled = {6104};
  auto plan = std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
  if (switches & 2) plan->Rows().push_back({"T0", 1, 5, 1, "1", 0});
  const std::size_t before = plan->Rows().size();
  ModuleState module;
  CheckingEvents events(*plan, 11);
  TPGSIMK object(t.host, module, events);

  const Long result = object.TPGIni(plan, "en", 10);
  Check(result == 0 || result == -1);
  Check(events.new_tools + events.dialogs <= 1);
  Check(result == 0 || events.new_tools + events.dialogs == 0);
  for (std::size_t i = before; i < plan->Rows().size(); ++i) {
    const ToolPlanRow& row = plan->Rows()[i];
    // An SM entry is made only for a time greater than zero.
    Check(row.CutTime >= 0 && row.CutCount == 1 && row.MonMode == 0);
  }
  return 0;
}
