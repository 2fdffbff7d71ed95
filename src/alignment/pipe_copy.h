// What the two alignments share about a copy through the NC pipe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Rooms for the parts' texts, used again once the file's writer is through with them: a
// room that comes back has its pages in place, where a new one faults on every page the
// part writes. A few are kept; the rest go back to the heap.
class TextRooms : public std::enable_shared_from_this<TextRooms> {
 public:
  // A room of at least `bytes`, which tells its size.
  std::shared_ptr<char[]> Take(std::size_t& bytes) {
    // Rounded up, so that the parts of a copy, which differ by a few bytes, fit each
    // other's rooms.
    bytes = (bytes + kGrain - 1) / kGrain * kGrain;
    char* text = nullptr;
    {
      const std::lock_guard lock(mutex_);
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second >= bytes && (best == free_.end() || it->second < best->second)) best = it;
      }
      if (best != free_.end()) {
        text = best->first.release();
        bytes = best->second;
        free_.erase(best);
      }
    }
    if (text == nullptr) text = new char[bytes];
    return std::shared_ptr<char[]>(text, [rooms = shared_from_this(), size = bytes](char* given) {
      rooms->Give(given, size);
    });
  }

 private:
  static constexpr std::size_t kGrain = std::size_t{64} << 10;
  static constexpr std::size_t kKept = 16;

  void Give(char* text, std::size_t bytes) {
    std::unique_ptr<char[]> owned(text);
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.emplace_back(std::move(owned), bytes);
  }

  std::mutex mutex_;
  std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> free_;
};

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
    bool quiet;                 // a gap whose Rewrite writes no trace line and raises nothing
    bool same;                  // not a gap, and written as it came (told here, where both
                                // are still in this core's cache)
    std::size_t note_end;       // the end of its note in `notes`, or where the note before ends
  };

  std::string_view first;  // the lines to compose: these, then `second`
  std::string_view second;
  std::shared_ptr<char[]> text;  // handed to the file's writer with the part
  std::size_t room = 0;
  std::size_t used = 0;
  std::vector<Line> changed;  // the lines that did not pass, in order
  std::size_t passed_after = 0;
  std::size_t lines = 0;             // in the part
  bool quiet = true;                 // writing it can write no trace line and raise nothing
  std::string notes;                 // LineObserver::note's, of the lines rewritten alone
  std::shared_ptr<TextRooms> rooms;  // where `text` comes from; none: the heap

  void MakeRoom(std::size_t more) {
    if (used + more <= room) return;
    std::size_t grown = std::max(room * 2, used + more);
    // Without the zero fill of a string: every byte is written before it is read.
    std::shared_ptr<char[]> bigger =
        rooms ? rooms->Take(grown) : std::shared_ptr<char[]>(new char[grown]);
    if (used > 0) std::memcpy(bigger.get(), text.get(), used);
    text = std::move(bigger);
    room = grown;
  }
  std::string_view Text(std::size_t from, std::size_t to) const {
    return std::string_view(text.get() + from, to - from);
  }
};

// Cuts the part's lines in one scan (which also notes the rewriter's marks,
// Rewriter::kMarks) and composes its text; the rewriter has `int RewriteAlone(line, into)
// const` (see rewrite_alone.h), AfterAlone, RewritesQuietly and QuietAfterAlone. Touches only the
// part and the rewriter's const members, which read no state: runs beside the copy.
using NoteLine = std::function<void(std::string& into, std::size_t line, std::string_view received,
                                    std::string_view written)>;

