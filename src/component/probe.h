// The tests' way into a component object: the members that no public operation of this
// build reaches yet. The state itself is read and written over the fields table
// (component/fields.h, script/state_fields.h).
#pragma once

#include <string>

#include "tpgsim/tpgsimk.h"

namespace tpgsim {

class TPGSIMKProbe {
 public:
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
};

}  // namespace tpgsim
