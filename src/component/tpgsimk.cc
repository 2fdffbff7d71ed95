#include "tpgsim/tpgsimk.h"

#include "component/fields.h"
#include "component/system_services.h"
#include "ncaccess/dh_tool.h"
#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/trap.h"

namespace tpgsim {

TPGSIMKFields& FieldsOf(TPGSIMK& object) { return *object.f_; }
ModuleState& ModuleOf(TPGSIMK& object) { return object.module_; }

TPGSIMK::TPGSIMK(Host& host, ModuleState& module, TPGSIMKEvents& events)
    : host_(host), module_(module), events_(events), f_(std::make_unique<TPGSIMKFields>()) {
  const bool members_ok = Trap(
      [&] {
        f_->m_HostEnvironment = host_.create_environment();
        module_.g_Paths = FillPanelPaths(host_, Deref(f_->m_HostEnvironment));
        f_->m_DhTool = std::make_unique<DhTool>(host_);
        f_->m_FifoQueue = std::make_unique<std::deque<std::string>>();
        f_->tmrFIFOGet = host_.loop.CreateTimer();
        f_->tmrFIFOGet->SetInterval(200);
        f_->tmrFIFOGet->SetEnabled(false);
        f_->tmrFIFOGet->SetOnTimer([this] { doFIFOGet(); });
        f_->gpSIMKRemote = host_.create_remote();
        if (f_->gpSIMKRemote) f_->gpSIMKRemote->SetEventSink(this);
        f_->tmrConnectionControl = host_.loop.CreateTimer();
        f_->tmrConnectionControl->SetInterval(10000);
        f_->tmrConnectionControl->SetOnTimer([this] { ConnectionControlTimer(); });
        f_->TmrStartRemote_Part2 = host_.loop.CreateTimer();
        f_->TmrStartRemote_Part2->SetInterval(50);
        f_->TmrRemoteSteps = host_.loop.CreateTimer();
        f_->TmrRemoteSteps->SetInterval(50);
        f_->TmrRemoteSteps->SetOnTimer([this] { TPGStartRemote(); });
        f_->RemoteMainStep = 0;
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 33, "TPG.Class_Initialize Error : "}));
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
  f_->m_HostEnvironment.reset();
  f_->m_cfg.reset();
  module_.g_ToolPlan.reset();
  f_->m_DhTool.reset();
  f_->m_FifoQueue.reset();
  if (f_->tmrFIFOGet) {
    f_->tmrFIFOGet->Shutdown();
    f_->tmrFIFOGet.reset();
  }
  // Whatever a remote component or view still owes must not reach a destroyed object.
  if (f_->gpSIMKRemote) f_->gpSIMKRemote->SetEventSink(nullptr);
  f_->gpSIMKRemote.reset();
  f_->tmrConnectionControl.reset();
  f_->TmrRemoteSteps.reset();
  if (f_->tmdv) f_->tmdv->SetEventSink(nullptr);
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
        f_->m_Mode = Mode;
        f_->m_Channel = Channel;
        module_.g_ToolPlan = atp;
        module_.g_TPGSimTools = VariantToInteger(GetTPGSimToolsFromCFG());
        f_->m_SimLocal = IsSimulationLocal();
        if (module_.g_TPGSimTools < 0 || module_.g_TPGSimTools > 2) module_.g_TPGSimTools = 0;
        if (Mode == 10) {
          result = pInterpreteSM(*atp);
        } else if (Mode == 11) {
          result = pInterpreteST(*atp);
        }
      },
      [&](const Failure& f) {
        WriteErrorLine(Trace(), {kSourceComponent, 57, "TPG.TPGIni Error : "}, f);
        result = f.number();
      });
  return result;
}

void TPGSIMK::TPGCancel() {
  Trap(
      [&] {
        if (f_->m_SimLocal) {
          TPGCancelLocal();
        } else {
          TPGCancelRemote();
        }
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 58, "TPG.TPGCancel Error : "}));
}

void TPGSIMK::TPGStart() {
  if (f_->m_SimLocal) {
    TPGStartLocal();
    return;
  }
  Trace().WriteTrace(kSourceComponent, "TPGStart -> TmrRemoteSteps.Enabled = True");
  Deref(f_->TmrRemoteSteps).SetEnabled(true);
}

void TPGSIMK::TPGSuspend() {
  Trap(
      [&] {
        if (f_->m_SimLocal) {
          TPGSuspendLocal();
        } else {
          TPGSuspendRemote();
        }
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 57, "", ErrorForm::kDescription}));
}

void TPGSIMK::TPGCycle_Update() {
  Trap(
      [&] {
        if (!f_->m_SimLocal) Deref(f_->gpSIMKRemote).UpdateCycles();
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 37, "TPG.Cycle_Update Error : "}));
}

void TPGSIMK::TPGSave() {
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGSave()");
        }
        Deref(f_->gpSIMKRemote).SaveSimulation();
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 45, "TPGSave :"}));
}

void TPGSIMK::TPGSimStartEnable() {
  Trap(
      [&] {
        if (f_->m_SimLocal) {
          RaiseDialog(20, "EnableSimStart");
        } else {
          Deref(f_->tmrConnectionControl).SetEnabled(true);
        }
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 58, "", ErrorForm::kDescription}));
}

bool TPGSIMK::TPGSKP() {
  bool result = false;
  Trap(
      [&] {
        const bool on = ReadSetting(host_, "MISC", "SKP", "0") == "1";
        f_->m_SKP = on;
        result = on;
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 36, "TPG.TPGSKP Error : "}));
  return result;
}

void TPGSIMK::TPGSetSKP(bool SKP) {
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGSetSKP(" + BoolText(SKP) + ")");
        }
        WriteSetting(host_, "MISC", "SKP", SKP ? "1" : "0");
        f_->m_SKP = SKP;
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 34, "TPG.TPGSetSKP Error : "}));
}

void TPGSIMK::RaiseDialog(Integer number, const std::string& text) {
  Integer no = number;
  std::string dialog = text;
  events_.OnWriteDialog(no, dialog);
}

}  // namespace tpgsim
