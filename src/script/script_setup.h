// The parsed and checked form of a session script.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/memory/memory_tool_plan.h"
#include "host/memory/scripted_master_data.h"
#include "host/memory/scripted_remote.h"
#include "host/nc/virtual_nc.h"
#include "script/script_runner.h"

namespace tpgsim {

struct RegistrySeed {
  enum class Kind { kText, kDWord, kBinary } kind = Kind::kText;
  std::string text;
  Long number = 0;
};

struct ConfigSetup {
  std::vector<std::pair<std::string, std::string>> nodes;
  std::string root_local = "<Root/>";
  std::string predecessor = "<Predecessor/>";
};

struct ToolPlanSetup {
  std::string title = "TP";
  std::string program = "PART1";
  std::string node = "N1";
  std::vector<ToolPlanRow> entries;
  std::set<std::string> fail;
};

struct ScriptStep {
  std::string where;    // "steps[3]", for messages
  std::string action;   // the action key
  std::string call;     // the operation or event name of "call" / "remote"
  nlohmann::json body;  // the action's value or the call's arguments
  std::int64_t at = 0;
  int object = 1;
  std::int64_t seconds = 0;  // for set_time
};

struct ScriptSetup {
  std::vector<std::pair<std::string, RegistrySeed>> registry;
  std::array<std::optional<std::string>, 4> environment = {
      std::string("C:\\Root"), std::string("C:\\Data"), std::string("C:\\Settings"),
      std::string("C:\\Settings")};
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> folders;
  std::vector<std::string> unreadable;
  std::optional<ConfigSetup> config = ConfigSetup{};
  ToolPlanSetup toolplan;
  std::set<Long> trace_enabled;
  char decimal = '.';
  Long clock_tick = 3600000;
  std::int64_t clock_seconds = 0;
  ScriptedRemoteSetup remote;
  VirtualNcSetup nc;
  ScriptedMasterDataSetup masterdata;
  std::vector<ScriptStep> steps;
  std::int64_t until_ms = 0;  // where the session ends, within the limits
};

// Checks the whole script and returns its parsed form; raises ScriptError naming the
// offending key or step.
ScriptSetup ParseScript(const nlohmann::json& script, const SessionLimits& limits = {});

// Checks step `index` of a script; a step without "at" runs at `previous_at`.
ScriptStep ParseStep(const nlohmann::json& step, std::size_t index, std::int64_t previous_at);

// Raises a remote event with arguments already checked by ParseScript.
void RaiseRemoteEvent(RemoteSimulationEvents& sink, const std::string& event,
                      const nlohmann::json& args);

// Raises a master-data view event with arguments already checked by ParseScript.
void RaiseViewEvent(ToolMasterDataViewEvents& sink, const std::string& event,
                    const nlohmann::json& args);

// "YYYY-MM-DDTHH:MM:SS" as seconds since 1970-01-01T00:00:00; nullopt when malformed or
// not a date of the calendar.
std::optional<std::int64_t> ParseLocalTime(const std::string& text);

}  // namespace tpgsim
