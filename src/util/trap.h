// The operation boundary: run a body, and turn whatever it throws into one Failure for
// the caller's single error line.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tpgsim/automation.h"
#include "tpgsim/host/trace_service.h"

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
inline std::string FailureText(std::string_view prefix, const Failure& f) {
  return std::string(prefix) + std::to_string(f.number()) + " " + f.description();
}

// How an operation's error line shows the failure.
enum class ErrorForm {
  kNumbered,     // prefix + number + " " + description
  kDescription,  // prefix + description
};

// The one error line an operation writes for a trapped failure. The prefix is a literal.
struct ErrorLine {
  Long source;
  Long code;
  std::string_view prefix = {};
  ErrorForm form = ErrorForm::kNumbered;
};

inline void WriteErrorLine(TraceService& trace, const ErrorLine& line, const Failure& f) {
  trace.WriteError(line.source, line.code,
                   line.form == ErrorForm::kNumbered ? FailureText(line.prefix, f)
                                                     : std::string(line.prefix) + f.description());
}

// The failure handler for Trap that writes `line`; the trace service outlives the call.
inline auto ErrorLineWriter(TraceService& trace, ErrorLine line) {
  return [&trace, line](const Failure& f) { WriteErrorLine(trace, line, f); };
}

}  // namespace tpgsim
