// Runs arbitrary bytes as a program of our dialect (seeds: expressions, variables, labels,
// block structures, PROC calls, MCALL, cycles, frames); the harness and its checks are
// fuzz/program_run.h.
#include "program_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tpgsim::fuzz::RunProgramBytes(data, size);
  return 0;
}
