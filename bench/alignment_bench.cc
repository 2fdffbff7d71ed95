// Throughput of the two alignments through the virtual NC, in lines per second next to a
// plain copy of the same bytes in the same pieces, for several piece sizes and two file
// sizes (so that the growth with the file size shows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignment/alignments.h"
#include "child_process.h"
#include "host/memory/memory_file_system.h"
#include "host/nc/virtual_nc.h"
#include "host/nc/virtual_nc_link.h"
#include "ncaccess/dh_tool.h"
#include "protocol_files.h"
#include "support/basic_test_host.h"

namespace tpgsim::bench {
namespace {

using Seconds = std::chrono::duration<double>;

// Keeps nothing; counts the error lines.
class QuietTrace : public TraceService {
 public:
  void WriteError(Long, Long, const std::string&) override { ++errors; }
  bool IsTraceEnabled(Long) override { return false; }
  void WriteTrace(Long, const std::string&) override {}
  bool KeepsTrace(Long) override { return false; }
  std::int64_t errors = 0;
};

// A machine-data file of `lines` lines: mostly lines that pass unchanged, one in eight a
// machine datum of the table (set, and, or, emptied), a name table with a free pair.
const std::string& MachineDataFile(std::int64_t lines) {
  static std::map<std::int64_t, std::string> made;
  std::string& text = made[lines];
  if (!text.empty()) return text;
  static const char* const kRows[] = {"N27860 $MC_PROCESSTIMER_MODE=H7\n",
                                      "N20310 $MC_TOOL_MANAGEMENT_MASK=H1FFFFFF\n",
                                      "N22562 $MC_TOOL_CHANGE_ERROR_MODE=5\n",
                                      "N30130 $MA_CTRLOUT_TYPE[0,AX1]=1\n",
                                      "N19160 $ON_TECHNO_FUNCTION_MASK=H4\n",
                                      "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[7]=\"X\"\n",
                                      "N18170 $MN_MM_NUM_MAX_FUNC_NAMES=40 ; user cycles\n",
                                      "N41300 $SN_CEC_TABLE_ENABLE[0]=1\n"};
  text =
      "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[0]=\"\"\nN10712 "
      "$MN_NC_USER_CODE_CONF_NAME_TAB[1]=\"\"\n";
  for (std::int64_t i = 2; i < lines; ++i) {
    if (i % 8 == 0) {
      text += kRows[(i / 8) % 8];
    } else {
      text += "N" + std::to_string(30000 + i % 9000) + " $MA_AXIS_VALUE[" + std::to_string(i % 64) +
              ",AX" + std::to_string(i % 6 + 1) + "]=" + std::to_string(i * 7 % 100000) + "\n";
    }
  }
  return text;
}

// A tool-offset file of `lines` lines in two channels: per tool its identifier, its status
// and 48 offset lines, so a few thousand tools make a large file. With `names` > 0 the
// identifiers repeat after that many, so the settings file stays small.
const std::string& ToolOffsetFile(std::int64_t lines, int names = 0) {
  static std::map<std::pair<std::int64_t, int>, std::string> made;
  std::string& text = made[{lines, names}];
  if (!text.empty()) return text;
  text = "%_N_TO_INI\nCHANDATA(1)\n";
  std::int64_t written = 2;
  for (int tool = 1; written < lines; ++tool) {
    if (written > lines / 2 && text.find("CHANDATA(2)") == std::string::npos) {
      text += "CHANDATA(2)\n";
      ++written;
    }
    const std::string t = std::to_string(tool);
    const std::string name = std::to_string(names > 0 ? tool % names : tool);
    text += "$TC_TP2[" + t + "]=\"TOOL_" + name + "\" ' tool " + t + "\n$TC_TP8[" + t + "]=6\n";
    written += 2;
    for (int d = 1; d <= 48 && written < lines; ++d, ++written) {
      text += "$TC_DP" + std::to_string(d % 25 + 1) + "[" + t + "," + std::to_string(d / 25 + 1) +
              "]=" + std::to_string(tool * d % 1000) + ".5\n";
    }
  }
  return text;
}

// The same bytes handed on in pieces of `piece` bytes into a growing buffer: the floor of
// any reader of the pipe.
double PlainCopySeconds(const std::string& text, std::size_t piece) {
  const auto start = std::chrono::steady_clock::now();
  std::string copy;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    std::string part = text.substr(at, piece);
    copy += part;
  }
  benchmark::DoNotOptimize(copy.data());
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

template <typename Alignment>
void RunAlignment(benchmark::State& state, const std::string& text, const char* nc_file,
                  Alignment align) {
  const auto lines = state.range(0);
  const auto piece = static_cast<std::size_t>(state.range(1));
  double copy_best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<testing::BasicTestHost<MemoryFileSystem, QuietTrace>>();
    t->files.AddFolder("C:\\Data");
    t->files.AddFolder("C:\\Settings\\states");
    auto nc = std::make_shared<VirtualNc>(t->files);
    nc->AddFile(nc_file, text);
    nc->SetVariable("$MN_UPLOAD_MD_CHANGES_ONLY", "1");
    nc->SetVariable("$MN_MD_FILE_STYLE", "3");
    nc->SetPipeChunk(piece);
    t->host.create_link = [nc]() -> std::shared_ptr<VexaHelper> {
      return std::make_shared<VirtualNcLink>(nc);
    };
    ModuleState module;
    state.ResumeTiming();
    bool aligned = false;
    {
      DhTool tool(t->host);
      aligned = align(t->host, module, tool);
    }
    state.PauseTiming();
    if (!aligned || t->trace.errors != 0) state.SkipWithError("the alignment failed");
    copy_best = std::min(copy_best, PlainCopySeconds(text, piece));
    t.reset();
    state.ResumeTiming();
  }
  const double bytes = static_cast<double>(text.size());
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["file_MB"] = bytes / 1e6;
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB_per_s"] =
      benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["copy_MB_per_s"] = bytes / 1e6 / copy_best;
}

void BM_AlignMachineData(benchmark::State& state) {
  RunAlignment(state, MachineDataFile(state.range(0)), "/NC/_N_INITIAL_INI",
               [](Host& host, ModuleState& module, DhTool& tool) {
                 return MD_Update(host, module, tool, "C:\\Data");
               });
}

void BM_AlignToolOffsets(benchmark::State& state) {
  RunAlignment(state, ToolOffsetFile(state.range(0)), "/NC/_N_TO_INI",
               [](Host& host, ModuleState& module, DhTool& tool) {
                 return TO_Update(host, module, tool, "C:\\Data");
               });
}

// The same file shape with 50 identifiers that repeat: the settings file stays small.
void BM_AlignToolOffsetsFewNames(benchmark::State& state) {
  RunAlignment(state, ToolOffsetFile(state.range(0), 50), "/NC/_N_TO_INI",
               [](Host& host, ModuleState& module, DhTool& tool) {
                 return TO_Update(host, module, tool, "C:\\Data");
               });
}

// Lines, piece size.
BENCHMARK(BM_AlignMachineData)
    ->ArgsProduct({{100'000, 200'000}, {64, 1024, 65536}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignToolOffsets)
    ->ArgsProduct({{100'000, 200'000}, {64, 1024, 65536}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignToolOffsetsFewNames)
    ->ArgsProduct({{100'000, 200'000}, {64, 1024, 65536}})
    ->Unit(benchmark::kMillisecond);

// The command as a user runs it, `tpgsim update md|to --nc DIR`, against `cp` of the
// same NC file: paired runs (nine pairs after one not counted), process start included,
// best of each; `time_vs_cp` is tpgsim's time over cp's. The peak memory of the child
// shows whether it grows with the file.
template <typename Make>
void Command(benchmark::State& state, const char* what, const char* nc_file, Make make) {
  constexpr int kPairs = 9;
  const ScratchFolder folder;
  const std::filesystem::path nc = folder.Root() / "nc";
  std::filesystem::create_directories(nc / "nc");
  const std::string& text = make(state.range(0));
  std::ofstream(nc / "nc" / nc_file, std::ios::binary) << text;
  std::ofstream(nc / "variables.ini")
      << "[variables]\n$MN_UPLOAD_MD_CHANGES_ONLY=1\n$MN_MD_FILE_STYLE=3\n";
  const std::string xdg = (folder.Root() / "xdg").string();
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + xdg, "XDG_CONFIG_HOME=" + xdg};
  const std::vector<std::string> tpgsim = {TpgsimExecutable(), "update", what, "--nc", nc.string()};
  const std::vector<std::string> cp = {"cp", (nc / "nc" / nc_file).string(),
                                       (folder.Root() / "copy").string()};
  const std::string output = (folder.Root() / "stdout.txt").string();
  double best = std::numeric_limits<double>::infinity();
  double cp_best = best;
  std::int64_t peak = 0;
  for (auto _ : state) {
    // A pair first that is not counted: from then on both replace the file they wrote the
    // round before, as an alignment replaces the last one's (cp's first copy would write a
    // new file, with no old blocks to free).
    for (int pair = -1; pair < kPairs; ++pair) {
      const ChildRun ours = RunChild(tpgsim, env, output);
      const ChildRun theirs = RunChild(cp, env, output);
      if (!ours.ok || !theirs.ok) {
        state.SkipWithError("tpgsim update or cp failed");
        return;
      }
      if (pair < 0) continue;
      best = std::min(best, ours.seconds);
      cp_best = std::min(cp_best, theirs.seconds);
      peak = std::max(peak, ours.peak_kib);
    }
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["tpgsim_ms"] = best * 1e3;
  state.counters["cp_ms"] = cp_best * 1e3;
  state.counters["time_vs_cp"] = best / cp_best;
  state.counters["peak_KiB"] = static_cast<double>(peak);
}

void BM_CommandUpdateMD(benchmark::State& state) {
  Command(state, "md", "_N_INITIAL_INI",
          [](std::int64_t lines) -> const std::string& { return MachineDataFile(lines); });
}
void BM_CommandUpdateTO(benchmark::State& state) {
  Command(state, "to", "_N_TO_INI",
          [](std::int64_t lines) -> const std::string& { return ToolOffsetFile(lines); });
}

// Lines: 0.5 and 2 million (about 20 and 80 MB of machine data).
BENCHMARK(BM_CommandUpdateMD)
    ->Arg(500'000)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_CommandUpdateTO)
    ->Arg(500'000)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tpgsim::bench
