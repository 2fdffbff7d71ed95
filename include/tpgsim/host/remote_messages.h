// The vocabulary of the remote simulation component as data: its operations and events
// with their argument kinds, in slot order. The scripted twin, the script steps and the
// placeholder of the real host use it; a wire format can too.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tpgsim/automation.h"
#include "tpgsim/host/remote_simulation.h"

namespace tpgsim {

// Argument kinds: L Long, I Integer, S text, B Boolean.
using RemoteValue = std::variant<Long, Integer, std::string, bool>;
using RemoteArgs = std::vector<RemoteValue>;

struct RemoteMessage {
  std::string_view name;
  std::string_view kinds;  // one letter per argument
  bool boolean_result = false;
};

enum class RemoteOp : std::size_t {
  kProgStop,
  kProgReset,
  kPrepareSimulation,
  kSetVDIVariable,
  kProgSelect,
  kSIMProgStart,
  kSIMKRun,
  kUpdateMachineData,
  kUpdateCycles,
  kContinueCycleLoad,
  kSetSleepTime,
  kSetConnectionParams,
  kUpdateToolOffsets,
  kSendToolGeometry,
  kSaveSimulation,
};

inline constexpr std::array<RemoteMessage, 15> kRemoteOperations = {{
    {"ProgStop", ""},
    {"ProgReset", ""},
    {"PrepareSimulation", ""},
    {"SetVDIVariable", "L"},
    {"ProgSelect", "LSS"},
    {"SIMProgStart", "I", true},
    {"SIMKRun", ""},
    {"UpdateMachineData", ""},
    {"UpdateCycles", ""},
    {"ContinueCycleLoad", ""},
    {"SetSleepTime", "S"},
    {"SetConnectionParams", "S"},
    {"UpdateToolOffsets", ""},
    {"SendToolGeometry", "S", true},
    {"SaveSimulation", ""},
}};

enum class RemoteEvent : std::size_t {
  kOnAcceptConnection,
  kOnCurrentLine,
  konInfo,
  kOnCutCount,
  konSaveStatus,
  kOnGetMasterdataFromView,
  kOnGetReturn,
  kOnRunError,
  kOnEndProgram,
  kOnNewTool,
  konSimDialog,
  kOnStartStatus,
};

inline constexpr std::array<RemoteMessage, 12> kRemoteEvents = {{
    {"OnAcceptConnection", "B"},
    {"OnCurrentLine", "S"},
    {"onInfo", "S"},
    {"OnCutCount", "S"},
    {"onSaveStatus", ""},
    {"OnGetMasterdataFromView", "S"},
    {"OnGetReturn", "S"},
    {"OnRunError", "S"},
    {"OnEndProgram", "LL"},
    {"OnNewTool", "LSLSLSL"},
    {"onSimDialog", "IS"},
    {"OnStartStatus", "SLLLSI"},
}};

inline const RemoteMessage& Message(RemoteOp op) {
  return kRemoteOperations[static_cast<std::size_t>(op)];
}
inline const RemoteMessage& Message(RemoteEvent event) {
  return kRemoteEvents[static_cast<std::size_t>(event)];
}

// The entry so named, if any.
template <typename Id, std::size_t N>
std::optional<Id> FindRemoteMessage(const std::array<RemoteMessage, N>& table,
                                    std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].name == name) return static_cast<Id>(i);
  }
  return std::nullopt;
}

// Raises `event` on `sink` with values of the table's kinds (std::bad_variant_access
// otherwise); what the handler writes back stays in `args`.
void RaiseRemoteEvent(RemoteSimulationEvents& sink, RemoteEvent event, RemoteArgs& args);

// Calls `op` on `target` with values of the table's kinds (std::bad_variant_access
// otherwise); what the operation writes back stays in `args`. Returns the Boolean result
// of the operations that have one, false for the others.
bool CallRemoteOperation(VRQTX_SIMK_Remote& target, RemoteOp op, RemoteArgs& args);

