#include "script/state_fields.h"

#include <limits>
#include <stdexcept>
#include <type_traits>

#include "component/fields.h"
#include "host/memory/memory_tool_plan.h"

namespace tpgsim {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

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

template <typename Member>
const FieldEntry* Find(const Member& table, const std::string& name) {
  for (const FieldEntry& entry : table) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Checks (apply false) or writes one field; false for an unknown name.
bool SetField(TPGSIMK& o, const std::string& name, const Json& v, bool apply) {
  TPGSIMKFields& fields = FieldsOf(o);
  ModuleState& module = ModuleOf(o);
  const FieldEntry* entry = Find(kObjectFields, name);
  if (entry == nullptr) entry = Find(kModuleFields, name);
  if (entry != nullptr) {
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          if constexpr (std::is_same_v<M,
                                       std::unique_ptr<std::deque<std::string>> TPGSIMKFields::*>) {
            if (!v.is_array()) throw std::invalid_argument(name + ": expected an array of texts");
            std::deque<std::string> queue;
            for (const auto& item : v) queue.push_back(Text(item, name));
            if (!(fields.*member)) throw std::invalid_argument(name + ": the object has no queue");
            if (apply) *(fields.*member) = std::move(queue);
          } else {
            auto& target = [&]() -> auto& {
              if constexpr (std::is_member_object_pointer_v<M> && requires { fields.*member; }) {
                return fields.*member;
              } else {
                return module.*member;
              }
            }
            ();
            auto value = Read<std::decay_t<decltype(target)>>(v, name);
            if (apply) target = value;
          }
        },
        entry->member);
    return true;
  }
  if (name == "timers") {
    if (!v.is_object()) throw std::invalid_argument("timers: expected an object");
    for (const auto& [timer_name, enabled] : v.items()) {
      Timer* t = nullptr;
      for (const TimerEntry& timer : kTimers) {
        if (timer_name == timer.name) t = (fields.*timer.member).get();
      }
      const bool on = Flag(enabled, "timers." + timer_name);
      if (!t) throw std::invalid_argument("timers." + timer_name + ": no such timer");
      if (apply) t->SetEnabled(on);
    }
    return true;
  }
  return false;
}

}  // namespace

OJson DumpState(TPGSIMK& o) {
  TPGSIMKFields& fields = FieldsOf(o);
  ModuleState& m = ModuleOf(o);
  OJson s;
  auto dump = [&](const FieldEntry& entry, auto& owner) {
    std::visit(
        [&](auto member) {
          if constexpr (requires { owner.*member; }) {
            using V = std::decay_t<decltype(owner.*member)>;
            if constexpr (std::is_same_v<V, std::unique_ptr<std::deque<std::string>>>) {
              s[entry.name] = (owner.*member) ? OJson(*(owner.*member)) : nullptr;
            } else {
              s[entry.name] = owner.*member;
            }
          }
        },
        entry.member);
  };
  for (const FieldEntry& entry : kObjectFields) dump(entry, fields);
  auto& timers = s["timers"] = OJson::object();
  for (const TimerEntry& timer : kTimers) {
    const Timer* t = (fields.*timer.member).get();
    timers[timer.name] = t ? OJson(t->Enabled()) : nullptr;
  }
  for (const FieldEntry& entry : kModuleFields) dump(entry, m);
  s["g_ToolPlan"] = nullptr;
  s["toolplan"] = OJson::array();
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

void SetState(TPGSIMK& object, const Json& fields) {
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
