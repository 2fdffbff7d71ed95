// Throughput of the SM and ST interpreters next to a plain pattern scan of the same
// file, and how the ST interpretation grows with announcements and TDF lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "host/real/native_file_system.h"
#include "protocol_files.h"

namespace tpgsim::bench {
namespace {

using Seconds = std::chrono::duration<double>;

// 2 million records by default; TPGSIM_BENCH_RECORDS sets another count.
std::int64_t ThroughputRecords() {
  const char* text = std::getenv("TPGSIM_BENCH_RECORDS");
  const std::int64_t records = text != nullptr ? std::atoll(text) : 0;
  return records > 0 ? records : 2'000'000;
}

struct Files {
  ScratchFolder folder;
  Written written;
};

// The bytes per second of `grep -c sim_ FILE` in the C locale, best of three, process
// start included; 0 when grep failed or counted other lines than the generator wrote.
double GrepBytesPerSecond(const Files& files) {
  const std::string command = "LC_ALL=C grep -c sim_ '" + files.folder.Cdf().string() + "'";
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    long long count = -1;
    if (std::fscanf(pipe, "%lld", &count) != 1) count = -1;
    if (::pclose(pipe) != 0 || count != files.written.record_lines) return 0;
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
  }
  return static_cast<double>(files.written.bytes) / best;
}

const Files& ThroughputFiles(Protocol protocol) {
  static std::map<Protocol, std::unique_ptr<Files>> made;
  std::unique_ptr<Files>& files = made[protocol];
  if (!files) {
    files = std::make_unique<Files>();
    const Limit limit{.records = ThroughputRecords()};
    files->written = protocol == Protocol::kSm
                         ? WriteSmProtocol(files->folder.Cdf(), limit)
                         : WriteStProtocol(files->folder.Cdf(), files->folder.Tdf(), limit, 200);
  }
  return *files;
}

// False, with the benchmark marked failed, when the run did not give what the file holds.
bool Check(benchmark::State& state, const Outcome& outcome, const Written& written) {
  if (outcome.result != 0 || outcome.errors != 0 || outcome.entries != written.entries) {
    state.SkipWithError(("result " + std::to_string(outcome.result) + ", " +
                         std::to_string(outcome.errors) + " errors, " +
                         std::to_string(outcome.entries) + " of " +
                         std::to_string(written.entries) + " entries")
                            .c_str());
    return false;
  }
  return true;
}

// The pattern scan runs next to every timed loop, so that both meet the same machine.
void Throughput(benchmark::State& state, Protocol protocol) {
  const Files& files = ThroughputFiles(protocol);
  const double grep_bytes_per_second = GrepBytesPerSecond(files);
  if (grep_bytes_per_second == 0) {
    state.SkipWithError("grep did not run or counted other lines");
    return;
  }
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    outcome = Interpret(files.folder.Root(), protocol);
    benchmark::DoNotOptimize(outcome);
  }
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  if (!Check(state, outcome, files.written)) return;
  const auto bytes = static_cast<double>(files.written.bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files.written.bytes);
  state.counters["file_MB"] = bytes / 1e6;
  state.counters["records"] = static_cast<double>(files.written.record_lines);
  state.counters["entries"] = static_cast<double>(outcome.entries);
  state.counters["MB_per_s"] = bytes * static_cast<double>(state.iterations()) / elapsed / 1e6;
  state.counters["grep_MB_per_s"] = grep_bytes_per_second / 1e6;
  state.counters["grep_bytes_per_second"] = grep_bytes_per_second;
  state.counters["vs_grep"] =
      bytes * static_cast<double>(state.iterations()) / elapsed / grep_bytes_per_second;
}

void BM_InterpretSM(benchmark::State& state) { Throughput(state, Protocol::kSm); }
void BM_InterpretST(benchmark::State& state) { Throughput(state, Protocol::kSt); }

