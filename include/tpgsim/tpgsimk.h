// The tool plan generation component: one object per host view, driven by the host on
// its single user-interface thread.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "tpgsim/automation.h"
#include "tpgsim/events.h"
#include "tpgsim/host/host.h"
#include "tpgsim/module_state.h"

namespace tpgsim {

class DhTool;
class EdgeIndex;
class TPGSIMKProbe;
struct TPGSIMKFields;

// It listens to its own remote component and master-data view through the two private
// event interfaces.
class TPGSIMK : private RemoteSimulationEvents, private ToolMasterDataViewEvents {
 public:
  // The host, the module state and the event sink outlive the object.
  TPGSIMK(Host& host, ModuleState& module, TPGSIMKEvents& events);
  ~TPGSIMK() override;
  TPGSIMK(const TPGSIMK&) = delete;
  TPGSIMK& operator=(const TPGSIMK&) = delete;

  // Public operations in the order of the dispatch interface. Only TPGStart raises.
  Long TPGIni(std::shared_ptr<ToolPlan> atp, const std::string& aLanguage, Integer Mode,
              Integer Channel = 1);
  void TPGCancel();
  void TPGCycle_Update();
  void TPGStart();
  void TPGSuspend();
  void TPGSave();
  void TPGSimStartEnable();
  bool TPGSKP();
  void TPGSetSKP(bool SKP);
  // The alignments of the simulator with the NC, between their progress events; they
  // yield to the loop while the NC copies.
  void TPGMD_Update();
  void TPGTO_Update();

 private:
  friend class TPGSIMKProbe;
  friend TPGSIMKFields& FieldsOf(TPGSIMK& object);
  friend ModuleState& ModuleOf(TPGSIMK& object);

  // Local simulator control.
  void TPGStartLocal();
  void TPGCancelLocal();
  void TPGSuspendLocal();
  void BootSimulator();
  void SIMKBoot();
  std::string GetSimProgramPath(const std::string& path);
  // Tool-change queue drain.
  void doFIFOGet();
  void NewToolFromFIFO(Long No, const std::string& ToolId, Long EdgeNo, const std::string& CutTime,
                       Long CutCount, const std::string& LineNo, Long MonMode);
  // Remote start sequence.
  void TPGStartRemote();
  void TPGCancelRemote();
  void TPGSuspendRemote();
  void ConnectionControlTimer();
  // Remote component events.
  void OnAcceptConnection(bool& sAccept) override;
  void OnCurrentLine(std::string& Line) override;
  void onInfo(std::string& Data) override;
  void OnCutCount(std::string& Data) override;
  void onSaveStatus() override;
  void OnGetMasterdataFromView(std::string& ToolName) override;
  void OnGetReturn(std::string& ReturnValue) override;
  void OnRunError(std::string& ErrDescription) override;
  void OnEndProgram(Long& Hauptzeit, Long& Nebenzeit) override;
  void OnNewTool(Long& No, std::string& ToolId, Long& EdgeNo, std::string& CutTime, Long& CutCount,
                 std::string& LineNo, Long& MonMode) override;
  void onSimDialog(Integer& DialogNo, std::string& Dialogtext) override;
  void OnStartStatus(std::string& ProgInfo, Long& Hauptzeit, Long& Nebenzeit, Long& LineNumber,
                     std::string& ToolIdent, Integer& DNumber) override;
  // Master-data exchange.
  void OnAbort(Long& ErrorCode, std::string& ErrorDescription) override;
  void OnToolMasterDataReaded(Long& RecordNo, std::string& RecordKey,
                              std::shared_ptr<ToolMasterData>& MasterData) override;
  void OnViewChange(Long& RecordCount, std::string& ViewName) override;
  void setViewNothing();
  void SendGeometry(std::string telegram);
  // Protocol interpretation.
  Long pInterpreteSM(ToolPlan& atp);
  Long pInterpreteST(ToolPlan& atp);
  // The edge number of a reference in the TDF file behind the index; 0 when none.
  Integer GetEdgeNo(EdgeIndex& tdf_file, const std::string& reference);
  std::string GetBlockTime(const std::string& line);
  // Reports the newest tool plan entry to the host.
  void FillToolPlanData();
  // Configuration readers.
  Variant GetTPGSimToolsFromCFG();
  bool IsSimulationLocal();
  std::string TPGSettingFromCFG(const std::string& name);
  std::string GetConnectionParamsFromCFG();

  void RaiseDialog(Integer number, const std::string& text);
  TraceService& Trace() { return host_.trace; }

  Host& host_;
  ModuleState& module_;
  TPGSIMKEvents& events_;

  // The object's fields (src/component/fields.h), so that this header stays stable as
  // members are added.
  std::unique_ptr<TPGSIMKFields> f_;
};

}  // namespace tpgsim
