// What the SM and ST protocol interpreters share: message codes, record-name scanning,
// the program name, making an entry and feeding the CDF file line by line.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tpgsim/automation.h"
#include "tpgsim/host/file_system.h"
#include "tpgsim/host/tool_plan.h"
#include "tpgsim/host/trace_service.h"
#include "tpgsim/trace_sources.h"
#include "util/utility2.h"

namespace tpgsim::protocol {

inline constexpr Long kSmFailureCode = 41;
inline constexpr Long kStFailureCode = 42;
inline constexpr Long kEdgeFailureCode = 42;
inline constexpr Long kBlockTimeCode = 59;
inline constexpr Integer kStHoldsSmDialog = 10;
inline constexpr Integer kSmDialog = 11;
inline constexpr Integer kStMissingDialog = 12;

inline constexpr SeparatorSet kSmSeparators("(,)");
inline constexpr SeparatorSet kStSeparators(",");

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

// The program name alone: the short form without a workpiece name in front, which is
// removed wherever it recurs.
std::string ProgramNameAlone(TraceService& trace, ToolPlan& plan);

void TraceToolAdd(TraceService& trace, const char* who, const std::string& tool_id,
                  const std::string& edge, const std::string& cut_time);

// The program line goes by reference, as the tool plan may write it back.
void AddEntry(ToolPlan& plan, const std::string& tool_id, const std::string& edge,
              const std::string& cut_time, Long& line, Long& entry_no);

struct Tool {
  std::string id;
  std::string edge;
  Long line = 0;
};

enum class Pass { kMissing, kOtherProtocol, kEnd };

// Feeds the CDF file to `take` line by line, each line a view into the reader's buffer
// that lasts until the next line; the file is closed on every way out.
template <typename Take>
Pass ReadProtocol(FileSystem& files, const std::string& cdf, Take&& take) {
  if (!LocalFileExists(files, cdf)) return Pass::kMissing;
  const std::unique_ptr<LineReader> reader = files.OpenRead(cdf);
  LineReader& lines = Deref(reader);
  std::string_view line;
  while (lines.ReadLineView(line)) {
    if (!take(line)) return Pass::kOtherProtocol;
  }
  return Pass::kEnd;
}

}  // namespace tpgsim::protocol
