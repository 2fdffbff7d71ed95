// A complete host on the in-memory services, for unit tests of the component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/profile_file_store.h"
#include "host/registry_stores.h"
#include "host/scripted/memory_file_system.h"
#include "host/scripted/scripted_remote.h"
#include "host/scripted/virtual_loop.h"
#include "script/scripted_services.h"
#include "support/recording_trace.h"
#include "tpgsim/host/host.h"

namespace tpgsim::testing {

class NoBeep : public Beeper {
 public:
  void Beep() override { ++beeps; }
  int beeps = 0;
};

// Events as "Name(arg,arg)" lines.
class EventLog : public TPGSIMKEvents {
 public:
  void OnWriteDialog(Integer& no, std::string& text) override {
    lines.push_back("OnWriteDialog(" + std::to_string(no) + "," + text + ")");
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    lines.push_back("OnNewTool(" + std::to_string(no) + "," + id + "," + std::to_string(edge) +
                    "," + cut + "," + std::to_string(count) + "," + line + "," +
                    std::to_string(mode) + ")");
  }
  void OnSimNewTool() override { lines.push_back("OnSimNewTool()"); }
  std::vector<std::string> lines;
};

struct TestHost {
  TestHost() {
    env.folders = {std::string("C:\\Root"), std::string("C:\\Data"), std::string("C:\\Settings"),
                   std::string("C:\\Settings")};
    env.config_problem = "no configuration";
  }

  MemoryFileSystem files;
  MemoryRegistry registry;
  ProfileFileStore profiles{files};
  RecordingTrace trace;
  VirtualLoop loop{3600000, 0};
  NoBeep beeper;
  FixedLocale locale{'.'};
  EnvironmentSetup env;
  std::vector<std::string> remote_calls;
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
                  [this](const std::string& op, const nlohmann::ordered_json&) {
                    remote_calls.push_back(op);
                  });
            },
            {}};
};

}  // namespace tpgsim::testing
