// The one thing that stops a program run: an alarm with its text. Raised anywhere in the
// engine; the interpreter turns it into the run's alarm with program and line.
#pragma once

#include <string>

namespace tpgsim::sim {

struct Alarm {
  std::string text;
};

}  // namespace tpgsim::sim
