// The tool-offset rewriter: channel headers, comment cut, tool identifier and tool status
// entries. Works on one line at a time and does not know where the lines come from or go.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "alignment/rewrite_alone.h"
#include "tpgsim/host/trace_service.h"
#include "tpgsim/trace_sources.h"

namespace tpgsim {

class ToolOffsetRewriter {
 public:
  // Called for every tool identifier entry: section "TOOLS_CH" + channel, identifier,
  // tool number as decimal text.
  using RecordTool = std::function<void(std::string_view section, std::string_view identifier,
                                        std::string_view number)>;

  // Both must outlive the rewriter.
  // Whether the trace keeps the alignment's lines is asked once: the copy asks it of every
  // status entry, on every piece.
  ToolOffsetRewriter(TraceService& trace, RecordTool record)
      : trace_(trace), keeps_trace_(trace.KeepsTrace(kSourceAlignment)), record_(record) {}

  // The line as the simulator gets it, ending with a line feed. Raises Failure for a tool
  // number or status that is not a number and an identifier entry without its brackets
  // or double quotes; the caller ends the copy there.
  std::string Rewrite(const std::string& line);
  // The bytes that can change a line other than at its start: the apostrophe of a
  // comment and the "H" of "CHANDATA" (offset lines hold neither).
  static constexpr std::string_view kMarks = "'H";
  // True when Rewrite would give the line back as it is and change nothing: no channel
  // header, no comment, no identifier or status entry. `marked` tells that one of kMarks
  // stands in the line.
  static bool Passes(std::string_view line, bool marked);
  static bool Passes(std::string_view line) {
    return Passes(line, line.find_first_of(kMarks) != std::string_view::npos);
  }
  // Rewrite's result put into `into` where it needs neither the channel nor the order:
  // comments cut, identifier entries (kRecordTool: the tool is recorded by AfterAlone)
  // and status entries (kTracePatch where the status changes: AfterAlone writes its trace
  // line); kOnlyRewrite for channel headers and the lines Rewrite would raise for. Reads
  // no state: may run beside Rewrite.
  static constexpr int kRecordTool = 1;
  static constexpr int kTracePatch = 2;
  int RewriteAlone(std::string_view line, std::string& into) const;
  // What Rewrite does beside the line itself for a line RewriteAlone gave `effect`.
  void AfterAlone(int effect, std::string_view received, std::string_view written);
  // True when Rewrite writes no trace line for the line and raises nothing, whatever the
  // lines before it (a channel header); AfterAlone likewise for the effect. Read no
  // state.
  bool RewritesQuietly(std::string_view line) const;
  bool QuietAfterAlone(int effect) const;
  // The channel of the last channel header; "" before the first.
  const std::string& Channel() const { return channel_; }

 private:
  std::string ToolIdentifier(const std::string& line);
  std::string ToolStatus(const std::string& line);
  // The new identifier line, its number and identifier as views into it.
  struct Identifier {
    std::string line;
    std::size_t number_at, number_size, identifier_at, identifier_size;
  };
  static Identifier IdentifierLine(const std::string& line);
  // The new status line, or "" where the status stays.
  static std::string StatusLine(const std::string& line, std::string& patched);
  // What Rewrite does to a line cut at its apostrophe, the channel aside: the new line
  // into `into`, and what is left to do (kRecordTool, kTracePatch, kRewrittenAlone).
  static int RewriteCut(const std::string& text, std::string& into);
  // The tool recorded under the current channel.
  void Record(std::string_view identifier, std::string_view number);
  void TracePatch(const std::string& line, std::string_view patched);

  TraceService& trace_;
  const bool keeps_trace_;
  RecordTool record_;
  std::string channel_;
  std::string section_ = "TOOLS_CH";  // "TOOLS_CH" + channel_
};

}  // namespace tpgsim
