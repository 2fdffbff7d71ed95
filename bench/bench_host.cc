// A complete host for the benchmarks: the real file system over a scratch folder, the
// scripted loop and remote, and a trace service that keeps nothing.
#include <fstream>
#include <memory>
#include <string>

#include "component/system_services.h"
#include "host/memory_tool_plan.h"
#include "host/profile_file_store.h"
#include "host/real/native_file_system.h"
#include "host/registry_stores.h"
#include "host/scripted/scripted_remote.h"
#include "host/scripted/virtual_loop.h"
#include "protocol_files.h"
#include "script/scripted_services.h"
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

class NoBeep : public Beeper {
 public:
  void Beep() override {}
};

struct BenchHost {
  explicit BenchHost(const std::filesystem::path& root) : files({{'C', root}}, 'C') {
    env.folders = {std::string("C:\\Root"), std::string("C:\\Data"), std::string("C:\\Settings"),
                   std::string("C:\\Settings")};
    env.config_problem = "no configuration";
    registry.SetText(kPanelRegistryRoot, kPanelRegistryKey, kPanelRegistryValue, "C:\\Panel");
  }

  NativeFileSystem files;
  MemoryRegistry registry;
  ProfileFileStore profiles{files};
  NullTrace trace;
  VirtualLoop loop{3600000, 0};
  NoBeep beeper;
  FixedLocale locale{'.'};
  EnvironmentSetup env;
  Host host{files,
            registry,
            profiles,
            trace,
            loop,
            loop,
            beeper,
            locale,
            [this] { return std::make_shared<ScriptedEnvironment>(env); },
            [this] {
              return std::make_shared<ScriptedRemote>(
                  loop, ScriptedRemoteSetup{},
                  [](const std::string&, const nlohmann::ordered_json&) {});
            },
            [] { return std::shared_ptr<VexaHelper>(); }};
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
