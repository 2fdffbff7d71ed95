#include "component/probe.h"

#include <limits>
#include <stdexcept>
#include <type_traits>

#include "host/memory/memory_tool_plan.h"

namespace tpgsim {
namespace {

using Json = nlohmann::json;

template <typename T>
T Number(const Json& v, const std::string& field) {
  if (!v.is_number_integer()) throw std::invalid_argument(field + ": expected a whole number");
  const auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
    throw std::invalid_argument(field + ": number out of range");
  }
  return static_cast<T>(n);
}

bool Flag(const Json& v, const std::string& field) {
  if (!v.is_boolean()) throw std::invalid_argument(field + ": expected true or false");
  return v.get<bool>();
}

std::string Text(const Json& v, const std::string& field) {
  if (!v.is_string()) throw std::invalid_argument(field + ": expected a text");
  return v.get<std::string>();
}

}  // namespace

nlohmann::ordered_json TPGSIMKProbe::Dump(TPGSIMK& o) {
  nlohmann::ordered_json s;
  s["m_Mode"] = o.m_Mode;
  s["m_Channel"] = o.m_Channel;
  s["m_SimLocal"] = o.m_SimLocal;
  s["m_SKP"] = o.m_SKP;
  s["gbBootOK"] = o.gbBootOK;
  s["m_FifoActive"] = o.m_FifoActive;
  s["m_FifoRefTick"] = o.m_FifoRefTick;
  s["m_FifoWaiting"] = o.m_FifoWaiting;
  s["m_ProgEndPending"] = o.m_ProgEndPending;
  s["m_ProgEndReceived"] = o.m_ProgEndReceived;
  s["m_FifoQueue"] = o.m_FifoQueue ? nlohmann::ordered_json(*o.m_FifoQueue) : nullptr;
  s["RemoteMainStep"] = o.RemoteMainStep;
  s["m_RemoteSubStep"] = o.m_RemoteSubStep;
  s["m_AlarmReceived"] = o.m_AlarmReceived;
  s["m_WaitForReturn"] = o.m_WaitForReturn;
  s["m_RequestedToolName"] = o.m_RequestedToolName;
  s["m_StatusProgInfo"] = o.m_StatusProgInfo;
  s["m_StatusLineNumber"] = o.m_StatusLineNumber;
  s["m_StatusToolIdent"] = o.m_StatusToolIdent;
  s["m_StatusDNumber"] = o.m_StatusDNumber;
  s["m_SimContrDir"] = o.m_SimContrDir;
  auto& timers = s["timers"] = nlohmann::ordered_json::object();
  const std::pair<const char*, Timer*> all[] = {
      {"tmrFIFOGet", o.tmrFIFOGet.get()},
      {"tmrConnectionControl", o.tmrConnectionControl.get()},
      {"TmrStartRemote_Part2", o.TmrStartRemote_Part2.get()},
      {"TmrRemoteSteps", o.TmrRemoteSteps.get()}};
  for (const auto& [name, timer] : all) {
    timers[name] = timer ? nlohmann::ordered_json(timer->Enabled()) : nullptr;
  }
  ModuleState& m = o.module_;
  s["g_TPGSimTools"] = m.g_TPGSimTools;
  s["g_MainTime"] = m.g_MainTime;
  s["g_IdleTime"] = m.g_IdleTime;
  s["g_ToolPlan"] = nullptr;
  s["toolplan"] = nlohmann::ordered_json::array();
  if (m.g_ToolPlan) {
    try {
      s["g_ToolPlan"] = m.g_ToolPlan->Title();
    } catch (...) {
      s["g_ToolPlan"] = "";
    }
    if (auto* plan = dynamic_cast<MemoryToolPlan*>(m.g_ToolPlan.get())) {
      for (const auto& r : plan->Rows()) {
        s["toolplan"].push_back({r.ToolId, r.EdgeNo, r.CutTime, r.CutCount, r.LineNo, r.MonMode});
      }
    }
  }
  const PanelPaths& p = m.g_Paths;
  s["g_Paths"] = {{"MmcPath", p.MmcPath},   {"AddOnPath", p.AddOnPath}, {"UserPath", p.UserPath},
                  {"TmpPath", p.TmpPath},   {"RootPath", p.RootPath},   {"DataPath", p.DataPath},
                  {"DhFolder", p.DhFolder}, {"PanelPath", p.PanelPath}};
  return s;
}