template <typename Rewriter>
void ComposeLines(const Rewriter& rewriter, ComposedLines& part, const NoteLine& note = {}) {
  constexpr bool kMarks = !Rewriter::kMarks.empty();
  constexpr char kMarkA = kMarks ? Rewriter::kMarks.front() : '\n';
  constexpr char kMarkB = kMarks ? Rewriter::kMarks.back() : '\n';
  part.used = 0;
  part.changed.clear();
  part.notes.clear();
  part.quiet = true;
  // A line that passes grows by the CR LF after it, to at most three times its length (a
  // bare LF).
  const std::size_t bytes = part.first.size() + part.second.size();
  part.MakeRoom(3 * bytes);
  std::size_t passed = 0;
  std::size_t index = 0;
  std::string alone;
  // A line and its CR LF into the text, which has room for them.
  const auto put = [&](std::string_view line) {
    char* const to = part.text.get() + part.used;
    std::memcpy(to, line.data(), line.size());
    to[line.size()] = '\r';
    to[line.size() + 1] = '\n';
    part.used += line.size() + 2;
  };
  const auto visit = [&](std::string_view line, bool marked) {
    ++index;
    if (rewriter.Passes(line, marked)) {
      put(line);
      ++passed;
      return;
    }
    alone.clear();
    const int effect = rewriter.RewriteAlone(line, alone);
    if (effect == kRewrittenAlone && alone == line) {
      put(line);
      ++passed;
      return;
    }
    if (effect != kOnlyRewrite) {
      // Room for it and, as above, for every line after it.
      part.MakeRoom(alone.size() + 2 + 3 * bytes);
      if (note && alone != line) note(part.notes, index - 1, line, alone);
      part.changed.push_back({line, part.used, alone.size() + 2, passed, effect, true,
                              alone == line, part.notes.size()});
      part.quiet = part.quiet && (effect <= kRewrittenAlone || rewriter.QuietAfterAlone(effect));
      put(alone);
      passed = 0;
      return;
    }
    part.changed.push_back({line, part.used, 0, passed, kOnlyRewrite,
                            rewriter.RewritesQuietly(line), false, part.notes.size()});
    part.quiet = part.quiet && part.changed.back().quiet;
    passed = 0;
  };
  ForEachLine<kMarks>(part.first, kMarkA, kMarkB, visit);
  ForEachLine<kMarks>(part.second, kMarkA, kMarkB, visit);
  part.passed_after = passed;
  part.lines = index;
}

// Threads that compose the parts of a piece beside the copy: none on a machine of one or
// two cores, where they would only take turns with it; up to five, as many as keep the
// copy's own thread from waiting for them on a file of tool offsets (where that thread
// has least to do).
inline unsigned CopyThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 2 ? 0 : std::min(5u, cores - 1);
}

// A piece is cut into parts for the threads from this size on.
inline constexpr std::size_t kLeastPart = std::size_t{64} << 10;

// How a copy goes: the threads beside it, and whether it may ask for the next piece while
// it writes one that can write no trace line (a copy that never does is the reference its
// tests compare with).
struct CopyShape {
  unsigned threads = CopyThreads();
  bool ask_ahead = true;
};

