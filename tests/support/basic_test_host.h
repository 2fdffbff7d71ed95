// The services of a complete host around a file system and a trace service of the
// caller's choice: unit tests, fuzz targets and benchmarks assemble their hosts here.
// Reaches only src/ headers (no test framework), so benchmarks and fuzz targets can include it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/system_services.h"
#include "host/fixed_locale.h"
#include "host/memory/scripted_environment.h"
#include "host/memory/scripted_remote.h"
#include "host/memory/virtual_loop.h"
#include "host/profile_file_store.h"
#include "host/registry_stores.h"
#include "tpgsim/host/host.h"

namespace tpgsim::testing {

class NoBeep : public Beeper {
 public:
  void Beep() override { ++beeps; }
  int beeps = 0;
};

// The scripted loop, remote and environment with an in-memory registry. No link factory:
// assign host.create_link where a test needs NC links. Not copyable (host refers to it).
template <typename Files, typename Trace>
struct BasicTestHost {
  static constexpr Long kStartTick = 3600000;

  BasicTestHost() : BasicTestHost(kStartTick) {}
  // The loop's tick counter starts at start_tick; file_args construct the file system.
  template <typename... FileArgs>
  explicit BasicTestHost(Long start_tick, FileArgs&&... file_args)
      : files(std::forward<FileArgs>(file_args)...), loop(start_tick, 0) {
    env.folders = {std::string("C:\\Root"), std::string("C:\\Data"), std::string("C:\\Settings"),
                   std::string("C:\\Settings")};
    env.config_problem = "no configuration";
  }
  BasicTestHost(const BasicTestHost&) = delete;
  BasicTestHost& operator=(const BasicTestHost&) = delete;

  // Registers `folder` as the panel's installation folder, where protocols are looked for.
  void SetPanelFolder(const std::string& folder) {
    registry.SetText(kPanelRegistryRoot, kPanelRegistryKey, kPanelRegistryValue, folder);
  }

  Files files;
  MemoryRegistry registry;
  ProfileFileStore profiles{files};
  Trace trace;
  VirtualLoop loop;
  NoBeep beeper;
  FixedLocale locale{'.'};
  EnvironmentSetup env;
  std::vector<std::string> remote_calls;  // the operation of every remote call, in order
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
              return std::make_shared<ScriptedRemote>(loop, ScriptedRemoteSetup{},
                                                      [this](RemoteOp op, const RemoteArgs&) {
                                                        remote_calls.emplace_back(Message(op).name);
                                                      });
            },
            {},
            {},
            {}};
};

}  // namespace tpgsim::testing
