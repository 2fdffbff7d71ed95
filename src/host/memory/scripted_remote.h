// The remote simulation component of scripted sessions: records every call, answers
// with configured results, raises configured failures, and posts configured answer
// texts to the loop as OnGetReturn events once the call has returned.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tpgsim/host/message_loop.h"
#include "tpgsim/host/remote_messages.h"

namespace tpgsim {

struct ScriptedRemoteSetup {
  std::map<std::string, bool> results;  // operations with a Boolean result
  std::set<std::string> fail;           // operations that raise
  std::map<std::string, std::vector<std::string>> answers;
};

class ScriptedRemote : public RemoteOperationCalls {
 public:
  // Gets every call with its typed arguments, before the call raises or answers.
  using Recorder = std::function<void(RemoteOp op, const RemoteArgs& args)>;
  ScriptedRemote(MessageLoop& loop, ScriptedRemoteSetup setup, Recorder recorder);
  ~ScriptedRemote() override;

  void SetEventSink(RemoteSimulationEvents* sink) override { *sink_ = sink; }
  RemoteSimulationEvents* EventSink() const { return *sink_; }

 private:
  // Records the call, raises a configured failure, posts configured answers.
  bool Call(RemoteOp op, RemoteArgs args) override;

  MessageLoop& loop_;
  ScriptedRemoteSetup setup_;
  Recorder recorder_;
  // Shared with posted answers, so an answer after destruction goes nowhere.
  std::shared_ptr<RemoteSimulationEvents*> sink_ = std::make_shared<RemoteSimulationEvents*>();
};

}  // namespace tpgsim