BENCHMARK(BM_InterpretSM)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InterpretST)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The command as a user runs it, `tpgsim interpret BENCH --mode SM|ST`, against
// `grep -c sim_` on the same file: paired runs (the two one after the other, ten times),
// process start included, the best of each. `time_vs_grep` is tpgsim's time over grep's.
void Command(benchmark::State& state, Protocol protocol) {
  const Files& files = ThroughputFiles(protocol);
  const std::string panel = (files.folder.Root() / "Panel").string();
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (files.folder.Root() / "xdg").string(),
                                        "XDG_CONFIG_HOME=" + (files.folder.Root() / "xdg").string(),
                                        "LC_ALL=C"};
  const std::vector<std::string> tpgsim = {
      TpgsimExecutable(), "interpret", "BENCH", "--mode", protocol == Protocol::kSm ? "SM" : "ST",
      "--panel",          panel};
  const std::vector<std::string> grep = {"grep", "-c", "sim_", files.folder.Cdf().string()};
  const std::string output = (files.folder.Root() / "stdout.txt").string();
  double best = std::numeric_limits<double>::infinity();
  double grep_best = best;
  std::int64_t peak = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < 10; ++pair) {
      const ChildRun ours = RunChild(tpgsim, env, output);
      const ChildRun theirs = RunChild(grep, env, output);
      if (!ours.ok || !theirs.ok) {
        state.SkipWithError("tpgsim interpret or grep failed");
        return;
      }
      best = std::min(best, ours.seconds);
      grep_best = std::min(grep_best, theirs.seconds);
      peak = std::max(peak, ours.peak_kib);
    }
  }
  state.counters["file_MB"] = static_cast<double>(files.written.bytes) / 1e6;
  state.counters["tpgsim_ms"] = best * 1e3;
  state.counters["grep_ms"] = grep_best * 1e3;
  state.counters["time_vs_grep"] = best / grep_best;
  state.counters["peak_KiB"] = static_cast<double>(peak);
}

void BM_CommandInterpretSM(benchmark::State& state) { Command(state, Protocol::kSm); }
void BM_CommandInterpretST(benchmark::State& state) { Command(state, Protocol::kSt); }

BENCHMARK(BM_CommandInterpretSM)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CommandInterpretST)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor: the file system's line reader alone over the SM file.
void BM_ReadLinesSM(benchmark::State& state) {
  const Files& files = ThroughputFiles(Protocol::kSm);
  NativeFileSystem native({{'C', files.folder.Root()}}, 'C');
  std::int64_t lines = 0;
  for (auto _ : state) {
    const auto reader = native.OpenRead("C:\\Panel\\Add_on\\sim_contr\\BENCH.cdf");
    std::string line;
    lines = 0;
    while (reader->ReadLine(line)) ++lines;
    benchmark::DoNotOptimize(line);
  }
  if (lines != files.written.lines) {
    state.SkipWithError("the reader gave another number of lines");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files.written.bytes);
  state.counters["MB_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(files.written.bytes) / 1e6,
      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadLinesSM)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// ST files with A announcements (two blocks each) and a TDF file of L reference lines.
void BM_EdgeNoScaling(benchmark::State& state) {
  const std::int64_t announcements = state.range(0);
  const std::int64_t tdf_lines = state.range(1);
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<Files>> made;
  std::unique_ptr<Files>& files = made[{announcements, tdf_lines}];
  if (!files) {
    files = std::make_unique<Files>();
    files->written = WriteStProtocol(files->folder.Cdf(), files->folder.Tdf(),
                                     Limit{.tools = announcements}, tdf_lines, 2);
  }
  Outcome outcome;
  for (auto _ : state) {
    outcome = Interpret(files->folder.Root(), Protocol::kSt);
    benchmark::DoNotOptimize(outcome);
  }
  if (!Check(state, outcome, files->written)) return;
  state.counters["announcements"] = static_cast<double>(announcements);
  state.counters["tdf_lines"] = static_cast<double>(tdf_lines);
  state.counters["per_announcement"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(announcements),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_EdgeNoScaling)
    ->Args({5'000, 5'000})
    ->Args({50'000, 5'000})
    ->Args({5'000, 50'000})
    ->Args({50'000, 50'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tpgsim::bench
