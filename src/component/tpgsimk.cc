#include "tpgsim/tpgsimk.h"

#include "component/system_services.h"
#include "component/trap.h"
#include "interpretation/numbers.h"
#include "ncaccess/dh_tool.h"

namespace tpgsim {

namespace {
constexpr Long kSourceComponent = 6104;

std::string BoolText(bool b) { return b ? "True" : "False"; }
}  // namespace

TPGSIMK::TPGSIMK(Host& host, ModuleState& module, TPGSIMKEvents& events)
    : host_(host), module_(module), events_(events) {
  const bool members_ok = Trap(
      [&] {
        m_HostEnvironment = host_.create_environment();
        module_.g_Paths = FillPanelPaths(host_, Deref(m_HostEnvironment));
        m_DhTool = std::make_unique<DhTool>(host_);
        m_FifoQueue = std::make_unique<std::deque<std::string>>();
        tmrFIFOGet = host_.loop.CreateTimer();
        tmrFIFOGet->SetInterval(200);
        tmrFIFOGet->SetEnabled(false);
        tmrFIFOGet->SetOnTimer([this] { doFIFOGet(); });
        gpSIMKRemote = host_.create_remote();
        if (gpSIMKRemote) gpSIMKRemote->SetEventSink(this);
        tmrConnectionControl = host_.loop.CreateTimer();
        tmrConnectionControl->SetInterval(10000);
        tmrConnectionControl->SetOnTimer([this] { ConnectionControlTimer(); });
        TmrStartRemote_Part2 = host_.loop.CreateTimer();
        TmrStartRemote_Part2->SetInterval(50);
        TmrRemoteSteps = host_.loop.CreateTimer();
        TmrRemoteSteps->SetInterval(50);
        TmrRemoteSteps->SetOnTimer([this] { TPGStartRemote(); });
        RemoteMainStep = 0;
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 33, FailureText("TPG.Class_Initialize Error : ", f));
      });
  if (!members_ok) return;

  const std::string add_on = module_.g_Paths.AddOnPath;
  const std::string states = add_on + "\\qtx\\states";
  bool exists = false;
  try {
    exists = host_.files.FolderExists(states);
  } catch (...) {
  }
  if (!exists) {
    for (const std::string& folder : {add_on, add_on + "\\qtx", states}) {
      try {
        host_.files.CreateFolder(folder);
      } catch (...) {
      }
    }
  }
}

TPGSIMK::~TPGSIMK() {
  m_HostEnvironment.reset();
  m_cfg.reset();
  module_.g_ToolPlan.reset();
  m_DhTool.reset();
  m_FifoQueue.reset();
  if (tmrFIFOGet) {
    tmrFIFOGet->Shutdown();
    tmrFIFOGet.reset();
  }
  // Whatever a remote component or view still owes must not reach a destroyed object.
  if (gpSIMKRemote) gpSIMKRemote->SetEventSink(nullptr);
  gpSIMKRemote.reset();
  tmrConnectionControl.reset();
  TmrRemoteSteps.reset();
  if (tmdv) tmdv->SetEventSink(nullptr);
}

Long TPGSIMK::TPGIni(std::shared_ptr<ToolPlan> atp, const std::string& aLanguage, Integer Mode,
                     Integer Channel) {
  if (!atp) {
    Trace().WriteError(kSourceComponent, 10, "TPG.TPGIni() ToolPlan is Nothing");
    return -1;
  }
  Long result = 0;
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGIni(" + atp->Title() + ", " + aLanguage +
                                                   ", " + std::to_string(Mode) + ", " +
                                                   std::to_string(Channel) + ")");
        }
        m_Mode = Mode;
        m_Channel = Channel;
        module_.g_ToolPlan = atp;
        module_.g_TPGSimTools = VariantToInteger(GetTPGSimToolsFromCFG());
        m_SimLocal = IsSimulationLocal();
        if (module_.g_TPGSimTools < 0 || module_.g_TPGSimTools > 2) module_.g_TPGSimTools = 0;
        if (Mode == 10) {
          result = pInterpreteSM(*atp);
        } else if (Mode == 11) {
          result = pInterpreteST(*atp);
        }
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 57, FailureText("TPG.TPGIni Error : ", f));
        result = f.number();
      });
  return result;
}

void TPGSIMK::TPGCancel() {
  Trap(
      [&] {
        if (m_SimLocal) {
          TPGCancelLocal();
        } else {
          TPGCancelRemote();
        }
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 58, FailureText("TPG.TPGCancel Error : ", f));
      });
}

void TPGSIMK::TPGStart() {
  if (m_SimLocal) {
    TPGStartLocal();
    return;
  }
  Trace().WriteTrace(kSourceComponent, "TPGStart -> TmrRemoteSteps.Enabled = True");
  Deref(TmrRemoteSteps).SetEnabled(true);
}

void TPGSIMK::TPGSuspend() {
  Trap(
      [&] {
        if (m_SimLocal) {
          TPGSuspendLocal();
        } else {
          TPGSuspendRemote();
        }
      },
      [&](const Failure& f) { Trace().WriteError(kSourceComponent, 57, f.description()); });
}

void TPGSIMK::TPGCycle_Update() {
  Trap(
      [&] {
        if (!m_SimLocal) Deref(gpSIMKRemote).UpdateCycles();
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 37, FailureText("TPG.Cycle_Update Error : ", f));
      });
}

void TPGSIMK::TPGSave() {
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGSave()");
        }
        Deref(gpSIMKRemote).SaveSimulation();
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 45, FailureText("TPGSave :", f));
      });
}

void TPGSIMK::TPGSimStartEnable() {
  Trap(
      [&] {
        if (m_SimLocal) {
          RaiseDialog(20, "EnableSimStart");
        } else {
          Deref(tmrConnectionControl).SetEnabled(true);
        }
      },
      [&](const Failure& f) { Trace().WriteError(kSourceComponent, 58, f.description()); });
}

bool TPGSIMK::TPGSKP() {
  bool result = false;
  Trap(
      [&] {
        const bool on = ReadSetting(host_, "MISC", "SKP", "0") == "1";
        m_SKP = on;
        result = on;
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 36, FailureText("TPG.TPGSKP Error : ", f));
      });
  return result;
}

void TPGSIMK::TPGSetSKP(bool SKP) {
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGSetSKP(" + BoolText(SKP) + ")");
        }
        WriteSetting(host_, "MISC", "SKP", SKP ? "1" : "0");
        m_SKP = SKP;
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 34, FailureText("TPG.TPGSetSKP Error : ", f));
      });
}

void TPGSIMK::RaiseDialog(Integer number, const std::string& text) {
  Integer no = number;
  std::string dialog = text;
  events_.OnWriteDialog(no, dialog);
}

}  // namespace tpgsim
