// `tpgsim run --format html`: the report page of a run, its plan as the host's tool plan
// holds it, its timeline and toolpath from the NC engine's run of the same program file on
// the same machine.
#pragma once

#include <filesystem>
#include <string>

#include "plan_output.h"

namespace tpgsim {

struct RunReportSource {
  std::filesystem::path program_file;  // the program as the simulator ran it
  std::string machine;                 // the simulator's --machine; empty: none
  double feed_override = 100;
  double rapid_override = 100;
};

// The page. The timeline and toolpath come from the engine; the plan table and the main and
// idle time are `host`'s. Raises Failure when the program or its machine cannot be read.
std::string RunReportHtml(const PlanReport& host, const RunReportSource& source);

}  // namespace tpgsim
