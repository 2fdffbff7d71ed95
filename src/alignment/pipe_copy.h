// What the two alignments share about a copy through the NC pipe.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alignment/line_scan.h"
#include "alignment/rewrite_alone.h"
#include "ncaccess/dh_tool.h"
#include "ncaccess/pipe_line_reader.h"
#include "tpgsim/host/file_system.h"
#include "tpgsim/module_state.h"
#include "util/numbers.h"
#include "util/ordered_work.h"

namespace tpgsim {

inline constexpr const char* kPipeStateVariable = "PIPESTATE";

// Holds the process's one pipe copy for as long as it lives; a second one raises, since
// its copy command would reload the pipe under the first and its file would take the
// first one's lines.
class PipeCopyTurn {
 public:
  explicit PipeCopyTurn(ModuleState& module) : module_(module) {
    if (module_.g_PipeCopyRunning) {
      throw Failure(kAutomationError, "another alignment is copying through the NC pipe");
    }
    module_.g_PipeCopyRunning = true;
  }
  ~PipeCopyTurn() { module_.g_PipeCopyRunning = false; }
  PipeCopyTurn(const PipeCopyTurn&) = delete;
  PipeCopyTurn& operator=(const PipeCopyTurn&) = delete;

 private:
  ModuleState& module_;
};

// After the pipe has ended: a copy whose state is not 100, or whose pipe the link refused,
// did not complete, and its file must not pass for a whole one.
inline void CheckCopyComplete(DhTool& tool, const PipeLineReader& reader) {
  const std::string state = tool.ncRequest(kPipeStateVariable);
  bool done = false;
  try {
    done = StrictValue(state) == 100;
  } catch (const Failure&) {
    done = false;
  }
  if (reader.Refused()) {
    throw Failure(kAutomationError,
                  "the copy from the NC was cut short: the NC link refused "
                  "the pipe (PIPESTATE " +
                      state + ")");
  }
  if (!done) {
    throw Failure(kAutomationError, "the copy from the NC was cut short (PIPESTATE " + state + ")");
  }
}

// Part of a piece of the pipe as the copy writes it: its lines with CR LF, the ones the
// rewriter passes copied, the ones it rewrites alone (RewriteAlone) in their new form, and
// a gap for every other line, which the copy rewrites in order.
struct ComposedLines {
  struct Line {
    std::string_view received;  // into the piece
    std::size_t at;             // where it goes in `text`
    std::size_t size;           // of the new form there with its CR LF; 0: a gap
    std::size_t passed_before;  // lines passed since the line before in the list
    int effect;                 // what RewriteAlone said of it
  };

  std::string_view first;  // the lines to compose: these, then `second`
  std::string_view second;
  std::unique_ptr<char[]> text;
  std::size_t room = 0;
  std::size_t used = 0;
  std::vector<Line> changed;  // the lines that did not pass, in order
  std::size_t passed_after = 0;

  void MakeRoom(std::size_t more) {
    if (used + more <= room) return;
    const std::size_t grown = std::max(room * 2, used + more);
    // Without the zero fill of a string: every byte is written before it is read.
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (used > 0) std::memcpy(bigger.get(), text.get(), used);
    text = std::move(bigger);
    room = grown;
  }
  std::string_view Text(std::size_t from, std::size_t to) const {
    return std::string_view(text.get() + from, to - from);
  }
};

// A rewriter that can rewrite some lines beside the copy has `int RewriteAlone(line, into)
// const` (see rewrite_alone.h) and `AfterAlone(effect, received, written)`.
template <typename Rewriter>
concept RewritesAlone = requires(Rewriter& r, const Rewriter& c, std::string_view line,
                                 std::string& into) {
  { c.RewriteAlone(line, into) } -> std::same_as<int>;
  r.AfterAlone(1, line, line);
};

// Cuts the part's lines in one scan (which also notes the rewriter's marks,
// Rewriter::kMarks) and composes its text. Touches only the part and the rewriter's const
// members, which read no state: runs beside the copy.
template <typename Rewriter>
void ComposeLines(const Rewriter& rewriter, ComposedLines& part) {
  constexpr bool kMarks = !Rewriter::kMarks.empty();
  constexpr char kMarkA = kMarks ? Rewriter::kMarks.front() : '\n';
  constexpr char kMarkB = kMarks ? Rewriter::kMarks.back() : '\n';
  part.used = 0;
  part.changed.clear();
  // A line that passes grows by the CR LF after it, to at most three times its length (a
  // bare LF).
  const std::size_t bytes = part.first.size() + part.second.size();
  part.MakeRoom(3 * bytes);
  std::size_t passed = 0;
  std::string alone;
  const auto visit = [&](std::string_view line, bool marked) {
    if (rewriter.Passes(line, marked)) {
      char* const to = part.text.get() + part.used;
      std::memcpy(to, line.data(), line.size());
      to[line.size()] = '\r';
      to[line.size() + 1] = '\n';
      part.used += line.size() + 2;
      ++passed;
      return;
    }
    if constexpr (RewritesAlone<Rewriter>) {
      alone.clear();
      const int effect = rewriter.RewriteAlone(line, alone);
      if (effect == kRewrittenAlone && alone == line) {
        std::memcpy(part.text.get() + part.used, line.data(), line.size());
        part.used += line.size();
        part.text[part.used++] = '\r';
        part.text[part.used++] = '\n';
        ++passed;
        return;
      }
      if (effect != kOnlyRewrite) {
        // Room for it and, as above, for every line after it.
        part.MakeRoom(alone.size() + 2 + 3 * bytes);
        part.changed.push_back({line, part.used, alone.size() + 2, passed, effect});
        std::memcpy(part.text.get() + part.used, alone.data(), alone.size());
        part.used += alone.size();
        part.text[part.used++] = '\r';
        part.text[part.used++] = '\n';
        passed = 0;
        return;
      }
    }
    part.changed.push_back({line, part.used, 0, passed, kOnlyRewrite});
    passed = 0;
  };
  ForEachLine<kMarks>(part.first, kMarkA, kMarkB, visit);
  ForEachLine<kMarks>(part.second, kMarkA, kMarkB, visit);
  part.passed_after = passed;
}

// Threads that compose the parts of a piece beside the copy: none on a machine of one or
// two cores, where they would only take turns with it.
inline unsigned CopyThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 2 ? 0 : std::min(3u, cores - 1);
}

