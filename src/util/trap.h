// The operation boundary: run a body, and turn whatever it throws into one Failure for
// the caller's single error line.
#pragma once

#include <string>
#include <utility>

#include "tpgsim/automation.h"

namespace tpgsim {

// Runs body; on any exception calls on_failure(Failure) and returns false.
template <typename Body, typename OnFailure>
bool Trap(Body&& body, OnFailure&& on_failure) {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    std::forward<OnFailure>(on_failure)(CurrentFailure());
    return false;
  }
}

// "<prefix><number> <description>", the component's error-line style.
inline std::string FailureText(const std::string& prefix, const Failure& f) {
  return prefix + std::to_string(f.number()) + " " + f.description();
}

}  // namespace tpgsim
