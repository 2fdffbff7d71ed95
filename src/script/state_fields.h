// The "state" record and the "set" step of scripted sessions, over the component's
// fields table: a session or a test can look at, or put an object into, a given state.
#pragma once

#include <nlohmann/json.hpp>

#include "tpgsim/tpgsimk.h"

namespace tpgsim {

// Every field, timer and module value, as the "state" record shows them.
nlohmann::ordered_json DumpState(TPGSIMK& object);
// Writes the named fields; raises std::invalid_argument naming an unknown field or a
// value of the wrong type, before anything is written.
void SetState(TPGSIMK& object, const nlohmann::json& fields);

}  // namespace tpgsim
