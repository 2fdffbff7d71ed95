// The steps of the remote start sequence as data: their numbers, names, whether they run
// while an answer is awaited, and whether they move on by themselves.
#pragma once

#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

enum RemoteStepNumber : Long {
  STEP_PREPARE = 1,
  STEP_SIMKBOOT = 2,
  STEP_SIMKBOOTERROR = 3,
  STEP_SIMKSKIPMODE = 4,
  STEP_SIMKSETVDIVARIABLE = 5,
  STEP_SIMKPROGSELECT = 6,
  STEP_SIMKPROGRESET = 7,
  STEP_SIMKPROGSTOP = 8,
  STEP_SIMKPROGSTART = 9,
  STEP_SIMKPROGRUN = 10,
  STEP_SIMKPROG = 11,
  STEP_FIFOGET = 12,
  STEP_FINISHED = 13,
};

struct RemoteStep {
  Long number;
  const char* name;
  bool runs_while_waiting;
  bool advances;  // the step itself adds 1, so the next one runs on the next tick
};

// The step with this number; null for a number outside 1..13.
const RemoteStep* FindRemoteStep(Long number);

// The program path of a run from the tool plan's program name in its full form: upper
// case, every "\WKS.DIR\" removed.
std::string RemoteProgramPath(const std::string& full_name);

}  // namespace tpgsim
