#include "alignment/tool_offsets.h"

#include <algorithm>
#include <string_view>

#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/utility2.h"

namespace tpgsim {
namespace {

constexpr std::string_view kIdentifierEntry = "$TC_TP2[";
constexpr std::string_view kStatusEntry = "$TC_TP8[";
constexpr Long kStatusBitCleared = 4;

bool StartsWith(const std::string& line, std::string_view head) {
  return line.size() >= head.size() && std::string_view(line).substr(0, head.size()) == head;
}

// The characters at positions 10 and 11 (from 1) without ")": CHANDATA(1) gives 1.
std::string ChannelOf(const std::string& line) {
  std::string channel = line.size() > 9 ? line.substr(9, 2) : std::string();
  channel.erase(std::remove(channel.begin(), channel.end(), ')'), channel.end());
  return channel;
}

}  // namespace

bool ToolOffsetRewriter::Passes(std::string_view line, bool marked) {
  if (line.starts_with(kIdentifierEntry) || line.starts_with(kStatusEntry)) return false;
  return !marked || (line.find('\'') == std::string_view::npos &&
                     line.find("CHANDATA") == std::string_view::npos);
}

std::string ToolOffsetRewriter::Rewrite(const std::string& line) {
  if (line.find("CHANDATA") != std::string::npos) {
    channel_ = ChannelOf(line);
    section_ = "TOOLS_CH" + channel_;
  }
  std::string text = CutAtApostrophe(line);
  if (StartsWith(text, kIdentifierEntry)) text = ToolIdentifier(text);
  if (StartsWith(text, kStatusEntry)) text = ToolStatus(text);
  return text;
}

ToolOffsetRewriter::Identifier ToolOffsetRewriter::IdentifierLine(const std::string& line) {
  const auto open = line.find('[');
  const auto close = line.find(']');
  if (close == std::string::npos || close < open) throw Failure::InvalidArgument();
  const Long number = StrictLong(std::string_view(line).substr(open + 1, close - open - 1));
  const auto quote = line.find('"');
  const auto quote2 = quote == std::string::npos ? quote : line.find('"', quote + 1);
  if (quote2 == std::string::npos) throw Failure::InvalidArgument();
  const std::string_view identifier = std::string_view(line).substr(quote + 1, quote2 - quote - 1);
  const std::string number_text = std::to_string(number);
  Identifier made;
  made.line.reserve(kIdentifierEntry.size() + number_text.size() + identifier.size() + 5);
  made.line += kIdentifierEntry;
  made.number_at = made.line.size();
  made.number_size = number_text.size();
  made.line += number_text;
  made.line += "]=\"";
  made.identifier_at = made.line.size();
  made.identifier_size = identifier.size();
  made.line += identifier;
  made.line += "\"\n";
  return made;
}

std::string ToolOffsetRewriter::ToolIdentifier(const std::string& line) {
  Identifier made = IdentifierLine(line);
  Record(std::string_view(made.line).substr(made.identifier_at, made.identifier_size),
         std::string_view(made.line).substr(made.number_at, made.number_size));
  return std::move(made.line);
}

void ToolOffsetRewriter::Record(std::string_view identifier, std::string_view number) {
  record_(section_, identifier, number);
}

std::string ToolOffsetRewriter::StatusLine(const std::string& line, std::string& patched) {
  const auto equals = line.find('=');
  if (equals == std::string::npos) throw Failure::TypeMismatch();
  std::string value = line.substr(equals + 1);
  value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
  patched = std::to_string(StrictLong(value) & ~kStatusBitCleared);
  if (patched == value) return std::string();
  return line.substr(0, equals + 1) + patched + "\n";
}

void ToolOffsetRewriter::TracePatch(const std::string& line, std::string_view patched) {
  trace_.WriteTrace(kSourceAlignment, line + " -> patched to " + std::string(patched));
}

std::string ToolOffsetRewriter::ToolStatus(const std::string& line) {
  std::string patched;
  std::string changed = StatusLine(line, patched);
  if (changed.empty()) return line;
  TracePatch(line, patched);
  return changed;
}

int ToolOffsetRewriter::RewriteCut(const std::string& text, std::string& into) {
  if (StartsWith(text, kIdentifierEntry)) {
    into = IdentifierLine(text).line;
    return kRecordTool;
  }
  if (StartsWith(text, kStatusEntry)) {
    std::string patched;
    into = StatusLine(text, patched);
    if (!into.empty()) return kTracePatch;
  }
  into = text;
  return kRewrittenAlone;
}

int ToolOffsetRewriter::RewriteAlone(std::string_view line, std::string& into) const {
  if (line.find("CHANDATA") != std::string_view::npos) return kOnlyRewrite;
  try {
    return RewriteCut(CutAtApostrophe(std::string(line)), into);
  } catch (const Failure&) {  // Rewrite raises it, in order
    into.clear();
    return kOnlyRewrite;
  }
}

bool ToolOffsetRewriter::RewritesQuietly(std::string_view line) const {
  if (line.find("CHANDATA") == std::string_view::npos) return false;
  try {
    std::string into;
    return RewriteCut(CutAtApostrophe(std::string(line)), into) != kTracePatch;
  } catch (const Failure&) {
    return false;
  }
}

bool ToolOffsetRewriter::QuietAfterAlone(int effect) const {
  return effect != kTracePatch || !keeps_trace_;
}

void ToolOffsetRewriter::AfterAlone(int effect, std::string_view received,
                                    std::string_view written) {
  if (effect == kRecordTool) {
    // The line as IdentifierLine made it: $TC_TP2[number]="identifier"
    const auto close = written.find(']');
    const auto quote = written.find('"');
    const auto quote2 = written.find('"', quote + 1);
    Record(written.substr(quote + 1, quote2 - quote - 1),
           written.substr(kIdentifierEntry.size(), close - kIdentifierEntry.size()));
  } else if (effect == kTracePatch && keeps_trace_) {
    std::string_view patched = written.substr(written.find('=') + 1);
    if (!patched.empty() && patched.back() == '\n') patched.remove_suffix(1);
    TracePatch(CutAtApostrophe(std::string(received)), patched);
  }
}

}  // namespace tpgsim
