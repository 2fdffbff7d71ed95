// The machine-data and tool-offset updates: the alignments wrapped in their progress
// events, and in remote mode the request that the remote component take the files over.
#include "alignment/alignments.h"
#include "component/fields.h"
#include "ncaccess/dh_tool.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/trap.h"

namespace tpgsim {

void TPGSIMK::TPGMD_Update() {
  const auto progress = [this](bool in_progress) { events_.OnMDUpdateInProgress(in_progress); };
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGMD_Update()");
        }
        std::string sleep_time = TPGSettingFromCFG("TPGSleeptime");
        Deref(f_->gpSIMKRemote).SetSleepTime(sleep_time);
        std::string params = GetConnectionParamsFromCFG();
        Deref(f_->gpSIMKRemote).SetConnectionParams(params);
        progress(true);
        const bool aligned =
            MD_Update(host_, module_, Deref(f_->m_DhTool), module_.g_Paths.DataPath);
        if (!f_->m_SimLocal && aligned) Deref(f_->gpSIMKRemote).UpdateMachineData();
        progress(false);
      },
      [&](const Failure& f) {
        // The host sees every update end, also one that failed before it began.
        progress(false);
        WriteErrorLine(Trace(), {kSourceComponent, 37, "TPG.MD_Update Error : "}, f);
      });
}

void TPGSIMK::TPGTO_Update() {
  const auto progress = [this](bool in_progress) { events_.OnTOUpdateInProgress(in_progress); };
  Trap(
      [&] {
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "TPG.TPGTO_Update()");
        }
        progress(true);
        const bool aligned =
            TO_Update(host_, module_, Deref(f_->m_DhTool), module_.g_Paths.DataPath);
        if (!f_->m_SimLocal && aligned) Deref(f_->gpSIMKRemote).UpdateToolOffsets();
        progress(false);
      },
      [&](const Failure& f) {
        progress(false);
        WriteErrorLine(Trace(), {kSourceComponent, 45, "TPGTO_Update :"}, f);
      });
}

}  // namespace tpgsim
