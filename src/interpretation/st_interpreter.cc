// The ST protocol interpreter: one pass over the CDF file of the tool plan's program, with
// the edge numbers of the announced tools from the TDF file.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "component/fields.h"
#include "interpretation/edge_index.h"
#include "interpretation/protocol_common.h"
#include "util/numbers.h"
#include "util/trap.h"

namespace tpgsim {

using namespace protocol;

namespace {

enum : unsigned { kStOther = 1, kStNewTool = 2, kStActivate = 4, kStBlock = 8, kStTerminate = 16 };

// Bit per name: "msim_" (any), "tsim_new_tool", "tsim_activate_tool", "tsim_block",
// "tsim_terminate".
unsigned StNamesIn(std::string_view line) {
  unsigned names = 0;
  ForEachSim(line, [&](char letter, std::string_view rest) {
    if (letter == 'm') {
      names |= kStOther;
    } else if (letter == 't') {
      if (rest.starts_with("block")) {
        names |= kStBlock;
      } else if (rest.starts_with("new_tool")) {
        names |= kStNewTool;
      } else if (rest.starts_with("activate_tool")) {
        names |= kStActivate;
      } else if (rest.starts_with("terminate")) {
        names |= kStTerminate;
      }
    }
  });
  return names;
}

// Where GetBlockTime finds the time of a "tsim_block" line: the last value before the
// first ")"; `complete` is false when the line has no ")" or no "," before it.
struct BlockValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool complete = false;
};

BlockValue FindBlockValue(std::string_view line) {
  const char* const first = line.data();
  const auto* close = static_cast<const char*>(std::memchr(first, ')', line.size()));
  if (close == nullptr) return {};
  const auto end = static_cast<std::size_t>(close - first);
  const auto* comma = static_cast<const char*>(::memrchr(first, ',', end));
  if (comma == nullptr) return {0, end, false};
  return {static_cast<std::size_t>(comma - first) + 1, end, true};
}

// The value's characters into `time`, its spaces dropped.
void CopyBlockValue(std::string_view line, const BlockValue& value, std::string& time) {
  time.resize(value.end - value.begin);
  char* out = time.data();
  // Each character is written, and the end moves on unless it was a space: no branch.
  for (const char c : line.substr(value.begin, value.end - value.begin)) {
    *out = c;
    out += c != ' ';
  }
  time.resize(static_cast<std::size_t>(out - time.data()));
}

// ST records are split at "," only: value k is token k from 2 on.
class StInterpreter {
 public:
  using EdgeOf = std::function<Integer(const std::string& reference)>;
  using BlockTime = std::function<std::string(const std::string& line)>;

  StInterpreter(TraceService& trace, ToolPlan& plan, EdgeOf edge_of, BlockTime block_time)
      : trace_(trace),
        plan_(plan),
        edge_of_(std::move(edge_of)),
        block_time_(std::move(block_time)) {}

  // False when the line marks an SM protocol. May swap the line's text with another.
  bool Take(std::string& line) {
    const unsigned names = StNamesIn(line);
    if (names == 0) return true;
    if (names & kStOther) return false;
    if (names & kStNewTool) Announce(line);
    if (names & kStActivate) Activate();
    if (names & kStBlock) Block(line);
    if (names & kStTerminate) {
      Settle();
      now_ = gSub(trace_, now_, mark_);
      if (LeadingValue(now_) > 0) {
        TraceToolAdd(trace_, "pInterpreteST", announced_.id, announced_.edge, now_);
        AddEntry(plan_, announced_.id, announced_.edge, now_, announced_.line, entry_no_);
      }
    }
    return true;
  }

 private:
  void Announce(const std::string& line) {
    const std::string reference = ParseToken(trace_, line, 2, kStSeparators);
    announced_.id = ParseToken(trace_, line, 3, kStSeparators);
    announced_.edge = std::to_string(edge_of_(reference));
    announced_.line = RoundToLong(LeadingValue(ParseToken(trace_, line, 15, kStSeparators)));
  }

