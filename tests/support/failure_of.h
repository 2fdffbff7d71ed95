// What an action raises, for tests that compare failures.
#pragma once

#include <functional>

#include "tpgsim/automation.h"

namespace tpgsim::testing {

// The Failure an action raises; {0, "no failure"} when it raises none.
inline Failure RaisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return {0, "no failure"};
}

// The failure number an action raises; 0 when it raises none.
inline Long FailureOf(const std::function<void()>& action) { return RaisedBy(action).number(); }

}  // namespace tpgsim::testing
