// The one thing that stops a program run: an alarm with its text. Raised anywhere in the
// engine; the interpreter turns it into the run's alarm with program and line.
#pragma once

#include <cstdint>
#include <string>

namespace tpgsim::sim {

struct Alarm {
  std::string text;
  std::int32_t line = 0;  // of the program being run; 0: the line being executed
};

}  // namespace tpgsim::sim
