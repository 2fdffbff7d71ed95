// What the two alignments share about a copy through the NC pipe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ncaccess/dh_tool.h"
#include "ncaccess/pipe_line_reader.h"
#include "tpgsim/host/file_system.h"
#include "tpgsim/module_state.h"
#include "util/numbers.h"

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

// Writes every line of the pipe to `file` as `rewriter` rewrites it, each with CR LF,
// telling `observer` (its parts that are set) of the lines passed and changed; then checks
// that the copy completed. The lines the pipe's buffer holds are cut and written as one
// piece: a line the rewriter passes unchanged is copied from the buffer straight into it.
template <typename Rewriter, typename Observer>
void CopyRewritten(DhTool& tool, PipeLineReader& reader, Rewriter& rewriter, FileWriter& file,
                   const Observer& observer) {
  std::string piece;
  std::string received;
  std::size_t passed = 0;
  const auto tell_passed = [&](bool piece_end) {
    if ((passed > 0 || piece_end) && observer.passed) observer.passed(passed);
    passed = 0;
  };
  for (std::string_view lines; reader.NextLines(lines);) {
    piece.clear();
    while (!lines.empty()) {
      const std::size_t length = lines.find('\n') + 1;
      const std::string_view line = lines.substr(0, length);
      lines.remove_prefix(length);
      if (rewriter.Passes(line)) {
        piece.append(line);
        piece.append("\r\n", 2);
        ++passed;
        continue;
      }
      received.assign(line);
      const std::string written = rewriter.Rewrite(received);
      piece.append(written);
      piece.append("\r\n", 2);
      if (written == received) {
        ++passed;
        continue;
      }
      tell_passed(false);
      if (observer.changed) observer.changed(received, written);
    }
    file.Write(piece);
    tell_passed(true);
  }
  CheckCopyComplete(tool, reader);
}

}  // namespace tpgsim
