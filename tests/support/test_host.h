// A complete host on the in-memory services, for unit tests of the component.
#pragma once

#include <string>
#include <vector>

#include "host/memory/memory_file_system.h"
#include "support/basic_test_host.h"
#include "support/recording_trace.h"
#include "tpgsim/events.h"

namespace tpgsim::testing {

// Events as "Name(arg,arg)" lines, in `lines` or in a list of the caller's.
class EventLog : public TPGSIMKEvents {
 public:
  EventLog() = default;
  // Writes into `into` (which outlives this log) so that one list can show events among
  // other lines, such as a trace's; `lines` stays empty.
  explicit EventLog(std::vector<std::string>& into) : into_(&into) {}

  void OnWriteDialog(Integer& no, std::string& text) override {
    Out().push_back("OnWriteDialog(" + std::to_string(no) + "," + text + ")");
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    Out().push_back("OnNewTool(" + std::to_string(no) + "," + id + "," + std::to_string(edge) +
                    "," + cut + "," + std::to_string(count) + "," + line + "," +
                    std::to_string(mode) + ")");
  }
  void OnSimNewTool() override { Out().push_back("OnSimNewTool()"); }
  std::vector<std::string> lines;

 private:
  std::vector<std::string>& Out() { return into_ != nullptr ? *into_ : lines; }
  std::vector<std::string>* into_ = nullptr;  // null: `lines`
};

using TestHost = BasicTestHost<MemoryFileSystem, RecordingTrace>;

}  // namespace tpgsim::testing
