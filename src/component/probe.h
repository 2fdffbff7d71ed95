// Reads and writes a component object's fields by the names the scripted sessions use,
// so that a session or a test can look at, or put the object into, a given state.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tpgsim/tpgsimk.h"

namespace tpgsim {

class TPGSIMKProbe {
 public:
  // Every field, timer and module value, as the "state" record shows them.
  static nlohmann::ordered_json Dump(TPGSIMK& object);
  // Writes the named fields; raises std::invalid_argument naming an unknown field or a
  // value of the wrong type, before anything is written.
  static void Set(TPGSIMK& object, const nlohmann::json& fields);
  // The readers that no public operation of this build reaches yet.
  static std::string SettingFromCFG(TPGSIMK& object, const std::string& name) {
    return object.TPGSettingFromCFG(name);
  }
  static std::string ConnectionParamsFromCFG(TPGSIMK& object) {
    return object.GetConnectionParamsFromCFG();
  }
  static void BootSimulator(TPGSIMK& object) { object.BootSimulator(); }
  static std::string GetSimProgramPath(TPGSIMK& object, const std::string& path) {
    return object.GetSimProgramPath(path);
  }
  static void DrainPass(TPGSIMK& object) { object.doFIFOGet(); }

 private:
  // Checks (apply false) or writes one field; false for an unknown name.
  static bool SetField(TPGSIMK& object, const std::string& name, const nlohmann::json& value,
                       bool apply);
};

}  // namespace tpgsim
