// `tpgsim run` (the component over the transport against the embedded simulator, in
// virtual time) against `tpgsim simulate` (the engine alone) on the same program, both as
// the child processes a user starts: every example and a generated program of 500 000
// blocks and 50 tools. The goal is run <= 2 x simulate + 0.2 s (`goal` <= 1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_folder.h"

namespace tpgsim::bench {
namespace {

namespace fs = std::filesystem;

const fs::path kPrograms = fs::path(TPGSIM_SOURCE_DIR) / "examples" / "programs";

// 50 tools, each with 10 000 short feed moves of a zigzag.
fs::path Generated(const fs::path& folder) {
  const fs::path file = folder / "GEN500K.MPF";
  std::ofstream out(file, std::ios::binary);
  out << "G17 G90 G71 G94 G64\n";
  for (int tool = 1; tool <= 50; ++tool) {
    out << fmt::format("T=\"TOOL_{}\"\nM6\nD1\nS3000 M3\nG0 X0 Y0 Z2\nG1 Z0 F600\n", tool);
    for (int i = 0; i < 10'000; ++i)
      out << fmt::format("G1 X{:.1f} Y{:.1f} F1500\n", (i % 50) * 0.3, (i % 2) * 0.4 + tool);
    out << "G0 Z50\n";
  }
  out << "M30\n";
  return file;
}

void RunVsSimulate(benchmark::State& state, const fs::path& file) {
  testing::TempFolder home("tpgsim-bench-run");
  const fs::path program = file.empty() ? Generated(home.path()) : file;
  // No settings file in this home: run brings its own host, as on a fresh machine.
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                        "XDG_CONFIG_HOME=" + (home.path() / "config").string()};
  const std::string output = (home.path() / "stdout.txt").string();
  const std::vector<std::string> run = {TpgsimExecutable(), "run", program.string()};
  const std::vector<std::string> simulate = {TpgsimExecutable(), "simulate", program.string()};
  double run_best = std::numeric_limits<double>::infinity();
  double simulate_best = run_best;
  for (auto _ : state) {
    for (int pair = 0; pair < 3; ++pair) {
      const ChildRun a = RunChild(run, env, output);
      const ChildRun b = RunChild(simulate, env, output);
      // An alarm (1) still ends the simulation with its times.
      if (!a.ok || (b.status != 0 && b.status != 1)) {
        state.SkipWithError("tpgsim run or simulate failed");
        return;
      }
      run_best = std::min(run_best, a.seconds);
      simulate_best = std::min(simulate_best, b.seconds);
    }
  }
  state.counters["run_s"] = run_best;
  state.counters["simulate_s"] = simulate_best;
  state.counters["goal"] = run_best / (2 * simulate_best + 0.2);
}

}  // namespace

BENCHMARK_CAPTURE(RunVsSimulate, PART1, kPrograms / "MPF.DIR" / "PART1.MPF")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunVsSimulate, MILL1, kPrograms / "MPF.DIR" / "MILL1.MPF")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunVsSimulate, TURN1, kPrograms / "MPF.DIR" / "TURN1.MPF")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunVsSimulate, NGC_PLATE, kPrograms / "MPF.DIR" / "NGC_PLATE.MPF")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunVsSimulate, NGC_INCH, kPrograms / "MPF.DIR" / "NGC_INCH.MPF")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunVsSimulate, FLANGE, kPrograms / "WKS.DIR" / "FLANGE.WPD" / "FLANGE.MPF")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunVsSimulate, Generated500kBlocks50Tools, fs::path())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace tpgsim::bench
