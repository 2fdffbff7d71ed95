// Runs the text of our dialect's programs and hands the interpreter one block at a time:
// R parameters and user variables, labels and block structures, PROC calls with
// parameters, modal calls (MCALL), the drilling cycles and the programmable frames. The
// interpreter sees only blocks of words with numbers, in the machine's coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ncsim/dialect_expression.h"
#include "ncsim/dialect_statement.h"
#include "ncsim/nc_block.h"

namespace tpgsim::sim {

class ProgramSource;

// Most passes of one loop (a block structure or a backward jump to one label) in one run.
inline constexpr std::uint64_t kMaxLoopPasses = 100'000'000;

struct DialectOptions {
  bool skip = false;  // leave out blocks that begin with "/"
  std::uint64_t max_loop_passes = kMaxLoopPasses;
};

class DialectRunner {
 public:
  using WarnFunction = std::function<void(std::string)>;
  // Subprograms come from `source` (cycles missing there from the built-in ones); warnings
  // go to `warn`, said at the current line.
  DialectRunner(ProgramSource& source, DialectOptions options, WarnFunction warn);
  ~DialectRunner();
  DialectRunner(const DialectRunner&) = delete;
  DialectRunner& operator=(const DialectRunner&) = delete;

  void Start(std::istream& main, const std::string& name);
  // The next block to execute (an empty one for a line that only computes or steers);
  // false once the main program's text ends. Throws DialectAlarm.
  bool Next(Block& block);
  // Where the block last handed out stands.
  const std::string& Program() const;
  std::int32_t Line() const;
  // 1 in the main program.
  int Depth() const;

  struct Frame;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `main` is for our dialect's runner: false when its first 64 KiB hold RS274/NGC
// parameters (#) or O-words, or it cannot be read again from its start. Leaves `main` where
// it was.
bool PrefersDialect(std::istream& main);

// The text of the built-in version of drilling cycle `name` (CYCLE81 to CYCLE89), or
// nullptr.
const char* BuiltInCycle(std::string_view name);

}  // namespace tpgsim::sim
