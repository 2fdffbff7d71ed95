// Feeds arbitrary queue entries to the drain: no input may crash it or stop the entries
// behind it from flowing.
#include <cstdlib>
#include <string>

#include "component/probe.h"
#include "component/queue_entry.h"
#include "host/memory_tool_plan.h"
#include "host/xml_config.h"
#include "support/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tpgsim;
  const std::string input(reinterpret_cast<const char*>(data), size);
  testing::TestHost t;
  ModuleState module;
  testing::EventLog events;
  TPGSIMK object(t.host, module, events);
  module.g_ToolPlan = std::make_shared<MemoryToolPlan>("TP", "P", MakeIdNode("N1"));
  module.g_TPGSimTools = input.empty() ? 0 : static_cast<Integer>(input[0] % 3);

  nlohmann::json queue = nlohmann::json::array();
  std::size_t start = 0;
  while (start <= input.size() && queue.size() < 16) {
    const auto end = input.find('\n', start);
    queue.push_back(input.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  queue.push_back("99|END|1|1|1|N|0");
  TPGSIMKProbe::Set(object, {{"m_FifoQueue", queue}, {"m_FifoActive", true}});
  for (std::size_t i = 0; i < queue.size(); ++i) TPGSIMKProbe::DrainPass(object);
  if (!TPGSIMKProbe::Dump(object)["m_FifoQueue"].empty()) std::abort();

  SplitQueueEntry(input);
  return 0;
}
