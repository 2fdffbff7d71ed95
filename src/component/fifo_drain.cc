// The drain of the tool-change queue into the tool plan: one entry per pass.
#include <limits>

#include "component/fields.h"
#include "component/queue_entry.h"
#include "component/system_services.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/trap.h"

namespace tpgsim {
namespace {

constexpr Long kThrottleMs = 500;

// A cutting time in the process's own number format: only its decimal separator is
// taken as the decimal point.
double CutTimeValue(const std::string& text, char separator) {
  std::string plain = text;
  for (char& c : plain) {
    if (c == '.' && separator != '.') throw Failure::TypeMismatch();
    if (c == separator) c = '.';
  }
  return StrictValue(plain);
}

}  // namespace

void TPGSIMK::doFIFOGet() {
  Trap(
      [&] {
        f_->m_FifoWaiting = true;
        // A distance the 32-bit counter cannot represent is long past the throttle.
        const Long elapsed =
            TickDiff(f_->m_FifoRefTick, host_.clock.TickCount(), std::numeric_limits<Long>::max());
        if (elapsed < kThrottleMs) return;
        if (!f_->m_FifoActive) return;
        f_->m_FifoWaiting = false;
        std::deque<std::string>& queue = Deref(f_->m_FifoQueue);
        if (queue.empty()) {
          Deref(f_->tmrFIFOGet).SetEnabled(false);
          f_->m_FifoActive = false;
          if (f_->m_ProgEndPending) {
            f_->m_ProgEndPending = false;
            RaiseDialog(13, "Focus On Grid");
            RaiseDialog(7, "Programm Ende");
          }
          return;
        }
        const std::string entry = queue.front();
        Long no = 0, edge = 0, count = 0, mode = 0;
        std::vector<std::string> f;
        try {
          f = SplitQueueEntry(entry);
          if (f.size() < kQueueEntryFields) throw Failure::SubscriptOutOfRange();
          no = StrictLong(f[0]);
          edge = StrictLong(f[2]);
          count = StrictLong(f[4]);
          mode = StrictLong(f[6]);
        } catch (...) {
          // An unreadable entry would block every entry behind it: report it, drop it.
          queue.pop_front();
          throw;
        }
        queue.pop_front();
        NewToolFromFIFO(no, f[1], edge, f[3], count, f[5], mode);
      },
      [&](const Failure& failure) {
        Trace().WriteError(kSourceNcAccess, 32, FailureText("doFIFOGet: ", failure));
      });
}

void TPGSIMK::NewToolFromFIFO(Long No, const std::string& ToolId, Long EdgeNo,
                              const std::string& CutTime, Long CutCount, const std::string& LineNo,
                              Long MonMode) {
  (void)No;
  Trap(
      [&] {
        switch (module_.g_TPGSimTools) {
          case 0:
            break;
          case 1:
            if (LeadingValue(CutTime) == 0) {
              Trace().WriteTrace(kSourceComponent, "NewToolFromFIFO: Eingriffszeit=0");
              return;
            }
            break;
          default:
            return;
        }
        const Long cut_time =
            RoundToLong(CutTimeValue(CutTime, host_.locale.DecimalSeparator()) * 1.667);
        const Integer edge = RoundToInteger(EdgeNo);
        ToolPlan& plan = Deref(module_.g_ToolPlan);
        const Long n = plan.Count();
        Long mon_mode = MonMode;
        std::string one = "1";
        plan.ToolAdd(ToolId, edge, cut_time, 1, mon_mode, one, n + 1);
        Deref(plan.Item(plan.Count())).SetToolId(ToolId);
        Deref(plan.Item(plan.Count())).SetEdgeNo(edge);
        Deref(plan.Item(plan.Count())).SetCutTime(cut_time);
        Deref(plan.Item(plan.Count())).SetCutCount(CutCount);
        Deref(plan.Item(plan.Count())).SetLineNo(LineNo);
        Deref(plan.Item(plan.Count())).SetMonMode(MonMode);
        if (plan.Count() > 0) FillToolPlanData();
        events_.OnSimNewTool();
        host_.loop.Yield();
      },
      ErrorLineWriter(Trace(), {kSourceComponent, 39, "DozoRoroDuz.NewToolFromFIFO Error : "}));
}

}  // namespace tpgsim
