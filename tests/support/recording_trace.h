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

  std::vector<std::string> lines;
  std::set<Long> enabled;
};

}  // namespace tpgsim::testing
