#include "simulation_bench.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "ncsim/nc_interpreter.h"
#include "protocol_files.h"
#include "simulator/program_execution.h"

namespace tpgsim::bench {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

struct SimOutcome {
  std::int64_t blocks = 0;
  double main = 0;
  double idle = 0;
  bool ok = false;
};

SimOutcome SimulateFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  sim::MemoryProgramSource none;
  const sim::Simulation run =
      sim::Simulate(in, file.stem().string(), none, sim::DefaultMachine(), nullptr);
  return {run.totals.blocks, run.totals.main, run.totals.idle,
          !run.alarm && run.totals.ended && run.plan.size() == 1};
}

// The simulator's run of the file: the interpreter on its own thread, its events taken as
// they come (without pacing). The blocks are not among the events: a run that ends with
// the program's end counts as the whole program.
SimOutcome ExecuteFile(const fs::path& file, std::int64_t blocks) {
  auto run = InterpretProgram(file, file.filename().string(), {}, sim::DefaultMachine());
  SimOutcome outcome;
  while (auto event = run->Next()) {
    if (event->event == RemoteEvent::konSimDialog) return outcome;
    if (event->event == RemoteEvent::kOnEndProgram) {
      outcome.main = static_cast<double>(std::get<Long>(event->args.at(0)));
      outcome.idle = static_cast<double>(std::get<Long>(event->args.at(1)));
      outcome.blocks = blocks;
      outcome.ok = true;
    }
  }
  return outcome;
}

// `wc -l FILE` in the C locale, best of three, process start included.
double WcBytesPerSecond(const fs::path& file, std::int64_t bytes) {
  const std::string command = fmt::format("LC_ALL=C wc -l '{}' >/dev/null", file.string());
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
  }
  return static_cast<double>(bytes) / best;
}

void BM_SimulateShortMoves(benchmark::State& state) {
  ScratchFolder folder;
  const fs::path file = folder.Root() / "SHORT.MPF";
  const std::int64_t blocks = state.range(0);
  const std::int64_t bytes = WriteShortMoves(file, blocks);
  for (auto _ : state) {
    const SimOutcome outcome = SimulateFile(file);
    if (!outcome.ok || outcome.blocks != blocks + 3) {
      state.SkipWithError("the simulation did not run the whole program");
      return;
    }
    benchmark::DoNotOptimize(outcome.main);
  }
  const double wc = WcBytesPerSecond(file, bytes);
  state.counters["blocks_per_s"] = benchmark::Counter(
      static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["wc_MB_per_s"] = wc / 1e6;
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SimulateShortMoves)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An RS274/NGC loop of ten blocks (parameter arithmetic, moves, the loop's own two lines)
// run `passes` times: the program is read again from its text on every pass, so its
// memory stays that of one pass whatever the count.
std::string LoopProgram(std::int64_t passes) {
  return fmt::format(
      "T1 M6\n#1=0\n#2=0\n"
      "o100 while [#1 LT {}]\n"
      "  #2=[#2+0.1]\n"
      "  #3=[#2*2-1]\n"
      "  G1 X[#2 MOD 10] Y[#3 MOD 5] F2000\n"
      "  #4=[#1 MOD 7]\n"
      "  G1 X#4 F2500\n"
      "  #<y>=[SIN[#1]*2]\n"
      "  G1 Y#<y>\n"
      "  #1=[#1+1]\n"
      "o100 endwhile\nM30\n",
      passes);
}

void BM_SimulateParameterLoop(benchmark::State& state) {
  const std::int64_t passes = state.range(0);
  const std::string text = LoopProgram(passes);
  std::int64_t blocks = 0;
  for (auto _ : state) {
    std::istringstream in(text);
    sim::MemoryProgramSource none;
    const sim::Simulation run = sim::Simulate(in, "LOOP", none, sim::DefaultMachine(), nullptr);
    if (run.alarm || !run.totals.ended) {
      state.SkipWithError("the loop did not run to its end");
      return;
    }
    blocks = run.totals.blocks;
    benchmark::DoNotOptimize(run.totals.main);
  }
  state.counters["blocks_per_s"] = benchmark::Counter(
      static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["peak_KiB"] = static_cast<double>(PeakResidentKib());
}
BENCHMARK(BM_SimulateParameterLoop)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

std::int64_t WriteShortMoves(const fs::path& file, std::int64_t blocks) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return 0;
  std::int64_t bytes = std::fprintf(out, "T=\"MILL_D10\" M6\nS8000 M3\n");
  double x = 0;
  double y = 0;
  for (std::int64_t i = 0; i < blocks; ++i) {
    const int step = static_cast<int>(i % 5);
    x += 0.1 * (step + 1);
    y = (i % 2 == 0) ? 0.05 * step : 0;
    bytes += std::fprintf(out, "G1 X%.3f Y%.3f F%d\n", x, y, 2000 + 100 * step);
  }
  bytes += std::fprintf(out, "M30\n");
  std::fclose(out);
  return bytes;
}

int SimulateOnce(std::string_view file, std::int64_t executed_blocks) {
  const std::int64_t start_kib = PeakResidentKib();
  const auto start = std::chrono::steady_clock::now();
  const SimOutcome outcome = executed_blocks > 0 ? ExecuteFile(fs::path(file), executed_blocks)
                                                 : SimulateFile(fs::path(file));
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld %.3f %.3f %lld %lld %.3f %d\n", static_cast<long long>(outcome.blocks),
              outcome.main, outcome.idle, static_cast<long long>(start_kib),
              static_cast<long long>(PeakResidentKib()), seconds, outcome.ok ? 1 : 0);
  return 0;
}

int SimulatePeak(std::string_view counts, bool execution) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  bool ok = true;
  while (!counts.empty()) {
    const auto comma = counts.find(',');
    const std::int64_t blocks = std::atoll(std::string(counts.substr(0, comma)).c_str());
    counts = comma == std::string_view::npos ? std::string_view() : counts.substr(comma + 1);
    if (blocks <= 0) {
      std::fprintf(stderr, "--simulate-peak takes block counts, such as 100000,10000000\n");
      return 2;
    }
    ScratchFolder folder;
    const fs::path file = folder.Root() / "SHORT.MPF";
    const std::int64_t bytes = WriteShortMoves(file, blocks);
    const std::string command =
        execution
            ? fmt::format("'{}' --execute-once={}:'{}'", self.string(), blocks + 3, file.string())
            : fmt::format("'{}' --simulate-once='{}'", self.string(), file.string());
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 1;
    long long done = -1, start_kib = -1, peak_kib = -1;
    double main = 0, idle = 0, seconds = 0;
    int good = 0;
    const int got = std::fscanf(pipe, "%lld %lf %lf %lld %lld %lf %d", &done, &main, &idle,
                                &start_kib, &peak_kib, &seconds, &good);
    const bool case_ok = ::pclose(pipe) == 0 && got == 7 && good == 1 && done == blocks + 3;
    std::printf(
        "%s blocks=%lld file_MB=%.1f start_KiB=%lld peak_KiB=%lld seconds=%.2f "
        "main_s=%.1f idle_s=%.1f %s\n",
        execution ? "execution_peak" : "simulate_peak", static_cast<long long>(blocks),
        static_cast<double>(bytes) / 1e6, start_kib, peak_kib, seconds, main, idle,
        case_ok ? "ok" : "FAILED");
    std::fflush(stdout);
    ok = ok && case_ok;
  }
  return ok ? 0 : 1;
}

}  // namespace tpgsim::bench
