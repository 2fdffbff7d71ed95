// Runs arbitrary bytes as a session script on a short time line: nothing but a script
// error may come out, and the transcript stays well formed: one JSON object per line,
// stamped with a time that never goes back and never passes the session's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "script/script_runner.h"

namespace {

// Short enough for many inputs a second, long enough for a drain and a few timer ticks.
constexpr tpgsim::SessionLimits kLimits{2000, 32};

void CheckTranscript(const std::string& transcript) {
  std::int64_t last = 0;
  std::istringstream lines(transcript);
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    tpgsim::fuzz::Check(record.is_object() && record.contains("t") && record.contains("kind"));
    tpgsim::fuzz::Check(record["t"].is_number_integer() && record["kind"].is_string());
    const auto t = record["t"].get<std::int64_t>();
    tpgsim::fuzz::Check(t >= last && t <= kLimits.longest_ms);
    last = t;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json script;
  try {
    script = tpgsim::ReadScript(text);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const tpgsim::ScriptError&) {
    return 0;
  }
  std::ostringstream out;
  try {
    tpgsim::RunScript(script, out, kLimits);
  } catch (const tpgsim::ScriptError&) {
    // An invalid script: refused, with the records written so far.
  } catch (...) {
    std::abort();
  }
  CheckTranscript(out.str());
  return 0;
}