namespace {

template <typename T>
T Read(const Json& v, const std::string& field) {
  if constexpr (std::is_same_v<T, bool>) {
    return Flag(v, field);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Text(v, field);
  } else {
    return Number<T>(v, field);
  }
}

}  // namespace

bool TPGSIMKProbe::SetField(TPGSIMK& o, const std::string& name, const Json& v, bool apply) {
  auto field = [&](auto& target) {
    auto value = Read<std::decay_t<decltype(target)>>(v, name);
    if (apply) target = value;
    return true;
  };
  if (name == "m_Mode") return field(o.m_Mode);
  if (name == "m_Channel") return field(o.m_Channel);
  if (name == "m_SimLocal") return field(o.m_SimLocal);
  if (name == "m_SKP") return field(o.m_SKP);
  if (name == "gbBootOK") return field(o.gbBootOK);
  if (name == "m_FifoActive") return field(o.m_FifoActive);
  if (name == "m_FifoRefTick") return field(o.m_FifoRefTick);
  if (name == "m_FifoWaiting") return field(o.m_FifoWaiting);
  if (name == "m_ProgEndPending") return field(o.m_ProgEndPending);
  if (name == "m_ProgEndReceived") return field(o.m_ProgEndReceived);
  if (name == "RemoteMainStep") return field(o.RemoteMainStep);
  if (name == "m_RemoteSubStep") return field(o.m_RemoteSubStep);
  if (name == "m_AlarmReceived") return field(o.m_AlarmReceived);
  if (name == "m_WaitForReturn") return field(o.m_WaitForReturn);
  if (name == "m_RequestedToolName") return field(o.m_RequestedToolName);
  if (name == "m_StatusProgInfo") return field(o.m_StatusProgInfo);
  if (name == "m_StatusLineNumber") return field(o.m_StatusLineNumber);
  if (name == "m_StatusToolIdent") return field(o.m_StatusToolIdent);
  if (name == "m_StatusDNumber") return field(o.m_StatusDNumber);
  if (name == "m_SimContrDir") return field(o.m_SimContrDir);
  if (name == "g_TPGSimTools") return field(o.module_.g_TPGSimTools);
  if (name == "g_MainTime") return field(o.module_.g_MainTime);
  if (name == "g_IdleTime") return field(o.module_.g_IdleTime);
  if (name == "m_FifoQueue") {
    if (!v.is_array()) throw std::invalid_argument("m_FifoQueue: expected an array of texts");
    std::deque<std::string> queue;
    for (const auto& entry : v) queue.push_back(Text(entry, name));
    if (!o.m_FifoQueue) throw std::invalid_argument("m_FifoQueue: the object has no queue");
    if (apply) *o.m_FifoQueue = std::move(queue);
    return true;
  }
  if (name == "timers") {
    if (!v.is_object()) throw std::invalid_argument("timers: expected an object");
    for (const auto& [timer_name, enabled] : v.items()) {
      Timer* t = timer_name == "tmrFIFOGet"             ? o.tmrFIFOGet.get()
                 : timer_name == "tmrConnectionControl" ? o.tmrConnectionControl.get()
                 : timer_name == "TmrStartRemote_Part2" ? o.TmrStartRemote_Part2.get()
                 : timer_name == "TmrRemoteSteps"       ? o.TmrRemoteSteps.get()
                                                        : nullptr;
      const bool on = Flag(enabled, "timers." + timer_name);
      if (!t) throw std::invalid_argument("timers." + timer_name + ": no such timer");
      if (apply) t->SetEnabled(on);
    }
    return true;
  }
  return false;
}

void TPGSIMKProbe::Set(TPGSIMK& object, const nlohmann::json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("set: expected an object of fields");
  for (bool apply : {false, true}) {
    for (const auto& [name, value] : fields.items()) {
      if (!SetField(object, name, value, apply)) {
        throw std::invalid_argument("set: unknown field \"" + name + "\"");
      }
    }
  }
}

}  // namespace tpgsim
