// Values shared by every component object of one host process. The host process owns
// one ModuleState; tests create a fresh one.
#pragma once

#include <memory>
#include <string>

#include "tpgsim/automation.h"
#include "tpgsim/host/tool_plan.h"

namespace tpgsim {

// The operator-panel folders, in their fixed order.
struct PanelPaths {
  std::string MmcPath;
  std::string AddOnPath;
  std::string UserPath;
  std::string TmpPath;
  std::string RootPath;
  std::string DataPath;
  std::string DhFolder;
  std::string PanelPath;
};

struct ModuleState {
  std::shared_ptr<ToolPlan> g_ToolPlan;
  PanelPaths g_Paths;
  Integer g_TPGSimTools = 0;
  Long g_MainTime = 0;
  Long g_IdleTime = 0;
  // True while an alignment copies through the NC pipe, which the whole process shares.
  bool g_PipeCopyRunning = false;
};

}  // namespace tpgsim
