#include "remote/start_sequence.h"

#include <array>

#include "util/text.h"

namespace tpgsim {
namespace {

constexpr std::array<RemoteStep, 13> kSteps = {{
    {STEP_PREPARE, "STEP_PREPARE", false, false},
    {STEP_SIMKBOOT, "STEP_SIMKBOOT", false, true},
    {STEP_SIMKBOOTERROR, "STEP_SIMKBOOTERROR", false, true},
    {STEP_SIMKSKIPMODE, "STEP_SIMKSKIPMODE", false, false},
    {STEP_SIMKSETVDIVARIABLE, "STEP_SIMKSETVDIVARIABLE", false, true},
    {STEP_SIMKPROGSELECT, "STEP_SIMKPROGSELECT", false, false},
    {STEP_SIMKPROGRESET, "STEP_SIMKPROGRESET", false, true},
    {STEP_SIMKPROGSTOP, "STEP_SIMKPROGSTOP", true, true},
    {STEP_SIMKPROGSTART, "STEP_SIMKPROGSTART", false, false},
    {STEP_SIMKPROGRUN, "STEP_SIMKPROGRUN", false, true},
    {STEP_SIMKPROG, "STEP_SIMKPROG", false, false},
    {STEP_FIFOGET, "STEP_FIFOGET", false, true},
    {STEP_FINISHED, "STEP_FINISHED", true, false},
}};

}  // namespace

const RemoteStep* FindRemoteStep(Long number) {
  if (number < 1 || number > static_cast<Long>(kSteps.size())) return nullptr;
  return &kSteps[static_cast<std::size_t>(number - 1)];
}

std::string RemoteProgramPath(const std::string& full_name) {
  const std::string upper = UpperCase(full_name);
  static const std::string kWorkpieces = "\\WKS.DIR\\";
  std::string out;
  for (std::size_t i = 0; i < upper.size();) {
    if (upper.compare(i, kWorkpieces.size(), kWorkpieces) == 0) {
      i += kWorkpieces.size();
    } else {
      out += upper[i++];
    }
  }
  return out;
}

}  // namespace tpgsim
