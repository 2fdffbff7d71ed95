// Runs arbitrary bytes as a part program through the interpreter and the planner (seeds:
// RS274/NGC and the common subset); the harness and its checks are fuzz/program_run.h.
#include "program_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tpgsim::fuzz::RunProgramBytes(data, size);
  return 0;
}
