// Interprets arbitrary bytes as the SM protocol (CDF file) of the tool plan's program. A
// Failure is an allowed answer (it ends in the error line); a crash, a leak, undefined
// behaviour or a broken invariant is a bug.
//
// Input: one byte of switches (bit 0: tracing of the component on, bit 1: the plan holds
// an entry before the call, bit 4: trace lines are dropped unread, and the run must show
// the same as one that keeps them), then the CDF file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tpgsim;
  using fuzz::Check;
  if (size < 1) return 0;
  const std::string cdf(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::ProtocolRun run(data[0], cdf);
  for (const ToolPlanRow& row : run.Interpret(10, 11)) {
    // An SM entry is made only for a time greater than zero.
    Check(row.CutTime >= 0 && row.CutCount == 1 && row.MonMode == 0);
  }
  if (data[0] & 16) {
    fuzz::ProtocolRun kept(static_cast<std::uint8_t>(data[0] & ~16), cdf);
    kept.Interpret(10, 11);
    Check(run.SameOutcome(kept));
  }
  return 0;
}
