// A sink of the remote component's events for unit tests: keeps each event as one line,
// its name and its values ("OnNewTool 1 T1 1 12 1 N10 0").
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tpgsim/host/remote_messages.h"

namespace tpgsim::testing {

class RecordingRemoteEvents : public RemoteEventCalls {
 public:
  std::vector<std::string> lines;

 private:
  void OnRemoteEvent(RemoteEvent event, RemoteArgs& args) override {
    std::string line(Message(event).name);
    for (const RemoteValue& value : args) line.append(" ").append(std::visit(Text{}, value));
    lines.push_back(line);
  }
  struct Text {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(Long v) const { return std::to_string(v); }
    std::string operator()(Integer v) const { return std::to_string(v); }
  };
};

}  // namespace tpgsim::testing
