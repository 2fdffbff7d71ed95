// The handlers of the remote component's events.
#include "remote/remote_events.h"

#include <limits>

#include "component/fields.h"
#include "component/queue_entry.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/trap.h"

namespace tpgsim {
namespace {

bool OneOf(const std::string& text, std::initializer_list<const char*> values) {
  for (const char* v : values) {
    if (text == v) return true;
  }
  return false;
}

}  // namespace

Long ScaleRemoteTime(Long time) { return RoundToLong(static_cast<double>(time) * 1.67); }

Long TotalRemoteTime(Long main_time, Long idle_time) {
  const std::int64_t sum = static_cast<std::int64_t>(main_time) + idle_time;
  if (sum < std::numeric_limits<Long>::min() || sum > std::numeric_limits<Long>::max()) {
    throw Failure::Overflow();
  }
  return static_cast<Long>(sum);
}

std::string QueueCutTime(const std::string& cut_time, char separator) {
  std::string plain = cut_time;
  for (char& c : plain) {
    if (c == '.' && separator != '.') throw Failure::TypeMismatch();
    if (c == separator) c = '.';
  }
  std::string out = VariantToText(StrictValue(plain) * 0.01);
  for (char& c : out) {
    if (c == '.') c = separator;
  }
  return out;
}

void TPGSIMK::OnAcceptConnection(bool& sAccept) {
  (void)sAccept;
  RaiseDialog(21, "748");
  host_.clock.Sleep(50);
  RaiseDialog(20, "EnableSimStart");
  Deref(f_->tmrConnectionControl).SetEnabled(false);
}

void TPGSIMK::OnCurrentLine(std::string& Line) {
  Integer no = 20;
  events_.OnWriteDialog(no, Line);
}

void TPGSIMK::onInfo(std::string& Data) { events_.OnInfo(Data); }

void TPGSIMK::onSaveStatus() { events_.onSaveStatus(); }

void TPGSIMK::OnCutCount(std::string& Data) { events_.onCutCount(Data); }

void TPGSIMK::OnGetReturn(std::string& ReturnValue) {
  Trap(
      [&] {
        const std::string& answer = ReturnValue;
        if (OneOf(answer, {"PrepareSimulationOK", "SetVDIVariableOK", "ProgSelectOK",
                           "SIMProgStartOK", "SIMKRunOK"})) {
          if (f_->RemoteMainStep != 0) ++f_->RemoteMainStep;
          f_->m_WaitForReturn = false;
        } else if (OneOf(answer, {"ProgSelectFALSE", "SIMProgStartFALSE", "SIMKRunFALSE"})) {
          f_->RemoteMainStep = 0;
          f_->m_WaitForReturn = false;
          Deref(f_->TmrRemoteSteps).SetEnabled(false);
        } else if (answer == "ProgResetOK") {
          if (f_->m_RemoteSubStep == 2) f_->m_RemoteSubStep = 0;
        } else if (answer == "ProgStopOK") {
          Deref(f_->gpSIMKRemote).ProgReset();
          f_->m_RemoteSubStep = 2;
        } else if (OneOf(answer,
                         {"ncddeExecuteOK_MD", "ncddeExecuteOK_TO", "ncddeExecuteOK_COPY_TO_NC"})) {
          host_.beeper.Beep();
        } else if (answer == "ncddeExecuteFALSE") {
          RaiseDialog(23, "750");
        } else if (answer == "CycleLoadedOK") {
          bool in_progress = true;
          events_.OnCycleUpdateInProgress(in_progress);
          Deref(f_->gpSIMKRemote).ContinueCycleLoad();
        } else if (answer == "LoadNCProgramFALSE") {
          TPGCancel();
          TPGSuspend();
        } else {
          Trace().WriteTrace(kSourceRemoteAnswers,
                             "gpSIMKRemote_OnGetReturn(): ReturnValue Case Else" + answer);
        }
        Trace().WriteTrace(kSourceRemoteAnswers,
                           "gpSIMKRemote_OnGetReturn(): ReturnValue " + answer);
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 60, "", ErrorForm::kDescription}));
}

