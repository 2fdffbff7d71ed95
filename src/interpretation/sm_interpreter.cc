// The SM protocol interpreter: one pass over the CDF file of the tool plan's program,
// one tool plan entry per stretch of machining with one tool.
#include <string>
#include <string_view>
#include <utility>

#include "component/fields.h"
#include "interpretation/protocol_common.h"
#include "util/numbers.h"
#include "util/trap.h"

namespace tpgsim {

using namespace protocol;

namespace {

enum : unsigned { kSmOther = 1, kSmTool = 2, kSmBlock = 4, kSmTerminate = 8 };

// Bit per name: "tsim_" (any), "msim_tool", "msim_block", "msim_terminate".
unsigned SmNamesIn(std::string_view line) {
  unsigned names = 0;
  ForEachSim(line, [&](char letter, std::string_view rest) {
    if (letter == 't') {
      names |= kSmOther;
    } else if (letter == 'm') {
      if (rest.starts_with("block")) {
        names |= kSmBlock;
      } else if (rest.starts_with("tool")) {
        names |= kSmTool;
      } else if (rest.starts_with("terminate")) {
        names |= kSmTerminate;
      }
    }
  });
  return names;
}

// SM records are split at "(", "," and ")": value k is token k + 1.
class SmInterpreter {
 public:
  SmInterpreter(TraceService& trace, ToolPlan& plan) : trace_(trace), plan_(plan) {}

  // False when the line marks an ST protocol. May swap the line's text with another.
  bool Take(std::string& line) {
    const unsigned names = SmNamesIn(line);
    if (names == 0) return true;
    if (names & kSmOther) return false;
    if (names & kSmTool) ToolChange(line);
    if (names & kSmBlock) Block(line);
    if (names & kSmTerminate) {
      Settle();
      now_ = gSub(trace_, now_, mark_);
      if (LeadingValue(now_) > 0) Enter();
    }
    return true;
  }

 private:
  // Reading the time of a line up to kMaxParsedLine writes nothing, so without its trace
  // line it is read only when something reads time now: the line is kept instead (its
  // text swapped in, nothing copied). A longer line is read at once, so that its error
  // line comes in its place.
  void Block(std::string& line) {
    const bool quiet = line.size() <= kMaxParsedLine;
    if (quiet && !trace_.KeepsTrace(kSourceComponent)) {
      block_line_.swap(line);
      block_pending_ = true;
      return;
    }
    block_pending_ = false;
    now_ = ParseToken(trace_, line, 8, kSmSeparators);
    if (quiet) {
      trace_.WriteTrace(kSourceComponent, "pInterpreteSM msim_block: CutTime=" + now_);
    } else {
      trace_.Trace(kSourceComponent, [&] { return "pInterpreteSM msim_block: CutTime=" + now_; });
    }
  }

  // Time now as the last block line gives it; call before every read of now_.
  void Settle() {
    if (!block_pending_) return;
    block_pending_ = false;
    now_ = ParseToken(trace_, block_line_, 8, kSmSeparators);
  }

  void ToolChange(const std::string& line) {
    Settle();
    if (LeadingValue(now_) > 0) {
      saved_ = now_;
      trace_.Trace(kSourceComponent, [&] {
        return "pInterpreteSM msim_tool: CutTime=" + now_ + " TmpTime=" + mark_;
      });
      now_ = gSub(trace_, now_, mark_);
      trace_.Trace(kSourceComponent,
                   [&] { return "pInterpreteSM msim_tool, gSub: CutTime=" + now_; });
      if (LeadingValue(now_) > 0) Enter();
    }
    mark_ = saved_;
    now_ = saved_;
    tool_.id = ParseToken(trace_, line, 13, kSmSeparators);
    std::erase(tool_.id, '"');
    tool_.edge = ParseToken(trace_, line, 3, kSmSeparators);
    tool_.line = RoundToLong(LeadingValue(ParseToken(trace_, line, 14, kSmSeparators)));
  }

  void Enter() {
    TraceToolAdd(trace_, "pInterpreteSM", tool_.id, tool_.edge, now_);
    AddEntry(plan_, tool_.id, tool_.edge, now_, tool_.line, entry_no_);
  }

  TraceService& trace_;
  ToolPlan& plan_;
  std::string now_, mark_, saved_;
  std::string block_line_;  // the last block line, while block_pending_
  bool block_pending_ = false;
  Tool tool_;
  Long entry_no_ = 0;
};

}  // namespace

Long TPGSIMK::pInterpreteSM(ToolPlan& atp) {
  Long result = 0;
  Trap(
      [&] {
        f_->m_SimContrDir = module_.g_Paths.AddOnPath + "\\sim_contr";
        const std::string cdf = f_->m_SimContrDir + "\\" + ProgramNameAlone(Trace(), atp) + ".cdf";
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "pInterpreteSM CDFFile=" + cdf);
        }
        SmInterpreter sm(Trace(), atp);
        if (ReadProtocol(host_.files, cdf, [&](std::string& line) { return sm.Take(line); }) !=
            Pass::kEnd) {
          RaiseDialog(kSmDialog, "");
          return;
        }
        if (atp.Count() > 0) FillToolPlanData();
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, kSmFailureCode,
                           FailureText("TPG.pInterpreteSM Error : ", f));
        result = -1;
      });
  return result;
}

}  // namespace tpgsim
