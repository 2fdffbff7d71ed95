// Scripted host sessions: a JSON script describes the world and the steps; the session
// runs fresh component objects on the scripted host services and writes a transcript of
// every observable effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tpgsim {

// An invalid script; the text names the offending key or step.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No session runs past this virtual time (one hour): a longer until_ms is refused, a
// longer default is cut here.
inline constexpr std::int64_t kLongestSessionMs = 3'600'000;
// Arrays and objects nest at most this deep in a script, its outermost object counting.
inline constexpr std::size_t kDeepestScriptNesting = 64;
// At most this many steps run at once, each inside a wait of the one before.
inline constexpr std::size_t kMostRunningSteps = 100;
// A path seeded by host.files, host.folders or host.unreadable has at most this many names.
inline constexpr std::size_t kDeepestSeededPath = 128;

// What a session may cost; a fuzzer asks for less than the defaults.
struct SessionLimits {
  std::int64_t longest_ms = kLongestSessionMs;
  std::size_t most_steps = std::numeric_limits<std::size_t>::max();
};

// Parses the text of a script. Raises nlohmann::json::parse_error for text that is not
// JSON, and ScriptError naming the key for a value nested deeper than
// kDeepestScriptNesting, before such a value is built.
nlohmann::json ReadScript(std::string_view text);

// Runs one session and writes its transcript to `out`. Raises ScriptError for an invalid
// script (before anything runs when the fault is in its structure; a fault found while
// the session runs ends it, after the records written so far).
void RunScript(const nlohmann::json& script, std::ostream& out, const SessionLimits& limits = {});

// Reads and runs a script file; returns the exit status (0 ran to its end, 2 invalid),
// with the message for an invalid script on `err`.
int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace tpgsim