void TPGSIMK::OnRunError(std::string& ErrDescription) {
  if (ErrDescription == "747") return;
  if (OneOf(ErrDescription, {"749", "749!", "750"})) {
    RaiseDialog(23, "749");
    return;
  }
  Integer no = 99;
  events_.OnWriteDialog(no, ErrDescription);
}

void TPGSIMK::onSimDialog(Integer& DialogNo, std::string& Dialogtext) {
  const bool alarm = DialogNo == 99;
  events_.OnWriteDialog(DialogNo, Dialogtext);
  if (alarm) f_->m_AlarmReceived = true;
}

void TPGSIMK::OnNewTool(Long& No, std::string& ToolId, Long& EdgeNo, std::string& CutTime,
                        Long& CutCount, std::string& LineNo, Long& MonMode) {
  Trap(
      [&] {
        const std::string entry =
            FormQueueEntry({std::to_string(No), ToolId, std::to_string(EdgeNo),
                            QueueCutTime(CutTime, host_.locale.DecimalSeparator()),
                            std::to_string(CutCount), LineNo, std::to_string(MonMode)});
        Deref(f_->m_FifoQueue).push_back(entry);
        Deref(f_->tmrFIFOGet).SetEnabled(true);
        f_->m_FifoActive = true;
        host_.loop.Yield();
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 61, "", ErrorForm::kDescription}));
}

void TPGSIMK::OnStartStatus(std::string& ProgInfo, Long& Hauptzeit, Long& Nebenzeit,
                            Long& LineNumber, std::string& ToolIdent, Integer& DNumber) {
  Trap(
      [&] {
        for (char& c : ProgInfo) {
          if (c == '/') c = '\\';
        }
        f_->m_StatusProgInfo = ProgInfo;
        f_->m_StatusLineNumber = LineNumber;
        f_->m_StatusToolIdent = ToolIdent;
        f_->m_StatusDNumber = DNumber;
        module_.g_MainTime = ScaleRemoteTime(Hauptzeit);
        module_.g_IdleTime = ScaleRemoteTime(Nebenzeit);
        if (ToolIdent != "PROGEND") {
          Deref(module_.g_ToolPlan)
              .TotalTime(TotalRemoteTime(module_.g_MainTime, module_.g_IdleTime));
          Long main_time = module_.g_MainTime;
          Long idle_time = module_.g_IdleTime;
          events_.OnStartStatus(ProgInfo, main_time, idle_time, LineNumber, ToolIdent, DNumber);
        }
        host_.loop.Yield();
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 64, "", ErrorForm::kDescription}));
}

void TPGSIMK::OnEndProgram(Long& Hauptzeit, Long& Nebenzeit) {
  Trap(
      [&] {
        module_.g_MainTime = ScaleRemoteTime(Hauptzeit);
        module_.g_IdleTime = ScaleRemoteTime(Nebenzeit);
        Deref(module_.g_ToolPlan)
            .TotalTime(TotalRemoteTime(module_.g_MainTime, module_.g_IdleTime));
        std::string prog_info = f_->m_StatusProgInfo;
        Long main_time = module_.g_MainTime;
        Long idle_time = module_.g_IdleTime;
        Long line_number = f_->m_StatusLineNumber;
        std::string tool_ident = f_->m_StatusToolIdent;
        Integer d_number = f_->m_StatusDNumber;
        events_.OnStartStatus(prog_info, main_time, idle_time, line_number, tool_ident, d_number);
        f_->m_ProgEndPending = true;
        f_->m_FifoActive = true;
        f_->m_ProgEndReceived = true;
        if (!Deref(f_->tmrFIFOGet).Enabled()) {
          doFIFOGet();
        } else {
          RaiseDialog(7, "Programm Ende");
        }
        Deref(f_->TmrStartRemote_Part2).SetEnabled(false);
        Long zero_main = 0;
        Long zero_idle = 0;
        events_.OnEndProgram(zero_main, zero_idle);
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceUtilities, 32,
                           "gpSIMKRemote_OnEndProgram: " + f.description() + " (" +
                               std::to_string(f.number()) + ")");
      });
}

}  // namespace tpgsim