// A sink of the remote component's events that handles all twelve in one place: each
// typed event reaches OnRemoteEvent with its values in the table's kinds, and what the
// handler writes into them goes back to the one who raised it.
class RemoteEventCalls : public RemoteSimulationEvents {
 public:
  void OnAcceptConnection(bool& accept) override {
    Funnel(RemoteEvent::kOnAcceptConnection, accept);
  }
  void OnCurrentLine(std::string& line) override { Funnel(RemoteEvent::kOnCurrentLine, line); }
  void onInfo(std::string& data) override { Funnel(RemoteEvent::konInfo, data); }
  void OnCutCount(std::string& data) override { Funnel(RemoteEvent::kOnCutCount, data); }
  void onSaveStatus() override { Funnel(RemoteEvent::konSaveStatus); }
  void OnGetMasterdataFromView(std::string& tool) override {
    Funnel(RemoteEvent::kOnGetMasterdataFromView, tool);
  }
  void OnGetReturn(std::string& answer) override { Funnel(RemoteEvent::kOnGetReturn, answer); }
  void OnRunError(std::string& text) override { Funnel(RemoteEvent::kOnRunError, text); }
  void OnEndProgram(Long& main, Long& idle) override {
    Funnel(RemoteEvent::kOnEndProgram, main, idle);
  }
  void OnNewTool(Long& no, std::string& tool, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    Funnel(RemoteEvent::kOnNewTool, no, tool, edge, cut, count, line, mode);
  }
  void onSimDialog(Integer& no, std::string& text) override {
    Funnel(RemoteEvent::konSimDialog, no, text);
  }
  void OnStartStatus(std::string& info, Long& main, Long& idle, Long& line, std::string& tool,
                     Integer& edge) override {
    Funnel(RemoteEvent::kOnStartStatus, info, main, idle, line, tool, edge);
  }

 protected:
  virtual void OnRemoteEvent(RemoteEvent event, RemoteArgs& args) = 0;

 private:
  template <typename... T>
  void Funnel(RemoteEvent event, T&... values) {
    RemoteArgs args{RemoteValue(values)...};
    OnRemoteEvent(event, args);
    std::size_t i = 0;
    ((values = std::get<T>(args.at(i++))), ...);
  }
};

// A remote component that handles every operation in one place: Call gets the operation
// and its arguments and returns the Boolean result of those that have one.
class RemoteOperationCalls : public VRQTX_SIMK_Remote {
 public:
  void ProgStop() override { Call(RemoteOp::kProgStop, {}); }
  void ProgReset() override { Call(RemoteOp::kProgReset, {}); }
  void PrepareSimulation() override { Call(RemoteOp::kPrepareSimulation, {}); }
  void SetVDIVariable(Long skip_mode) override { Call(RemoteOp::kSetVDIVariable, {skip_mode}); }
  void ProgSelect(Long channel, const std::string& program_path,
                  const std::string& workpiece_path) override {
    Call(RemoteOp::kProgSelect, {channel, program_path, workpiece_path});
  }
  bool SIMProgStart(Integer channel) override { return Call(RemoteOp::kSIMProgStart, {channel}); }
  void SIMKRun() override { Call(RemoteOp::kSIMKRun, {}); }
  void UpdateMachineData() override { Call(RemoteOp::kUpdateMachineData, {}); }
  void UpdateCycles() override { Call(RemoteOp::kUpdateCycles, {}); }
  void ContinueCycleLoad() override { Call(RemoteOp::kContinueCycleLoad, {}); }
  void SetSleepTime(std::string& sleep_time) override {
    Call(RemoteOp::kSetSleepTime, {sleep_time});
  }
  void SetConnectionParams(std::string& params) override {
    Call(RemoteOp::kSetConnectionParams, {params});
  }
  void UpdateToolOffsets() override { Call(RemoteOp::kUpdateToolOffsets, {}); }
  bool SendToolGeometry(std::string& telegram) override {
    return Call(RemoteOp::kSendToolGeometry, {telegram});
  }
  void SaveSimulation() override { Call(RemoteOp::kSaveSimulation, {}); }

 protected:
  // May raise Failure; the result counts only for the operations with a Boolean result.
  virtual bool Call(RemoteOp op, RemoteArgs args) = 0;
};

}  // namespace tpgsim
