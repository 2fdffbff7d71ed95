// Runs arbitrary bytes as an RS274/NGC program with O-word control flow: subroutines in
// the program and in a file beside it, branches and loops. The run must end, by its end
// or an alarm, within its bounds on blocks and loop passes, with finite times.
//
// Input: the main program; a line "%%SUB" starts the text of the file "sub.ngc".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "ncsim/nc_interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tpgsim;
  using fuzz::Check;
  std::string text(reinterpret_cast<const char*>(data), size);
  sim::MemoryProgramSource subs;
  const auto split = text.find("%%SUB\n");
  if (split != std::string::npos) {
    subs.Put("sub.ngc", text.substr(split + 6));
    text.resize(split);
  }
  sim::SimulationOptions options;
  options.max_blocks = 20000;
  options.max_loop_passes = 500;
  std::istringstream in(text);
  const sim::Simulation run =
      sim::Simulate(in, "MAIN", subs, sim::DefaultMachine(), nullptr, options);
  Check(run.totals.ended != run.alarm.has_value());
  Check(run.totals.blocks <= 20001);
  Check(std::isfinite(run.totals.main) && run.totals.main >= 0);
  Check(std::isfinite(run.totals.idle) && run.totals.idle >= 0);
  if (run.alarm) Check(!run.alarm->text.empty());
  return 0;
}
