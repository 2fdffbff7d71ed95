// The SM and ST protocol interpreters: one pass over the CDF file of the tool plan's
// program, one tool plan entry per stretch of machining with one tool.
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "component/trap.h"
#include "interpretation/edge_index.h"
#include "interpretation/numbers.h"
#include "interpretation/utility2.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim {
namespace {

constexpr Long kSource = 6104;
constexpr Long kSmFailureCode = 41;
constexpr Long kStFailureCode = 42;
constexpr Long kEdgeFailureCode = 42;
constexpr Long kBlockTimeCode = 59;
constexpr Integer kStHoldsSmDialog = 10;
constexpr Integer kSmDialog = 11;
constexpr Integer kStMissingDialog = 12;

constexpr SeparatorSet kSmSeparators("(,)");
constexpr SeparatorSet kStSeparators(",");

// Record names are a letter, "sim_" and a suffix. Calls found(letter, rest) for every
// "sim_" after the first character, rest being the text after it: one scan finds every
// name at once.
template <typename Found>
void ForEachSim(std::string_view line, Found&& found) {
  if (line.size() < 5) return;
  const char* const end = line.data() + line.size();
  for (const char* s = line.data() + 1; s < end;) {
    if (*s != 's') {
      s = static_cast<const char*>(std::memchr(s, 's', static_cast<std::size_t>(end - s)));
      if (s == nullptr) return;
    }
    if (end - s < 4 || std::memcmp(s, "sim_", 4) != 0) {
      ++s;
      continue;
    }
    s += 4;  // "sim_" cannot overlap itself
    found(s[-5], std::string_view(s, static_cast<std::size_t>(end - s)));
  }
}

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

// The program name alone: the short form without a workpiece name in front, which is
// removed wherever it recurs.
std::string ProgramNameAlone(TraceService& trace, ToolPlan& plan) {
  const std::string name = extractNCName(trace, plan.ProgramName());
  const auto slash = name.find('\\');
  if (slash == std::string::npos) return name;
  const std::string prefix = name.substr(0, slash + 1);
  std::string alone;
  std::size_t at = 0;
  for (auto found = name.find(prefix); found != std::string::npos; found = name.find(prefix, at)) {
    alone.append(name, at, found - at);
    at = found + prefix.size();
  }
  alone.append(name, at);
  return alone;
}

void TraceToolAdd(TraceService& trace, const char* who, const std::string& tool_id,
                  const std::string& edge, const std::string& cut_time) {
  if (trace.IsTraceEnabled(kSource)) {
    trace.WriteTrace(kSource, std::string(who) + " g_ToolPlan.ToolAdd: ToolId=" + tool_id +
                                  " EdgeNo=" + edge + " CutTime=" + cut_time);
  }
}

// The program line goes by reference, as the tool plan may write it back.
void AddEntry(ToolPlan& plan, const std::string& tool_id, const std::string& edge,
              const std::string& cut_time, Long& line, Long& entry_no) {
  const Integer edge_no = StrictInteger(edge);
  const Long time = StrictLong(cut_time);
  std::string text = "0";
  plan.ToolAdd(tool_id, edge_no, time, 1, line, text, entry_no);
  if (entry_no == std::numeric_limits<Long>::max()) throw Failure::Overflow();
  ++entry_no;
}

struct Tool {
  std::string id;
  std::string edge;
  Long line = 0;
};

enum class Pass { kMissing, kOtherProtocol, kEnd };

// Feeds the CDF file to `take` line by line, holding one line at a time (`take` may
// swap the line's text with its own); the file is closed on every way out.
template <typename Take>
Pass ReadProtocol(FileSystem& files, const std::string& cdf, Take&& take) {
  if (!LocalFileExists(files, cdf)) return Pass::kMissing;
  const std::unique_ptr<LineReader> reader = files.OpenRead(cdf);
  LineReader& lines = Deref(reader);
  std::string line;
  while (lines.ReadLine(line)) {
    if (!take(line)) return Pass::kOtherProtocol;
  }
  return Pass::kEnd;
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
    if (quiet && !trace_.KeepsTrace(kSource)) {
      block_line_.swap(line);
      block_pending_ = true;
      return;
    }
    block_pending_ = false;
    now_ = ParseToken(trace_, line, 8, kSmSeparators);
    if (quiet) {
      trace_.WriteTrace(kSource, "pInterpreteSM msim_block: CutTime=" + now_);
    } else {
      trace_.Trace(kSource, [&] { return "pInterpreteSM msim_block: CutTime=" + now_; });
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
      trace_.Trace(kSource, [&] {
        return "pInterpreteSM msim_tool: CutTime=" + now_ + " TmpTime=" + mark_;
      });
      now_ = gSub(trace_, now_, mark_);
      trace_.Trace(kSource, [&] { return "pInterpreteSM msim_tool, gSub: CutTime=" + now_; });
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

Long TPGSIMK::pInterpreteSM(ToolPlan& atp) {
  Long result = 0;
  Trap(
      [&] {
        m_SimContrDir = module_.g_Paths.AddOnPath + "\\sim_contr";
        const std::string cdf = m_SimContrDir + "\\" + ProgramNameAlone(Trace(), atp) + ".cdf";
        if (Trace().IsTraceEnabled(kSource)) {
          Trace().WriteTrace(kSource, "pInterpreteSM CDFFile=" + cdf);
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
        Trace().WriteError(kSource, kSmFailureCode, FailureText("TPG.pInterpreteSM Error : ", f));
        result = -1;
      });
  return result;
}

Long TPGSIMK::pInterpreteST(ToolPlan& atp) {
  Long result = 0;
  Trap(
      [&] {
        m_SimContrDir = module_.g_Paths.AddOnPath + "\\sim_contr";
        const std::string base = m_SimContrDir + "\\" + ProgramNameAlone(Trace(), atp);
        const std::string cdf = base + ".cdf";
        EdgeIndex tdf(host_.files, Trace(), base + ".tdf");
        if (Trace().IsTraceEnabled(kSource)) {
          Trace().WriteTrace(kSource, "pInterpreteST: CDFFile=" + cdf);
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
        Trace().WriteError(kSource, kStFailureCode, FailureText("TPG.pInterpreteST Error : ", f));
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
      [&](const Failure& f) {
        Trace().WriteError(kSource, kEdgeFailureCode, FailureText("TPG.GetEdgeNo Error : ", f));
      });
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
      [&](const Failure& f) { Trace().WriteError(kSource, kBlockTimeCode, f.description()); });
  return time;
}

}  // namespace tpgsim
