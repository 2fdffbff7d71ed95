// Scripted host sessions: a JSON script describes the world and the steps; the session
// runs fresh component objects on the scripted host services and writes a transcript of
// every observable effect.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tpgsim {

// An invalid script; the text names the offending key or step.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one session and writes its transcript to `out`. Raises ScriptError for an invalid
// script (before anything runs when the fault is in its structure).
void RunScript(const nlohmann::json& script, std::ostream& out);

// Reads and runs a script file; returns the exit status (0 ran to its end, 2 invalid),
// with the message for an invalid script on `err`.
int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace tpgsim
