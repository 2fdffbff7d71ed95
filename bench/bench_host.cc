// A complete host for the benchmarks: the real file system over a scratch folder, the
// scripted loop and remote, and a trace service that keeps nothing.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// The benchmarks see only src/; the host they share with the tests lives with the tests.
#include "host/memory/memory_tool_plan.h"
#include "host/real/native_file_system.h"
#include "protocol_files.h"
#include "support/basic_test_host.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim::bench {
namespace {

// The configuration readers fail on purpose here (the host has no configuration).
constexpr Long kConfigSource = 6101;

// Drops every line unread, so the interpreters never build a trace text; counts the
// error lines that do not come from the configuration readers.
class NullTrace : public TraceService {
 public:
  void WriteError(Long source, Long, const std::string&) override {
    if (source != kConfigSource) ++errors;
  }
  bool IsTraceEnabled(Long) override { return false; }
  void WriteTrace(Long, const std::string&) override {}
  bool KeepsTrace(Long) override { return false; }

  std::int64_t errors = 0;
};

// The test host's services over the real file system, with drive C at `root`.
struct BenchHost : testing::BasicTestHost<NativeFileSystem, NullTrace> {
  explicit BenchHost(const std::filesystem::path& root)
      : BasicTestHost(kStartTick, NativeFileSystem::DriveMap{{'C', root}}, 'C') {
    SetPanelFolder("C:\\Panel");
  }
};

}  // namespace

Outcome Interpret(const std::filesystem::path& root, Protocol protocol) {
  BenchHost bench(root);
  ModuleState module;
  TPGSIMKEvents events;
  auto plan = std::make_shared<MemoryToolPlan>("Bench", "BENCH", nullptr);
  Outcome outcome;
  {
    TPGSIMK component(bench.host, module, events);
    outcome.result = component.TPGIni(plan, "eng", protocol == Protocol::kSm ? 10 : 11);
  }
  outcome.entries = static_cast<std::int64_t>(plan->Rows().size());
  outcome.errors = bench.trace.errors;
  outcome.plan_bytes = static_cast<std::int64_t>(plan->Rows().capacity() * sizeof(ToolPlanRow));
  return outcome;
}

std::int64_t PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::int64_t kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace tpgsim::bench
