// The machine-data rewriter: which machine data the simulator gets changed and how.
// Works on one line at a time and does not know where the lines come from or go.
#pragma once

#include <string>
#include <string_view>

#include "alignment/rewrite_alone.h"
#include "tpgsim/automation.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// The last eight characters of the trimmed, upper-cased text as hexadecimal digits (any
// other character counts 0); 0 for a value above 2147483647. Raises nothing.
Long HexToLong(std::string_view text);

// The line with its value replaced (mode "0"), or combined bit by bit with the operand
// as "or" ("1") or "and" ("2"), ending with a line feed. A failure (no "=", a value or
// operand that is not a number where one is needed, another mode) writes the code 20
// line to `trace` and gives "".
std::string ModifyMD(TraceService& trace, const std::string& line, const std::string& value,
                     const std::string& mode);

// True for a name-table entry with an even index and an empty text value. An index that
// is missing or not a number writes the code 21 line and gives false.
bool IsFree10712Slot(TraceService& trace, const std::string& line);

// Rewrites the lines of one machine-data copy in order; one object per copy, because the
// name-table entries depend on the ones before them.
class MachineDataRewriter {
 public:
  explicit MachineDataRewriter(TraceService& trace) : trace_(trace) {}
  // The line as the simulator gets it: still ending with its line feed, or "" for a line
  // that is emptied.
  std::string Rewrite(const std::string& line);
  // No byte of a line needs to be looked for: its first six tell.
  static constexpr std::string_view kMarks = "";
  // True when Rewrite would give the line back as it is and change nothing: a line of
  // no listed machine datum.
  bool Passes(std::string_view line, bool /*marked*/ = false) const;
  // Rewrite's result appended to `into` where it needs neither the entries before nor a
  // trace line (every row but the name table, values the short paths read):
  // kRewrittenAlone; kOnlyRewrite, with nothing appended, for the lines only Rewrite can
  // do. Reads no state: may run beside Rewrite.
  int RewriteAlone(std::string_view line, std::string& into) const;
  void AfterAlone(int, std::string_view, std::string_view) {}
  // True when Rewrite writes no trace line for the line and raises nothing, whatever the
  // lines before it. Reads no state.
  bool RewritesQuietly(std::string_view line) const;
  bool QuietAfterAlone(int) const { return true; }
  // True once the pair SETPIECE, TPGPIECE is in the name table (entered or found).
  bool NameTableDone() const { return done_; }

 private:
  std::string NameTableEntry(const std::string& line);

  TraceService& trace_;
  bool first_entry_ = false;
  bool done_ = false;
};

}  // namespace tpgsim
