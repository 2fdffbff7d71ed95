// The SM and ST protocol interpreters: one pass over the CDF file of the tool plan's
// program, one tool plan entry per stretch of machining with one tool.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

const std::vector<std::string>& SmSeparators() {
  static const std::vector<std::string> separators = {"(", ",", ")"};
  return separators;
}

const std::vector<std::string>& StSeparators() {
  static const std::vector<std::string> separators = {","};
  return separators;
}

bool StartsWith(const char* at, const char* end, std::string_view prefix) {
  if (static_cast<std::size_t>(end - at) < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (at[i] != prefix[i]) return false;
  }
  return true;
}

// Record names are a letter, "sim_" and a suffix. Bit i of the result is set when the
// line holds names[i] anywhere: one scan for "sim_" finds every name at once.
template <std::size_t N>
unsigned NamesIn(std::string_view line, const std::array<std::string_view, N>& names) {
  unsigned found = 0;
  if (line.size() < 5) return found;
  const char* const end = line.data() + line.size();
  for (const char* s = line.data() + 1; s < end;) {
    if (*s != 's') {
      s = static_cast<const char*>(std::memchr(s, 's', static_cast<std::size_t>(end - s)));
      if (s == nullptr) break;
    }
    if (!StartsWith(s, end, "sim_")) {
      ++s;
      continue;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i][0] == s[-1] && StartsWith(s + 4, end, names[i].substr(5))) found |= 1u << i;
    }
    s += 4;  // "sim_" cannot overlap itself
  }
  return found;
}

constexpr std::array<std::string_view, 4> kSmNames = {"tsim_", "msim_tool", "msim_block",
                                                      "msim_terminate"};
enum : unsigned { kSmOther = 1, kSmTool = 2, kSmBlock = 4, kSmTerminate = 8 };
constexpr std::array<std::string_view, 5> kStNames = {
    "msim_", "tsim_new_tool", "tsim_activate_tool", "tsim_block", "tsim_terminate"};
enum : unsigned { kStOther = 1, kStNewTool = 2, kStActivate = 4, kStBlock = 8, kStTerminate = 16 };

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

// Feeds the CDF file to `take` line by line, holding one line at a time; the file is
// closed on every way out.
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

  // False when the line marks an ST protocol.
  bool Take(const std::string& line) {
    const unsigned names = NamesIn(line, kSmNames);
    if (names == 0) return true;
    if (names & kSmOther) return false;
    if (names & kSmTool) ToolChange(line);
    if (names & kSmBlock) {
      now_ = StringParser(trace_, line, 8, SmSeparators());
      trace_.Trace(kSource, [&] { return "pInterpreteSM msim_block: CutTime=" + now_; });
    }
    if (names & kSmTerminate) {
      now_ = gSub(trace_, now_, mark_);
      if (LeadingValue(now_) > 0) Enter();
    }
    return true;
  }

 private:
  void ToolChange(const std::string& line) {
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
    tool_.id = StringParser(trace_, line, 13, SmSeparators());
    std::erase(tool_.id, '"');
    tool_.edge = StringParser(trace_, line, 3, SmSeparators());
    tool_.line = RoundToLong(LeadingValue(StringParser(trace_, line, 14, SmSeparators())));
  }

  void Enter() {
    TraceToolAdd(trace_, "pInterpreteSM", tool_.id, tool_.edge, now_);
    AddEntry(plan_, tool_.id, tool_.edge, now_, tool_.line, entry_no_);
  }

  TraceService& trace_;
  ToolPlan& plan_;
  std::string now_, mark_, saved_;
  Tool tool_;
  Long entry_no_ = 0;
};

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

  // False when the line marks an SM protocol.
  bool Take(const std::string& line) {
    const unsigned names = NamesIn(line, kStNames);
    if (names == 0) return true;
    if (names & kStOther) return false;
    if (names & kStNewTool) Announce(line);
    if (names & kStActivate) Activate();
    if (names & kStBlock) now_ = block_time_(line);
    if (names & kStTerminate) {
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
    const std::string reference = StringParser(trace_, line, 2, StSeparators());
    announced_.id = StringParser(trace_, line, 3, StSeparators());
    announced_.edge = std::to_string(edge_of_(reference));
    announced_.line = RoundToLong(LeadingValue(StringParser(trace_, line, 15, StSeparators())));
  }

  // Unlike the end record, an activation enters a stretch of zero or negative time too.
  void Activate() {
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
        if (ReadProtocol(host_.files, cdf,
                         [&](const std::string& line) { return sm.Take(line); }) != Pass::kEnd) {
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
            ReadProtocol(host_.files, cdf, [&](const std::string& line) { return st.Take(line); });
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

// The last value before the first ")", its spaces dropped: walking left from the ")" and
// trimming after every character removes each space as it is reached.
std::string TPGSIMK::GetBlockTime(const std::string& line) {
  std::string time;
  Trap(
      [&] {
        const auto close = line.find(')');
        const auto comma = close == std::string::npos ? close : line.rfind(',', close);
        const std::size_t begin = comma == std::string::npos ? 0 : comma + 1;
        const std::size_t end = close == std::string::npos ? 0 : close;
        time.resize(end - begin);
        const auto kept =
            std::remove_copy(line.begin() + static_cast<std::ptrdiff_t>(begin),
                             line.begin() + static_cast<std::ptrdiff_t>(end), time.begin(), ' ');
        time.erase(kept, time.end());
        // The walk runs off the start of the line.
        if (comma == std::string::npos) throw Failure::InvalidArgument();
      },
      [&](const Failure& f) { Trace().WriteError(kSource, kBlockTimeCode, f.description()); });
  return time;
}

}  // namespace tpgsim
