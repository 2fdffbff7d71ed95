// The remote start sequence on the ticks of TmrRemoteSteps, the remote cancel and
// suspend, and the connection time-out.
#include "component/fields.h"
#include "remote/start_sequence.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/trap.h"
#include "util/utility2.h"

namespace tpgsim {

void TPGSIMK::TPGStartRemote() {
  Trap(
      [&] {
        if (f_->RemoteMainStep == 0) {
          f_->RemoteMainStep = 1;
          Trace().WriteTrace(kSourceComponent,
                             "TPGStartRemote vor erstem Step -> RemoteMainStep = " +
                                 std::to_string(f_->RemoteMainStep));
          return;
        }
        const RemoteStep* step = FindRemoteStep(f_->RemoteMainStep);
        if (step == nullptr || (f_->m_WaitForReturn && !step->runs_while_waiting)) return;
        Trace().WriteTrace(kSourceComponent, std::string("TPGStartRemote: ") + step->name);
        VRQTX_SIMK_Remote& remote = Deref(f_->gpSIMKRemote);
        switch (step->number) {
          case STEP_PREPARE:
            f_->m_WaitForReturn = true;
            f_->m_AlarmReceived = false;
            RaiseDialog(21, "711");
            module_.g_TPGSimTools = VariantToInteger(GetTPGSimToolsFromCFG());
            module_.g_MainTime = 0;
            module_.g_IdleTime = 0;
            remote.PrepareSimulation();
            break;
          case STEP_SIMKBOOT:
            if (!f_->gbBootOK) {
              Trace().WriteTrace(kSourceComponent, "TPGStart: Boot SIMK Server...Please wait!");
              BootSimulator();
            }
            break;
          case STEP_SIMKSKIPMODE:
            f_->m_WaitForReturn = true;
            remote.SetVDIVariable(f_->m_SKP ? 1 : 0);
            f_->NCProgPath =
                RemoteProgramPath(checkNCName(Trace(), Deref(module_.g_ToolPlan).ProgramName()));
            Trace().WriteTrace(kSourceComponent, "TPGStart: NCProgPath=" + f_->NCProgPath);
            break;
          case STEP_SIMKPROGSELECT: {
            f_->m_WaitForReturn = true;
            const std::string workpiece_path = GetSimProgramPath(f_->NCProgPath);
            remote.ProgSelect(f_->m_Channel, f_->NCProgPath, workpiece_path);
            break;
          }
          case STEP_SIMKPROGSTART:
            f_->m_WaitForReturn = true;
            if (!remote.SIMProgStart(f_->m_Channel)) {
              Trace().WriteError(kSourceComponent, 55, "NC-Programm konnte nicht gestartet werden");
              RaiseDialog(21, "746");
              TPGCancel();
            }
            break;
          case STEP_SIMKPROG:
            f_->m_WaitForReturn = true;
            remote.SIMKRun();
            break;
          case STEP_FIFOGET:
            f_->m_WaitForReturn = true;
            Deref(f_->tmrFIFOGet).SetEnabled(true);
            break;
          case STEP_FINISHED:
            f_->RemoteMainStep = 0;
            Deref(f_->TmrRemoteSteps).SetEnabled(false);
            f_->m_WaitForReturn = false;
            break;
          default:
            break;
        }
        if (step->advances) ++f_->RemoteMainStep;
      },
      [&](const Failure& f) {
        WriteErrorLine(Trace(), {kSourceComponent, 44, "", ErrorForm::kDescription}, f);
        RaiseDialog(21, "746");
        TPGCancel();
      });
}

void TPGSIMK::TPGCancelRemote() {
  Trap(
      [&] {
        Trace().WriteTrace(kSourceComponent,
                           "TPGCancelRemote Progstop nur wenn true ->  m_AlarmReceived= " +
                               BoolText(f_->m_AlarmReceived));
        if (!f_->m_AlarmReceived) {
          f_->RemoteMainStep = 0;
          Deref(f_->TmrRemoteSteps).SetEnabled(false);
          // A reset sequence waits for nothing: an answer that never comes (a refused
          // program start) must not hold every later start at its first step.
          f_->m_WaitForReturn = false;
          f_->m_RemoteSubStep = 1;
          Deref(f_->gpSIMKRemote).ProgStop();
        }
        f_->m_FifoWaiting = false;
        Deref(f_->TmrRemoteSteps).SetEnabled(false);
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 60, "TPG.TPGCancelRemote Error : "}));
}

void TPGSIMK::TPGSuspendRemote() {
  Trap(
      [&] {
        Trace().WriteTrace(
            kSourceComponent,
            "TPGSuspendRemote Suspend nur wenn true ->  gbBootOK= " + BoolText(f_->gbBootOK));
        if (f_->gbBootOK) {
          f_->RemoteMainStep = 0;
          Deref(f_->TmrRemoteSteps).SetEnabled(false);
          f_->m_WaitForReturn = false;
          f_->m_RemoteSubStep = 0;
        }
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 45, "TPGSuspendRemote :"}));
}

void TPGSIMK::ConnectionControlTimer() {
  RaiseDialog(23, "749");
  Deref(f_->tmrConnectionControl).SetEnabled(false);
}

}  // namespace tpgsim