// Writes every line of the pipe to `file` as `rewriter` rewrites it, each with CR LF,
// telling `observer` (its parts that are set) of the lines passed and changed; then checks
// that the copy completed and tells `observer.copied`. A large piece of the pipe is cut
// into parts that `threads` threads compose (ComposeLines); this thread then writes the
// parts in order, rewriting the lines only the rewriter's state can rewrite. The pipe's
// requests and the trace lines keep the order of a copy that reads a piece only once the
// one before is written: the next piece is asked for while this one is written only when
// writing it can write no trace line and raise nothing.
template <typename Rewriter, typename Observer>
void CopyRewritten(DhTool& tool, PipeLineReader& reader, Rewriter& rewriter, FileWriter& file,
                   const Observer& observer, CopyShape shape = {}) {
  const unsigned threads = shape.threads;
  std::size_t passed = 0;
  const auto tell_passed = [&](bool piece_end) {
    if ((passed > 0 || piece_end) && observer.passed) observer.passed(passed);
    passed = 0;
  };
  std::string received;
  const bool noting = observer.note && observer.noted;
  std::size_t copied = 0;  // lines of the copy written so far, up to the part being written
  // What the writer keeps of a part until it is in the file.
  struct Kept {
    std::shared_ptr<char[]> text;
    std::deque<std::string> rewritten;  // the lines rewritten here, which stay where they are
  };
  std::vector<std::string_view> spans;
  const auto write_part = [&](ComposedLines& part) {
    std::size_t cursor = 0;
    spans.clear();
    auto kept = std::make_shared<Kept>();
    // The notes not yet handed on: from `noted_to`, `unnoted` of them, and the lines
    // passed before the last of them, told with them (as a copy that tells each changed
    // line tells the lines passed before it first).
    std::size_t noted_to = 0;
    std::size_t unnoted = 0;
    std::size_t passed_before_notes = 0;
    const auto hand_notes = [&](std::size_t to) {
      if (unnoted > 0) {
        if (passed_before_notes > 0 && observer.passed) observer.passed(passed_before_notes);
        observer.noted(std::string_view(part.notes).substr(noted_to, to - noted_to), unnoted,
                       copied);
        unnoted = 0;
        passed_before_notes = 0;
      }
      noted_to = to;
    };
    std::size_t note_begin = 0;  // of the line's note: where the one before ends
    for (const ComposedLines::Line& line : part.changed) {
      passed += line.passed_before;
      const std::size_t before_note = std::exchange(note_begin, line.note_end);
      if (line.size > 0) {
        const std::string_view written = part.Text(line.at, line.at + line.size - 2);
        if (line.effect > kRewrittenAlone) {
          // A trace line it writes comes after what came before it is told; one that can
          // write none (a tool recorded) leaves the notes to go on gathering.
          if (!rewriter.QuietAfterAlone(line.effect)) hand_notes(before_note);
          rewriter.AfterAlone(line.effect, line.received, written);
          if (line.same) {
            ++passed;
            continue;
          }
        }
        if (noting) {
          ++unnoted;
          passed_before_notes += std::exchange(passed, 0);
          continue;
        }
        tell_passed(false);
        if (observer.changed) observer.changed(line.received, written);
        continue;
      }
      hand_notes(line.note_end);
      spans.push_back(part.Text(cursor, line.at));
      cursor = line.at;
      received.assign(line.received);
      const std::string& written = kept->rewritten.emplace_back(rewriter.Rewrite(received));
      spans.push_back(written);
      spans.push_back("\r\n");
      if (written == received) {
        ++passed;
        continue;
      }
      tell_passed(false);
      if (observer.changed) observer.changed(received, written);
    }
    hand_notes(part.notes.size());
    spans.push_back(part.Text(cursor, part.used));
    // The text goes with the writer, which may still read it when the part is composed
    // again; the part then makes new room (the heap has the old room back by then).
    kept->text = std::move(part.text);
    part.room = 0;
    part.used = 0;
    file.WriteGathered(spans, std::move(kept));
    passed += part.passed_after;
    copied += part.lines;
  };

  const auto rooms = std::make_shared<TextRooms>();
  // A piece of the pipe and its parts; two of them, one written while the next is composed.
  struct Piece {
    PipeLines lines;
    std::vector<std::unique_ptr<ComposedLines>> parts;
    std::size_t count = 0;  // parts in use
    bool given = false;     // its parts are with the threads
  };
  const Rewriter& composer = rewriter;
  // Before the threads: a copy that raises ends them before the pieces they read go.
  Piece pieces[2];
  const NoteLine no_note;
  const NoteLine& note = noting ? observer.note : no_note;
  OrderedWork<ComposedLines> work(
      threads, [&composer, &note](ComposedLines& part) { ComposeLines(composer, part, note); });
  // The next piece from the pipe, cut into parts; a small one (or every one without
  // threads) is composed here and now, the others are given to the threads.
  const auto start = [&](Piece& piece) {
    if (!reader.TakeLines(piece.lines)) return false;
    const std::string_view body = piece.lines.Body();
    const std::size_t count =
        threads == 0 ? 1
                     : std::min<std::size_t>(
                           threads, std::max<std::size_t>(1, piece.lines.size() / kLeastPart));
    while (piece.parts.size() < count) {
      piece.parts.push_back(std::make_unique<ComposedLines>());
      piece.parts.back()->rooms = rooms;
    }
    const std::size_t share = body.size() / count;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t end = i + 1 == count ? body.size() : body.find('\n', cut + share);
      end = end == std::string_view::npos ? body.size() : std::min(body.size(), end + 1);
      ComposedLines& part = *piece.parts[i];
      part.first = i == 0 ? std::string_view(piece.lines.head) : std::string_view();
      part.second = body.substr(cut, end - cut);
      cut = end;
    }
    piece.count = count;
    piece.given = count > 1;
    if (piece.given) {
      for (std::size_t i = 0; i < count; ++i) work.Submit(std::move(piece.parts[i]));
    } else {
      ComposeLines(composer, *piece.parts[0], note);
    }
    return true;
  };
  const auto quiet = [&](const Piece& piece) {
    for (std::size_t i = 0; i < piece.count; ++i) {
      if (!piece.parts[i]->quiet) return false;
    }
    return true;
  };
  int at = 0;
  bool have = start(pieces[at]);
  while (have) {
    Piece& piece = pieces[at];
    Piece& next = pieces[1 - at];
    if (piece.given) {
      for (std::size_t i = 0; i < piece.count; ++i) piece.parts[i] = work.Take();
      piece.given = false;
    }
    const bool early = shape.ask_ahead && quiet(piece);
    bool more = early && start(next);
    for (std::size_t i = 0; i < piece.count; ++i) write_part(*piece.parts[i]);
    tell_passed(true);
    if (observer.piece_written) observer.piece_written();
    if (!early) more = start(next);
    have = more;
    at = 1 - at;
  }
  CheckCopyComplete(tool, reader);
  if (observer.copied) observer.copied();
}

}  // namespace tpgsim
