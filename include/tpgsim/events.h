// The component's events, implemented by the host. Parameters are references to the
// component's own variables; the component ignores what a handler writes back.
#pragma once

#include <memory>
#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

class ToolPlan;

class TPGSIMKEvents {
 public:
  virtual ~TPGSIMKEvents() = default;
  virtual void OnEndProgram(Long& /*Hauptzeit*/, Long& /*Nebenzeit*/) {}
  virtual void OnWriteDialog(Integer& /*DialogNo*/, std::string& /*Dialogtext*/) {}
  virtual void OnStartStatus(std::string& /*ProgInfo*/, Long& /*Hauptzeit*/, Long& /*Nebenzeit*/,
                             Long& /*LineNumber*/, std::string& /*ToolIdent*/,
                             Integer& /*DNumber*/) {}
  virtual void OnNewTool(Long& /*No*/, std::string& /*ToolId*/, Long& /*EdgeNo*/,
                         std::string& /*CutTime*/, Long& /*CutCount*/, std::string& /*LineNo*/,
                         Long& /*MonMode*/) {}
  virtual void OnMDUpdateInProgress(bool& /*InProgress*/) {}
  virtual void OnTOUpdateInProgress(bool& /*InProgress*/) {}
  virtual void OnCycleUpdateInProgress(bool& /*InProgress*/) {}
  virtual void OnWriteToolPlan(std::shared_ptr<ToolPlan>& /*ToolPlan*/) {}
  virtual void onWriteProgress(Integer& /*ProgressValue*/) {}
  virtual void onCutCount(std::string& /*Data*/) {}
  virtual void onSaveStatus() {}
  virtual void OnSimNewTool() {}
  virtual void OnInfo(std::string& /*Data*/) {}
};

}  // namespace tpgsim