// A piece is cut into parts for the threads from this size on.
inline constexpr std::size_t kLeastPart = std::size_t{64} << 10;

// Writes every line of the pipe to `file` as `rewriter` rewrites it, each with CR LF,
// telling `observer` (its parts that are set) of the lines passed and changed; then checks
// that the copy completed and tells `observer.copied`. The pipe is read a piece at a
// time, each piece written before the next is asked for, so that the pipe's requests and
// the trace lines keep their order; a large piece is composed in parts by `threads`
// threads and this one (ComposeLines), then written part by part in order together with
// the lines only the rewriter's state can rewrite.
template <typename Rewriter, typename Observer>
void CopyRewritten(DhTool& tool, PipeLineReader& reader, Rewriter& rewriter, FileWriter& file,
                   const Observer& observer, unsigned threads = CopyThreads()) {
  std::size_t passed = 0;
  const auto tell_passed = [&](bool piece_end) {
    if ((passed > 0 || piece_end) && observer.passed) observer.passed(passed);
    passed = 0;
  };
  std::string received;
  const auto write_part = [&](const ComposedLines& part) {
    std::size_t cursor = 0;
    for (const ComposedLines::Line& line : part.changed) {
      passed += line.passed_before;
      if (line.size > 0) {
        const std::string_view written = part.Text(line.at, line.at + line.size - 2);
        if constexpr (RewritesAlone<Rewriter>) {
          if (line.effect > kRewrittenAlone)
            rewriter.AfterAlone(line.effect, line.received, written);
        }
        if (written == line.received) {
          ++passed;
          continue;
        }
        tell_passed(false);
        if (observer.changed) observer.changed(line.received, written);
        continue;
      }
      file.Write(part.Text(cursor, line.at));
      cursor = line.at;
      received.assign(line.received);
      const std::string written = rewriter.Rewrite(received);
      file.Write(written);
      file.Write("\r\n");
      if (written == received) {
        ++passed;
        continue;
      }
      tell_passed(false);
      if (observer.changed) observer.changed(received, written);
    }
    file.Write(part.Text(cursor, part.used));
    passed += part.passed_after;
  };
  const Rewriter& composer = rewriter;
  // Before the threads: a copy that raises ends them before the piece they read goes.
  PipeLines lines;
  OrderedWork<ComposedLines> work(
      threads, [&composer](ComposedLines& part) { ComposeLines(composer, part); });
  ComposedLines own;  // the part this thread composes
  std::vector<std::unique_ptr<ComposedLines>> parts(threads);
  for (auto& part : parts) part = std::make_unique<ComposedLines>();
  while (reader.TakeLines(lines)) {
    const std::string_view body = lines.Body();
    // Parts of about the same size, cut after a line feed; this thread takes the first.
    const std::size_t count =
        std::min<std::size_t>(threads + 1, std::max<std::size_t>(1, lines.size() / kLeastPart));
    const std::size_t share = body.size() / count;
    std::size_t cut = count == 1 ? body.size() : body.find('\n', share);
    cut = cut == std::string_view::npos ? body.size() : std::min(body.size(), cut + 1);
    own.first = lines.head;
    own.second = body.substr(0, cut);
    for (std::size_t i = 1; i < count && cut < body.size(); ++i) {
      std::size_t end = i + 1 == count ? body.size() : body.find('\n', cut + share);
      end = end == std::string_view::npos ? body.size() : std::min(body.size(), end + 1);
      std::unique_ptr<ComposedLines>& part = parts[i - 1];
      part->first = {};
      part->second = body.substr(cut, end - cut);
      work.Submit(std::move(part));
      cut = end;
    }
    ComposeLines(composer, own);
    write_part(own);
    for (std::size_t i = 0; work.Pending() > 0; ++i) {
      parts[i] = work.Take();
      write_part(*parts[i]);
    }
    tell_passed(true);
    if (observer.piece_written) observer.piece_written();
  }
  CheckCopyComplete(tool, reader);
  if (observer.copied) observer.copied();
}

}  // namespace tpgsim
