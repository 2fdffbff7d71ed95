// Feeds arbitrary queue entries to the drain: no input may crash it or stop the entries
// behind it from flowing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "component/probe.h"
#include "component/queue_entry.h"
#include "fuzz_support.h"
#include "script/state_fields.h"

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
  for (const std::string& line : fuzz::Split(input, '\n')) {
    if (queue.size() == 16) break;
    queue.push_back(line);
  }
  queue.push_back("99|END|1|1|1|N|0");
  SetState(object, {{"m_FifoQueue", queue}, {"m_FifoActive", true}});
  for (std::size_t i = 0; i < queue.size(); ++i) TPGSIMKProbe::DrainPass(object);
  fuzz::Check(DumpState(object)["m_FifoQueue"].empty());

  SplitQueueEntry(input);
  return 0;
}
