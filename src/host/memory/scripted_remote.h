// The remote simulation component of scripted sessions: records every call, answers
// with configured results, raises configured failures, and posts configured answer
// texts to the loop as OnGetReturn events once the call has returned.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tpgsim/host/message_loop.h"
#include "tpgsim/host/remote_simulation.h"

namespace tpgsim {

struct ScriptedRemoteSetup {
  std::map<std::string, bool> results;  // operations with a Boolean result
  std::set<std::string> fail;           // operations that raise
  std::map<std::string, std::vector<std::string>> answers;
};

class ScriptedRemote : public VRQTX_SIMK_Remote {
 public:
  using Recorder = std::function<void(const std::string& op, const nlohmann::ordered_json& args)>;
  ScriptedRemote(MessageLoop& loop, ScriptedRemoteSetup setup, Recorder recorder);
  ~ScriptedRemote() override;

  void SetEventSink(RemoteSimulationEvents* sink) override { *sink_ = sink; }
  RemoteSimulationEvents* EventSink() const { return *sink_; }

  void ProgStop() override;
  void ProgReset() override;
  void PrepareSimulation() override;
  void SetVDIVariable(Long skip_mode) override;
  void ProgSelect(Long channel, const std::string& program_path,
                  const std::string& workpiece_path) override;
  bool SIMProgStart(Integer channel) override;
  void SIMKRun() override;
  void UpdateMachineData() override;
  void UpdateCycles() override;
  void ContinueCycleLoad() override;
  void SetSleepTime(std::string& sleep_time) override;
  void SetConnectionParams(std::string& params) override;
  void UpdateToolOffsets() override;
  bool SendToolGeometry(std::string& telegram) override;
  void SaveSimulation() override;

  // The names of every operation, for validating scripts.
  static const std::vector<std::string>& OperationNames();

 private:
  // Records the call, raises a configured failure, posts configured answers.
  bool Call(const std::string& op, const nlohmann::ordered_json& args);

  MessageLoop& loop_;
  ScriptedRemoteSetup setup_;
  Recorder recorder_;
  // Shared with posted answers, so an answer after destruction goes nowhere.
  std::shared_ptr<RemoteSimulationEvents*> sink_ = std::make_shared<RemoteSimulationEvents*>();
};

}  // namespace tpgsim
