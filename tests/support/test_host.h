// A complete host on the in-memory services, for unit tests of the component.
#pragma once

#include <string>
#include <vector>

#include "host/scripted/memory_file_system.h"
#include "support/basic_test_host.h"
#include "support/recording_trace.h"
#include "tpgsim/events.h"

namespace tpgsim::testing {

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

using TestHost = BasicTestHost<MemoryFileSystem, RecordingTrace>;

}  // namespace tpgsim::testing
