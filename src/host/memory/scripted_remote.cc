#include "host/memory/scripted_remote.h"

#include "tpgsim/automation.h"

namespace tpgsim {

ScriptedRemote::ScriptedRemote(MessageLoop& loop, ScriptedRemoteSetup setup, Recorder recorder)
    : loop_(loop), setup_(std::move(setup)), recorder_(std::move(recorder)) {}

ScriptedRemote::~ScriptedRemote() { *sink_ = nullptr; }

bool ScriptedRemote::Call(RemoteOp id, RemoteArgs args) {
  const std::string op(Message(id).name);
  if (recorder_) recorder_(id, args);
  if (setup_.fail.count(op)) {
    throw Failure(kAutomationError, "VRQTX_SIMK_Remote." + op + " failed");
  }
  if (auto it = setup_.answers.find(op); it != setup_.answers.end()) {
    for (const std::string& answer : it->second) {
      loop_.Post([sink = sink_, answer] {
        if (*sink) {
          std::string value = answer;
          (*sink)->OnGetReturn(value);
        }
      });
    }
  }
  auto result = setup_.results.find(op);
  return result == setup_.results.end() ? true : result->second;
}

}  // namespace tpgsim
