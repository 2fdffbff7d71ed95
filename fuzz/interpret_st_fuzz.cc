// Interprets arbitrary bytes as the ST protocol (CDF and TDF file) of the tool plan's
// program, and looks references up in the TDF file both through the edge index and by
// reading the file anew. A Failure is an allowed answer (it ends in the error line); a
// crash, a leak, undefined behaviour, a broken invariant or a differing answer is a bug.
//
// Input: one byte of switches (bit 0: tracing of the component on, bit 1: the plan holds
// an entry before the call, bit 2: no TDF file, bit 3: an unreadable TDF file), two bytes
// of CDF length (little endian), the CDF file, the TDF file.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component/system_services.h"
#include "host/memory_tool_plan.h"
#include "host/xml_config.h"
#include "interpretation/edge_index.h"
#include "interpretation/numbers.h"
#include "interpretation/utility2.h"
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

// What a search of the TDF file from its start gives: the edge and the failure text.
std::string Reread(FileSystem& files, TraceService& trace, const std::string& path,
                   const std::string& reference) {
  const std::vector<std::string> separators = {"(", ","};
  Integer edge = 0;
  try {
    const auto reader = files.OpenRead(path);
    for (std::string line; reader->ReadLine(line);) {
      if (line.find("tsim_tool_ref") == std::string::npos) continue;
      const double wanted = StrictValue(reference);
      if (wanted == LeadingValue(StringParser(trace, line, 2, separators))) {
        edge = RoundToInteger(LeadingValue(StringParser(trace, line, 3, separators)));
      }
    }
  } catch (...) {
    return std::to_string(edge) + " " + CurrentFailure().description();
  }
  return std::to_string(edge);
}

std::string Indexed(EdgeIndex& index, const std::string& reference) {
  const EdgeLookup found = index.Lookup(reference);
  return std::to_string(found.edge) + (found.failure ? " " + found.failure->description() : "");
}

// Every line of the CDF file (up to 20) is a reference, and so are two plain numbers.
void CheckIndex(FileSystem& files, const std::string& path, const std::string& cdf) {
  std::vector<std::string> references = {"0", "1"};
  for (std::size_t start = 0; start <= cdf.size() && references.size() < 22;) {
    const auto end = std::min(cdf.find('\n', start), cdf.size());
    references.push_back(cdf.substr(start, end - start));
    start = end + 1;
  }
  testing::RecordingTrace index_trace;
  EdgeIndex index(files, index_trace, path);
  for (const std::string& reference : references) {
    testing::RecordingTrace reread_trace;
    const std::string want = Reread(files, reread_trace, path, reference);
    index_trace.lines.clear();
    Check(Indexed(index, reference) == want && index_trace.lines == reread_trace.lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t switches = data[0];
  const std::size_t length = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const char* const text = reinterpret_cast<const char*>(data) + 3;
  const std::string cdf(text, length);
  const std::string tdf(text + length, size - 3 - length);

  testing::TestHost t;
  t.registry.SetText(kPanelRegistryRoot, kPanelRegistryKey, "AppPath", "C:\\Panel");
  t.files.AddFile(R"(C:\Panel\Add_on\sim_contr\PART1.cdf)", cdf);
  const std::string tdf_path = R"(C:\Panel\Add_on\sim_contr\PART1.tdf)";
  if (switches & 8) {
    t.files.AddUnreadable(tdf_path, tdf);
  } else if (!(switches & 4)) {
    t.files.AddFile(tdf_path, tdf);
  }
  if (switches & 1) t.trace.enabled = {6104};
  auto plan = std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
  if (switches & 2) plan->Rows().push_back({"T0", 1, 5, 1, "1", 0});
  const std::size_t before = plan->Rows().size();
  ModuleState module;
  CheckingEvents events(*plan, 10);
  TPGSIMK object(t.host, module, events);

  const Long result = object.TPGIni(plan, "en", 11);
  Check(result == 0 || result == -1);
  Check(events.new_tools + events.dialogs <= 1);
  Check(result == 0 || events.new_tools + events.dialogs == 0);
  for (std::size_t i = before; i < plan->Rows().size(); ++i) {
    const ToolPlanRow& row = plan->Rows()[i];
    Check(row.CutCount == 1 && row.MonMode == 0);
  }
  CheckIndex(t.files, tdf_path, cdf);
  return 0;
}
