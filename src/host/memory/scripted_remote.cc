#include "host/memory/scripted_remote.h"

#include "tpgsim/automation.h"

namespace tpgsim {

ScriptedRemote::ScriptedRemote(MessageLoop& loop, ScriptedRemoteSetup setup, Recorder recorder)
    : loop_(loop), setup_(std::move(setup)), recorder_(std::move(recorder)) {}

ScriptedRemote::~ScriptedRemote() { *sink_ = nullptr; }

const std::vector<std::string>& ScriptedRemote::OperationNames() {
  static const std::vector<std::string> names = {
      "ProgStop",          "ProgReset",         "PrepareSimulation", "SetVDIVariable",
      "ProgSelect",        "SIMProgStart",      "SIMKRun",           "UpdateMachineData",
      "UpdateCycles",      "ContinueCycleLoad", "SetSleepTime",      "SetConnectionParams",
      "UpdateToolOffsets", "SendToolGeometry",  "SaveSimulation"};
  return names;
}

bool ScriptedRemote::Call(const std::string& op, const nlohmann::ordered_json& args) {
  if (recorder_) recorder_(op, args);
  if (setup_.fail.count(op)) {
    throw Failure(kAutomationError, "VRQTX_SIMK_Remote." + op + " failed");
  }
  if (auto it = setup_.answers.find(op); it != setup_.answers.end()) {
    for (const std::string& answer : it->second) {
      loop_.Post([sink = sink_, answer] {
        if (*sink) {
          std::string value = answer;
          (*sink)->OnGetReturn(value);
        }
      });
    }
  }
  auto result = setup_.results.find(op);
  return result == setup_.results.end() ? true : result->second;
}

void ScriptedRemote::ProgStop() { Call("ProgStop", nlohmann::ordered_json::array()); }
void ScriptedRemote::ProgReset() { Call("ProgReset", nlohmann::ordered_json::array()); }
void ScriptedRemote::PrepareSimulation() {
  Call("PrepareSimulation", nlohmann::ordered_json::array());
}
void ScriptedRemote::SetVDIVariable(Long skip_mode) { Call("SetVDIVariable", {skip_mode}); }
void ScriptedRemote::ProgSelect(Long channel, const std::string& program_path,
                                const std::string& workpiece_path) {
  Call("ProgSelect", {channel, program_path, workpiece_path});
}
bool ScriptedRemote::SIMProgStart(Integer channel) { return Call("SIMProgStart", {channel}); }
void ScriptedRemote::SIMKRun() { Call("SIMKRun", nlohmann::ordered_json::array()); }
void ScriptedRemote::UpdateMachineData() {
  Call("UpdateMachineData", nlohmann::ordered_json::array());
}
void ScriptedRemote::UpdateCycles() { Call("UpdateCycles", nlohmann::ordered_json::array()); }
void ScriptedRemote::ContinueCycleLoad() {
  Call("ContinueCycleLoad", nlohmann::ordered_json::array());
}
void ScriptedRemote::SetSleepTime(std::string& sleep_time) { Call("SetSleepTime", {sleep_time}); }
void ScriptedRemote::SetConnectionParams(std::string& params) {
  Call("SetConnectionParams", {params});
}
void ScriptedRemote::UpdateToolOffsets() {
  Call("UpdateToolOffsets", nlohmann::ordered_json::array());
}
bool ScriptedRemote::SendToolGeometry(std::string& telegram) {
  return Call("SendToolGeometry", {telegram});
}
void ScriptedRemote::SaveSimulation() { Call("SaveSimulation", nlohmann::ordered_json::array()); }

}  // namespace tpgsim
