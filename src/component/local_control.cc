// The local simulator control: the start wait with its watchdog, cancel, suspend, and
// the boot step and program path that the remote sequence uses.
#include "component/fields.h"
#include "ncaccess/dh_tool.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/trap.h"

namespace tpgsim {
namespace {

constexpr std::int64_t kWatchdogSeconds = 120;

}  // namespace

void TPGSIMK::TPGStartLocal() {
  Trap(
      [&] {
        const std::int64_t start = host_.clock.LocalSeconds();
        for (;;) {
          if (!f_->m_FifoWaiting) f_->m_FifoRefTick = host_.clock.TickCount();
          doFIFOGet();
          host_.loop.Yield();
          host_.loop.Yield();
          if (host_.clock.LocalSeconds() - start > kWatchdogSeconds) {
            Trace().WriteError(kSourceWatchdog, 45,
                               "TPGStart: Überwachungzeit (120 sec) abgelaufen!");
            return;
          }
          host_.loop.Yield();
          if (f_->m_ProgEndReceived) break;
        }
        f_->m_ProgEndPending = true;
        f_->m_ProgEndReceived = false;
        if (!Deref(f_->tmrFIFOGet).Enabled()) {
          f_->m_FifoActive = true;
          doFIFOGet();
        }
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 44, "", ErrorForm::kDescription}));
}

void TPGSIMK::TPGCancelLocal() {
  Trap(
      [&] {
        RaiseDialog(3, "Programm Reset");
        f_->m_FifoWaiting = false;
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 59, "TPG.TPGCancelLocal Error : "}));
}

void TPGSIMK::TPGSuspendLocal() {
  Trap(
      [&] {
        if (!f_->gbBootOK) return;
        Deref(f_->m_DhTool)
            .NcPoke("/ACC/CH/MGUD/_NCSIMACT[u" + std::to_string(f_->m_Channel) + "]", "0");
        RaiseDialog(21, "4276");
        RaiseDialog(20, "Simulation wird beendet, bitte warten...");
        Trace().WriteTrace(kSourceComponent, "TPGSuspend: Saving SRAM-File...");
        Trace().WriteTrace(kSourceComponent, "TPGSuspend: Shutdown SIMK Server...");
        host_.loop.Yield();
        RaiseDialog(6, "");
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 45, "", ErrorForm::kDescription}));
}

void TPGSIMK::BootSimulator() {
  if (!f_->m_SimLocal) {
    f_->gbBootOK = true;
    return;
  }
  SIMKBoot();
}

void TPGSIMK::SIMKBoot() {
  Trap(
      [&] {
        const PanelPaths& paths = module_.g_Paths;
        if (!host_.files.FileExists(paths.DataPath + "\\vmfSim.dat") &&
            !host_.files.FileExists(paths.DhFolder + "\\arc.dir\\TPG.arc")) {
          Trace().WriteError(kSourceComponent, 51,
                             "Bootarchiv oder SRAM File für SIMK nicht gefunden");
        }
        Trace().WriteTrace(kSourceComponent, "Boot SIMK Server...Please wait!");
        if (f_->gbBootOK) {
          Trace().WriteTrace(kSourceComponent, "SIMK Server Ready!");
        } else {
          Trace().WriteError(kSourceComponent, 47, "SIMKBoot: ERROR: Cannot boot SIMK Server!");
        }
      },
      [&](const Failure& f) {
        Trace().WriteError(
            kSourceComponent, 48,
            "SIMKBoot: Error (" + std::to_string(f.number()) + ") = " + f.description());
      });
}

std::string TPGSIMK::GetSimProgramPath(const std::string& path) {
  std::string result;
  Trap(
      [&] {
        const auto last = path.rfind('\\');
        // The scan walks left until it meets a backslash; without one it runs off the text.
        if (last == std::string::npos) throw Failure::InvalidArgument();
        result = "\\WKS.DIR\\TPG.WPD\\" + path.substr(last + 1);
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, 56, f.description());
        result.clear();
      });
  return result;
}

}  // namespace tpgsim
