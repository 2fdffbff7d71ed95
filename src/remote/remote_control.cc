// The remote start sequence on the ticks of TmrRemoteSteps, the remote cancel and
// suspend, and the connection time-out.
#include "component/trap.h"
#include "interpretation/numbers.h"
#include "interpretation/utility2.h"
#include "remote/start_sequence.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim {
namespace {

constexpr Long kSourceComponent = 6104;

std::string BoolText(bool b) { return b ? "True" : "False"; }

}  // namespace

void TPGSIMK::TPGStartRemote() {
  Trap(
      [&] {
        if (RemoteMainStep == 0) {
          RemoteMainStep = 1;
          Trace().WriteTrace(kSourceComponent,
                             "TPGStartRemote vor erstem Step -> RemoteMainStep = " +
                                 std::to_string(RemoteMainStep));
          return;
        }
        const RemoteStep* step = FindRemoteStep(RemoteMainStep);
        if (step == nullptr || (m_WaitForReturn && !step->runs_while_waiting)) return;
        Trace().WriteTrace(kSourceComponent, std::string("TPGStartRemote: ") + step->name);
        VRQTX_SIMK_Remote& remote = Deref(gpSIMKRemote);
        switch (step->number) {
          case STEP_PREPARE:
            m_WaitForReturn = true;
            m_AlarmReceived = false;
            RaiseDialog(21, "711");
            module_.g_TPGSimTools = VariantToInteger(GetTPGSimToolsFromCFG());
            module_.g_MainTime = 0;
            module_.g_IdleTime = 0;
            remote.PrepareSimulation();
            break;
          case STEP_SIMKBOOT:
            if (!gbBootOK) {
              Trace().WriteTrace(kSourceComponent, "TPGStart: Boot SIMK Server...Please wait!");
              BootSimulator();
            }
            break;
          case STEP_SIMKSKIPMODE:
            m_WaitForReturn = true;
            remote.SetVDIVariable(m_SKP ? 1 : 0);
            NCProgPath =
                RemoteProgramPath(checkNCName(Trace(), Deref(module_.g_ToolPlan).ProgramName()));
            Trace().WriteTrace(kSourceComponent, "TPGStart: NCProgPath=" + NCProgPath);
            break;
          case STEP_SIMKPROGSELECT: {
            m_WaitForReturn = true;
            const std::string workpiece_path = GetSimProgramPath(NCProgPath);
            remote.ProgSelect(m_Channel, NCProgPath, workpiece_path);
            break;
          }
          case STEP_SIMKPROGSTART:
            m_WaitForReturn = true;
            if (!remote.SIMProgStart(m_Channel)) {
              Trace().WriteError(kSourceComponent, 55, "NC-Programm konnte nicht gestartet werden");
              RaiseDialog(21, "746");
              TPGCancel();
            }
            break;
          case STEP_SIMKPROG:
            m_WaitForReturn = true;
            remote.SIMKRun();
            break;
          case STEP_FIFOGET:
            m_WaitForReturn = true;
            Deref(tmrFIFOGet).SetEnabled(true);
            break;
          case STEP_FINISHED:
            RemoteMainStep = 0;
            Deref(TmrRemoteSteps).SetEnabled(false);
            m_WaitForReturn = false;
            break;
          default:
            break;
        }
        if (step->advances) ++RemoteMainStep;
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 44, f.description());
        RaiseDialog(21, "746");
        TPGCancel();
      });
}

void TPGSIMK::TPGCancelRemote() {
  Trap(
      [&] {
        Trace().WriteTrace(kSourceComponent,
                           "TPGCancelRemote Progstop nur wenn true ->  m_AlarmReceived= " +
                               BoolText(m_AlarmReceived));
        if (!m_AlarmReceived) {
          RemoteMainStep = 0;
          Deref(TmrRemoteSteps).SetEnabled(false);
          // A reset sequence waits for nothing: an answer that never comes (a refused
          // program start) must not hold every later start at its first step.
          m_WaitForReturn = false;
          m_RemoteSubStep = 1;
          Deref(gpSIMKRemote).ProgStop();
        }
        m_FifoWaiting = false;
        Deref(TmrRemoteSteps).SetEnabled(false);
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 60, FailureText("TPG.TPGCancelRemote Error : ", f));
      });
}

void TPGSIMK::TPGSuspendRemote() {
  Trap(
      [&] {
        Trace().WriteTrace(
            kSourceComponent,
            "TPGSuspendRemote Suspend nur wenn true ->  gbBootOK= " + BoolText(gbBootOK));
        if (gbBootOK) {
          RemoteMainStep = 0;
          Deref(TmrRemoteSteps).SetEnabled(false);
          m_WaitForReturn = false;
          m_RemoteSubStep = 0;
        }
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 45, FailureText("TPGSuspendRemote :", f));
      });
}

void TPGSIMK::ConnectionControlTimer() {
  RaiseDialog(23, "749");
  Deref(tmrConnectionControl).SetEnabled(false);
}

}  // namespace tpgsim
