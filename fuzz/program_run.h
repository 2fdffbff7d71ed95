// The one harness of the fuzz targets that run arbitrary bytes as a part program (the
// targets differ in their seed corpora): one subprogram beside the main program, bounded
// blocks and loop passes. The run must end (by its end or an alarm), and its times must be
// finite, never negative, and add up per tool.
//
// Input: one byte of switches (bit 0: the skip switch on), then the main program; a line
// "%%SUB" starts the text of the subprogram SUB.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "ncsim/nc_interpreter.h"

namespace tpgsim::fuzz {

inline void RunProgramBytes(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  sim::MemoryProgramSource subs;
  const auto split = text.find("%%SUB\n");
  if (split != std::string::npos) {
    subs.Put("SUB", text.substr(split + 6));
    text.resize(split);
  }
  sim::SimulationOptions options;
  options.skip = (data[0] & 1) != 0;
  options.max_blocks = 20000;
  options.max_loop_passes = 2000;
  std::istringstream in(text);
  const sim::Simulation run =
      sim::Simulate(in, "MAIN", subs, sim::DefaultMachine(), nullptr, options);
  Check(run.totals.ended != run.alarm.has_value());
  Check(run.totals.blocks <= 20000);
  Check(std::isfinite(run.totals.main) && run.totals.main >= 0);
  Check(std::isfinite(run.totals.idle) && run.totals.idle >= 0);
  double cutting = 0;
  for (const sim::ToolStretch& s : run.plan) {
    // A tool that never cut has its entry too (with no cuts).
    Check(std::isfinite(s.cutting) && s.cutting >= 0 && s.cuts >= 0);
    Check(s.cuts > 0 || s.cutting == 0);
    cutting += s.cutting;
  }
  Check(cutting <= run.totals.main * (1 + 1e-9) + 1e-9);
}

}  // namespace tpgsim::fuzz