  // GetBlockTime runs only for the lines it answers with its error line. For the others
  // the line is kept (its text swapped in, nothing copied) and its time taken out only
  // when something reads time now.
  void Block(std::string& line) {
    const BlockValue value = FindBlockValue(line);
    if (!value.complete) {
      block_pending_ = false;
      now_ = block_time_(line);
      return;
    }
    block_line_.swap(line);
    block_value_ = value;
    block_pending_ = true;
  }

  // Time now as the last block line gives it; call before every read of now_.
  void Settle() {
    if (!block_pending_) return;
    block_pending_ = false;
    CopyBlockValue(block_line_, block_value_, now_);
  }

  // Unlike the end record, an activation enters a stretch of zero or negative time too.
  void Activate() {
    Settle();
    if (LeadingValue(now_) > 0) {
      saved_ = now_;
      now_ = gSub(trace_, now_, mark_);
      TraceToolAdd(trace_, "pInterpreteST", active_.id, active_.edge, now_);
      AddEntry(plan_, active_.id, active_.edge, now_, announced_.line, entry_no_);
    }
    active_.id = announced_.id;
    active_.edge = announced_.edge;
    mark_ = saved_;
    now_ = saved_;
  }

  TraceService& trace_;
  ToolPlan& plan_;
  EdgeOf edge_of_;
  BlockTime block_time_;
  std::string now_, mark_, saved_;
  std::string block_line_;  // the last block line, while block_pending_
  BlockValue block_value_;
  bool block_pending_ = false;
  Tool announced_, active_;
  Long entry_no_ = 0;
};

}  // namespace

Long TPGSIMK::pInterpreteST(ToolPlan& atp) {
  Long result = 0;
  Trap(
      [&] {
        f_->m_SimContrDir = module_.g_Paths.AddOnPath + "\\sim_contr";
        const std::string base = f_->m_SimContrDir + "\\" + ProgramNameAlone(Trace(), atp);
        const std::string cdf = base + ".cdf";
        EdgeIndex tdf(host_.files, Trace(), base + ".tdf");
        if (Trace().IsTraceEnabled(kSourceComponent)) {
          Trace().WriteTrace(kSourceComponent, "pInterpreteST: CDFFile=" + cdf);
        }
        StInterpreter st(
            Trace(), atp, [&](const std::string& reference) { return GetEdgeNo(tdf, reference); },
            [&](const std::string& line) { return GetBlockTime(line); });
        const Pass pass =
            ReadProtocol(host_.files, cdf, [&](std::string& line) { return st.Take(line); });
        if (pass != Pass::kEnd) {
          RaiseDialog(pass == Pass::kMissing ? kStMissingDialog : kStHoldsSmDialog, "");
          return;
        }
        if (atp.Count() > 0) FillToolPlanData();
      },
      [&](const Failure& f) {
        Trace().WriteError(kSourceComponent, kStFailureCode,
                           FailureText("TPG.pInterpreteST Error : ", f));
        result = -1;
      });
  return result;
}

Integer TPGSIMK::GetEdgeNo(EdgeIndex& tdf_file, const std::string& reference) {
  Integer edge = 0;
  Trap(
      [&] {
        EdgeLookup found = tdf_file.Lookup(reference);
        edge = found.edge;
        if (found.failure) throw *std::move(found.failure);
      },
      ErrorLineWriter(Trace(), {kSourceComponent, kEdgeFailureCode, "TPG.GetEdgeNo Error : "}));
  return edge;
}

// Walking left from the ")" and trimming after every character removes each space as it
// is reached; the walk runs off the start of the line when no "," comes before.
std::string TPGSIMK::GetBlockTime(const std::string& line) {
  std::string time;
  Trap(
      [&] {
        const BlockValue value = FindBlockValue(line);
        CopyBlockValue(line, value, time);
        if (!value.complete) throw Failure::InvalidArgument();
      },
      ErrorLineWriter(Trace(), {kSourceComponent, kBlockTimeCode, "", ErrorForm::kDescription}));
  return time;
}

}  // namespace tpgsim
