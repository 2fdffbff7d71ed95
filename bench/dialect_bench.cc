// Our dialect's loops: a WHILE of ten blocks with R-parameter arithmetic, passed a million
// times (ten million executed blocks), through the interpreter and the planner. Memory
// stays flat: the program is one small text whatever the passes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <sstream>
#include <string>

#include "ncsim/nc_interpreter.h"

namespace tpgsim::bench {
namespace {

std::string LoopProgram(std::int64_t passes) {
  return "T=\"MILL_D10\" M6\nS8000 M3\nG1 F2000\nR1=0 R2=0 R3=0.5\n"
         "WHILE R1<" +
         std::to_string(passes) +
         "\n"
         "R1=R1+1\n"
         "R2=R2+R3*2-0.5\n"
         "R4=(R1 MOD 5)*0.1+0.1\n"
         "R5=R4*R4+SQRT(R4)\n"
         "G1 X=R1*0.3 Y=R4\n"
         "R6=R5-R4/2\n"
         "IF R6>100 GOTOF NEVER\n"
         "R7=R7+1\n"
         "R8=R8+R1*0.001\n"
         "ENDWHILE\n"
         "NEVER: M30\n";
}

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_DialectLoop(benchmark::State& state) {
  const std::int64_t passes = state.range(0);
  const std::string text = LoopProgram(passes);
  sim::MemoryProgramSource none;
  const long before = PeakKib();
  std::int64_t blocks = 0;
  for (auto _ : state) {
    std::istringstream in(text);
    const sim::Simulation run = sim::Simulate(in, "LOOP", none, sim::DefaultMachine(), nullptr);
    if (run.alarm || !run.totals.ended) {
      state.SkipWithError(run.alarm ? run.alarm->Describe().c_str() : "no end");
      return;
    }
    blocks = run.totals.blocks;
    benchmark::DoNotOptimize(run.totals.main);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["blocks_per_s"] = benchmark::Counter(
      static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_growth_KiB"] = static_cast<double>(PeakKib() - before);
}
BENCHMARK(BM_DialectLoop)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tpgsim::bench
