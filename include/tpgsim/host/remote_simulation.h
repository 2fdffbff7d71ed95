// The remote simulation component: drives a simulator on another PC. Requests return
// at once; their outcome arrives later as an answer text through OnGetReturn.
#pragma once

#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

// Events of the remote component; they arrive on the loop thread only.
class RemoteSimulationEvents {
 public:
  virtual ~RemoteSimulationEvents() = default;
  virtual void OnAcceptConnection(bool& sAccept) = 0;
  virtual void OnCurrentLine(std::string& Line) = 0;
  virtual void onInfo(std::string& Data) = 0;
  virtual void OnCutCount(std::string& Data) = 0;
  virtual void onSaveStatus() = 0;
  virtual void OnGetMasterdataFromView(std::string& ToolName) = 0;
  virtual void OnGetReturn(std::string& ReturnValue) = 0;
  virtual void OnRunError(std::string& ErrDescription) = 0;
  virtual void OnEndProgram(Long& Hauptzeit, Long& Nebenzeit) = 0;
  virtual void OnNewTool(Long& No, std::string& ToolId, Long& EdgeNo, std::string& CutTime,
                         Long& CutCount, std::string& LineNo, Long& MonMode) = 0;
  virtual void onSimDialog(Integer& DialogNo, std::string& Dialogtext) = 0;
  virtual void OnStartStatus(std::string& ProgInfo, Long& Hauptzeit, Long& Nebenzeit,
                             Long& LineNumber, std::string& ToolIdent, Integer& DNumber) = 0;
};

// Operations in slot order. Every call may raise Failure.
class VRQTX_SIMK_Remote {
 public:
  virtual ~VRQTX_SIMK_Remote() = default;
  // The events go to this sink until it is replaced or cleared (null).
  virtual void SetEventSink(RemoteSimulationEvents* sink) = 0;

  virtual void ProgStop() = 0;
  virtual void ProgReset() = 0;
  virtual void PrepareSimulation() = 0;
  virtual void SetVDIVariable(Long skip_mode) = 0;
  virtual void ProgSelect(Long channel, const std::string& program_path,
                          const std::string& workpiece_path) = 0;
  virtual bool SIMProgStart(Integer channel) = 0;
  virtual void SIMKRun() = 0;
  virtual void UpdateMachineData() = 0;
  virtual void UpdateCycles() = 0;
  virtual void ContinueCycleLoad() = 0;
  virtual void SetSleepTime(std::string& sleep_time) = 0;
  virtual void SetConnectionParams(std::string& params) = 0;
  virtual void UpdateToolOffsets() = 0;
  virtual bool SendToolGeometry(std::string& telegram) = 0;
  virtual void SaveSimulation() = 0;
};

}  // namespace tpgsim
