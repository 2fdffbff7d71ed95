// The benchmark runner, plus two modes of its own for peak memory:
//   --peak-rss=10,1024       generates protocol files of each size (MB) one at a time and
//                            interprets each in a child process; one line per case
//   --interpret-once=sm:DIR  (the child) one interpretation over DIR, then its peak memory
//   --simulate-peak=100000,10000000  generates part programs of each block count and
//                            simulates each in a child process; one line per case
//   --simulate-once=FILE     (the child) one simulation of FILE, then its peak memory
//   --execution-peak=100000,10000000  the same through the simulator's execution of the
//                            program (interpreter thread, events taken as they come)
//   --execute-once=N:FILE    (the child) one execution of FILE of N blocks, then its peak
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol_files.h"
#include "simulation_bench.h"

namespace tpgsim::bench {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

int InterpretOnce(std::string_view request) {
  const auto colon = request.find(':');
  if (colon == std::string_view::npos) {
    std::fprintf(stderr, "--interpret-once needs sm:DIR or st:DIR\n");
    return 2;
  }
  const Protocol protocol = request.substr(0, colon) == "st" ? Protocol::kSt : Protocol::kSm;
  const std::int64_t start_kib = PeakResidentKib();
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = Interpret(fs::path(request.substr(colon + 1)), protocol);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld %lld %lld %lld %lld %lld %.3f\n", static_cast<long long>(outcome.result),
              static_cast<long long>(outcome.entries), static_cast<long long>(outcome.errors),
              static_cast<long long>(outcome.plan_bytes), static_cast<long long>(start_kib),
              static_cast<long long>(PeakResidentKib()), seconds);
  return 0;
}

struct Case {
  const char* name;
  Protocol protocol;
  bool long_stretches;  // as many tools as a 10 MB file has, however large the file
};

// One case: generate, interpret in a fresh process, delete. False when it went wrong.
bool PeakRssCase(const fs::path& self, const Case& c, std::int64_t megabytes) {
  ScratchFolder folder;
  const Limit limit{.bytes = megabytes * 1'000'000};
  const Written written =
      c.protocol == Protocol::kSm
          ? WriteSmProtocol(folder.Cdf(), limit, c.long_stretches ? 30 * megabytes : 0)
          : WriteStProtocol(folder.Cdf(), folder.Tdf(), limit, 200);
  const std::string command =
      fmt::format("'{}' --interpret-once={}:'{}'", self.string(),
                  c.protocol == Protocol::kSm ? "sm" : "st", folder.Root().string());
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  long long result = -1, entries = -1, errors = -1, plan_bytes = 0, start_kib = -1, peak_kib = -1;
  double seconds = 0;
  const int got = std::fscanf(pipe, "%lld %lld %lld %lld %lld %lld %lf", &result, &entries, &errors,
                              &plan_bytes, &start_kib, &peak_kib, &seconds);
  const bool ok =
      ::pclose(pipe) == 0 && got == 7 && result == 0 && errors == 0 && entries == written.entries;
  std::printf(
      "peak_rss case=%s file_MB=%.1f records=%lld entries=%lld plan_KiB=%lld "
      "start_KiB=%lld peak_KiB=%lld seconds=%.2f %s\n",
      c.name, static_cast<double>(written.bytes) / 1e6,
      static_cast<long long>(written.record_lines), entries, plan_bytes / 1024, start_kib, peak_kib,
      seconds, ok ? "ok" : "FAILED");
  std::fflush(stdout);
  return ok;
}

int PeakRss(std::string_view sizes) {
  static constexpr Case kCases[] = {
      {"SM", Protocol::kSm, false}, {"ST", Protocol::kSt, false}, {"SM-long", Protocol::kSm, true}};
  const fs::path self = fs::read_symlink("/proc/self/exe");
  bool ok = true;
  while (!sizes.empty()) {
    const auto comma = sizes.find(',');
    const std::int64_t megabytes = std::atoll(std::string(sizes.substr(0, comma)).c_str());
    sizes = comma == std::string_view::npos ? std::string_view() : sizes.substr(comma + 1);
    if (megabytes <= 0) {
      std::fprintf(stderr, "--peak-rss takes sizes in MB, such as 10,1024\n");
      return 2;
    }
    // One file at a time, with room to spare beside it.
    const auto free = fs::space(fs::temp_directory_path()).available;
    if (free < static_cast<std::uintmax_t>(megabytes) * 3'000'000) {
      std::printf("peak_rss file_MB=%lld skipped: %.1f GB free in %s\n",
                  static_cast<long long>(megabytes), static_cast<double>(free) / 1e9,
                  fs::temp_directory_path().c_str());
      continue;
    }
    for (const Case& c : kCases) ok = PeakRssCase(self, c, megabytes) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tpgsim::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--interpret-once=")) {
      return tpgsim::bench::InterpretOnce(arg.substr(arg.find('=') + 1));
    }
    if (arg.starts_with("--simulate-once=")) {
      return tpgsim::bench::SimulateOnce(arg.substr(arg.find('=') + 1));
    }
    if (arg.starts_with("--simulate-peak=")) {
      return tpgsim::bench::SimulatePeak(arg.substr(arg.find('=') + 1));
    }
    if (arg.starts_with("--execution-peak=")) {
      return tpgsim::bench::SimulatePeak(arg.substr(arg.find('=') + 1), true);
    }
    if (arg.starts_with("--execute-once=")) {
      const std::string_view rest = arg.substr(arg.find('=') + 1);
      const auto colon = rest.find(':');
      return tpgsim::bench::SimulateOnce(rest.substr(colon + 1),
                                         std::atoll(std::string(rest.substr(0, colon)).c_str()));
    }
    if (arg.starts_with("--peak-rss="))
      return tpgsim::bench::PeakRss(arg.substr(arg.find('=') + 1));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
