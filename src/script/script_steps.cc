// The steps of a session script: their checking and the remote events they raise.
#include <algorithm>

#include "host/master_data_view.h"
#include "script/script_json.h"
#include "script/script_setup.h"
#include "tpgsim/host/remote_messages.h"

namespace tpgsim {

using namespace script_json;

namespace {

// Argument types of the master-data view's events; X is a record's XML text or null.
const std::map<std::string, std::string>& ViewEvents() {
  static const std::map<std::string, std::string> events = {
      {"OnAbort", "LS"}, {"OnToolMasterDataReaded", "LSX"}, {"OnViewChange", "LS"}};
  return events;
}

void CheckEventArgs(std::string_view types, const Json& args, const std::string& where) {
  if (!args.is_array() || args.size() != types.size()) {
    Invalid(where, "expected \"args\" with " + std::to_string(types.size()) + " values");
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string at = where + ".args[" + std::to_string(i) + "]";
    switch (types[i]) {
      case 'L':
        Whole(args[i], at, kLongMin, kLongMax);
        break;
      case 'I':
        Whole(args[i], at, kIntMin, kIntMax);
        break;
      case 'B':
        Flag(args[i], at);
        break;
      case 'X':
        if (!args[i].is_null()) {
          try {
            ParseMasterData(at, Text(args[i], at));
          } catch (const Failure& f) {
            Invalid(at, f.description());
          }
        }
        break;
      default:
        Text(args[i], at);
    }
  }
}

const std::set<std::string>& Calls() {
  static const std::set<std::string> calls = {
      "TPGIni",     "TPGCancel",    "TPGCycle_Update",   "TPGStart",
      "TPGSuspend", "TPGSave",      "TPGSimStartEnable", "TPGSKP",
      "TPGSetSKP",  "TPGMD_Update", "TPGTO_Update"};
  return calls;
}

}  // namespace

ScriptStep ParseStep(const Json& j, std::size_t index, std::int64_t previous_at) {
  ScriptStep step;
  step.where = "steps[" + std::to_string(index) + "]";
  if (!j.is_object()) Invalid(step.where, "expected an object");
  static const std::set<std::string> kActions = {"create",     "destroy",  "call", "remote", "view",
                                                 "advance_ms", "set_time", "dump", "set"};
  for (const auto& [key, value] : j.items()) {
    if (key == "at" || key == "object") continue;
    if (kActions.count(key)) {
      if (!step.action.empty()) Invalid(step.where, "more than one action");
      step.action = key;
    }
  }
  if (step.action.empty()) {
    for (const auto& [key, value] : j.items()) {
      if (key != "at" && key != "object") Invalid(step.where, "unknown action \"" + key + "\"");
    }
    Invalid(step.where, "no action");
  }
  step.at = j.contains("at") ? Whole(j["at"], step.where + ".at", 0, kLongMax) : previous_at;
  step.object =
      j.contains("object") ? static_cast<int>(Whole(j["object"], step.where + ".object", 1, 2)) : 1;
  const Json& value = j[step.action];
  const std::string where = step.where + "." + step.action;
  std::set<std::string> allowed = {"at", "object", step.action};
  if (step.action == "create" || step.action == "destroy") {
    if (!Flag(value, where)) Invalid(where, "expected true");
  } else if (step.action == "call") {
    step.call = Text(value, where);
    if (!Calls().count(step.call)) {
      Invalid(where, "unknown or unavailable operation \"" + step.call + "\"");
    }
    Json args = Json::object();
    if (step.call == "TPGIni") {
      allowed.insert({"toolplan", "language", "mode", "channel"});
      if (j.contains("toolplan")) args["toolplan"] = Flag(j["toolplan"], step.where + ".toolplan");
      if (j.contains("language")) args["language"] = Text(j["language"], step.where + ".language");
      if (j.contains("mode"))
        args["mode"] = Whole(j["mode"], step.where + ".mode", kIntMin, kIntMax);
      if (j.contains("channel")) {
        args["channel"] = Whole(j["channel"], step.where + ".channel", kIntMin, kIntMax);
      }
    } else if (step.call == "TPGSetSKP") {
      allowed.insert("value");
      if (!j.contains("value")) Invalid(step.where, "TPGSetSKP needs \"value\"");
      args["value"] = Whole(j["value"], step.where + ".value", kIntMin, kIntMax);
    }
    step.body = args;
  } else if (step.action == "remote") {
    allowed.insert("args");
    step.call = Text(value, where);
    const auto event = FindRemoteMessage<RemoteEvent>(kRemoteEvents, step.call);
    if (!event) Invalid(where, "unknown remote event \"" + step.call + "\"");
    const Json args = j.contains("args") ? j["args"] : Json::array();
    CheckEventArgs(Message(*event).kinds, args, step.where);
    step.body = args;
  } else if (step.action == "view") {
    allowed.insert("args");
    step.call = Text(value, where);
    auto it = ViewEvents().find(step.call);
    if (it == ViewEvents().end()) Invalid(where, "unknown view event \"" + step.call + "\"");
    const Json args = j.contains("args") ? j["args"] : Json::array();
    CheckEventArgs(it->second, args, step.where);
    step.body = args;
  } else if (step.action == "advance_ms") {
    Whole(value, where, 0, kLongMax);
    step.body = value;
  } else if (step.action == "set_time") {
    auto seconds = ParseLocalTime(Text(value, where));
    if (!seconds) Invalid(where, kDateTimeExpected);
    step.seconds = *seconds;
  } else if (step.action == "dump") {
    if (Text(value, where) != "state") Invalid(where, "expected \"state\"");
  } else if (step.action == "set") {
    if (!value.is_object()) Invalid(where, "expected an object of fields");
    step.body = value;
  }
  for (const auto& [key, v] : j.items()) {
    if (!allowed.count(key)) Invalid(step.where, "unknown key \"" + key + "\"");
  }
  return step;
}

void RaiseRemoteEvent(RemoteSimulationEvents& sink, const std::string& event,
                      const nlohmann::json& a) {
  const auto id = FindRemoteMessage<RemoteEvent>(kRemoteEvents, event);
  if (!id) return;
  const std::string_view kinds = Message(*id).kinds;
  RemoteArgs args;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    switch (kinds[i]) {
      case 'L':
        args.emplace_back(static_cast<Long>(a[i].get<std::int64_t>()));
        break;
      case 'I':
        args.emplace_back(static_cast<Integer>(a[i].get<std::int64_t>()));
        break;
      case 'B':
        args.emplace_back(a[i].get<bool>());
        break;
      default:
        args.emplace_back(a[i].get<std::string>());
    }
  }
  RaiseRemoteEvent(sink, *id, args);
}

void RaiseViewEvent(ToolMasterDataViewEvents& sink, const std::string& event,
                    const nlohmann::json& a) {
  Long first = static_cast<Long>(a[0].get<std::int64_t>());
  std::string second = a[1].get<std::string>();
  if (event == "OnAbort") {
    sink.OnAbort(first, second);
  } else if (event == "OnViewChange") {
    sink.OnViewChange(first, second);
  } else if (event == "OnToolMasterDataReaded") {
    std::shared_ptr<ToolMasterData> data;
    if (!a[2].is_null()) data = ParseMasterData("view step", a[2].get<std::string>());
    sink.OnToolMasterDataReaded(first, second, data);
  }
}

}  // namespace tpgsim
