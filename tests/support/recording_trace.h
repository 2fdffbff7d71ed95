// A trace service for unit tests: keeps every line as "E source code text" or
// "T source text", in order.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tpgsim/host/trace_service.h"

namespace tpgsim::testing {

class RecordingTrace : public TraceService {
 public:
  void WriteError(Long source, Long code, const std::string& text) override {
    lines.push_back("E " + std::to_string(source) + " " + std::to_string(code) + " " + text);
  }
  bool IsTraceEnabled(Long source) override { return enabled.count(source) > 0; }
  void WriteTrace(Long source, const std::string& text) override {
    lines.push_back("T " + std::to_string(source) + " " + text);
  }

  // False: the trace service drops trace lines unread (a log with tracing off), so
  // callers may skip building them; whatever is still written is recorded.
  bool KeepsTrace(Long /*source*/) override { return keeps; }

  std::vector<std::string> lines;
  std::set<Long> enabled;
  bool keeps = true;
};

}  // namespace tpgsim::testing
