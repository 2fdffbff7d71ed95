// A sink of the remote component's events for unit tests: keeps each event as one line,
// its name and its values ("OnNewTool 1 T1 1 12 1 N10 0").
#pragma once

#include <string>
#include <vector>

#include "tpgsim/host/remote_simulation.h"

namespace tpgsim::testing {

class RecordingRemoteEvents : public RemoteSimulationEvents {
 public:
  void OnAcceptConnection(bool& a) override { Log("OnAcceptConnection", a); }
  void OnCurrentLine(std::string& a) override { Log("OnCurrentLine", a); }
  void onInfo(std::string& a) override { Log("onInfo", a); }
  void OnCutCount(std::string& a) override { Log("OnCutCount", a); }
  void onSaveStatus() override { lines.push_back("onSaveStatus"); }
  void OnGetMasterdataFromView(std::string& a) override { Log("OnGetMasterdataFromView", a); }
  void OnGetReturn(std::string& a) override { Log("OnGetReturn", a); }
  void OnRunError(std::string& a) override { Log("OnRunError", a); }
  void OnEndProgram(Long& a, Long& b) override { Log("OnEndProgram", a, b); }
  void OnNewTool(Long& a, std::string& b, Long& c, std::string& d, Long& e, std::string& f,
                 Long& g) override {
    Log("OnNewTool", a, b, c, d, e, f, g);
  }
  void onSimDialog(Integer& a, std::string& b) override { Log("onSimDialog", a, b); }
  void OnStartStatus(std::string& a, Long& b, Long& c, Long& d, std::string& e,
                     Integer& f) override {
    Log("OnStartStatus", a, b, c, d, e, f);
  }
  std::vector<std::string> lines;

 private:
  static std::string Text(const std::string& v) { return v; }
  static std::string Text(bool v) { return v ? "true" : "false"; }
  template <typename T>
  static std::string Text(T v) {
    return std::to_string(v);
  }
  template <typename... T>
  void Log(const char* name, const T&... values) {
    std::string line = name;
    ((line.append(" ").append(Text(values))), ...);
    lines.push_back(line);
  }
};

}  // namespace tpgsim::testing
