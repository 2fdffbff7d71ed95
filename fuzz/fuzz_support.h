// What the fuzz targets share: the invariant check, cutting the input into texts, a
// trace service that only counts, and one TPGIni call on a protocol from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "support/test_host.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim::fuzz {

// A broken invariant ends the run, so the fuzzer keeps the input.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// `text` cut at every `separator` into at most `most` pieces; the last keeps the rest.
inline std::vector<std::string> Split(std::string_view text, char separator,
                                      std::size_t most = std::numeric_limits<std::size_t>::max()) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator && parts.size() < most) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// The input from `offset` on as exactly `count` texts cut at NUL bytes; missing ones are
// empty. Needs offset <= size.
inline std::vector<std::string> NulFields(const std::uint8_t* data, std::size_t size,
                                          std::size_t offset, std::size_t count) {
  const std::string_view rest(reinterpret_cast<const char*>(data) + offset, size - offset);
  std::vector<std::string> fields = Split(rest, '\0', count);
  fields.resize(count);
  return fields;
}

// Keeps nothing, but reads every text, and counts the error lines by code.
class CountingTrace : public TraceService {
 public:
  void WriteError(Long, Long code, const std::string& text) override {
    ++errors[static_cast<unsigned long>(code) % 64];
    bytes += text.size();
  }
  bool IsTraceEnabled(Long) override { return true; }
  void WriteTrace(Long, const std::string& text) override { bytes += text.size(); }

  int errors[64] = {};
  std::size_t bytes = 0;
};

// Checks that at most one event comes: the dialog `dialog` with no text, or OnNewTool
// reporting the plan's last entry.
class CheckingEvents : public TPGSIMKEvents {
 public:
  CheckingEvents(MemoryToolPlan& plan, Integer dialog) : plan_(plan), dialog_(dialog) {}
  void OnWriteDialog(Integer& no, std::string& text) override {
    ++dialogs;
    Check(no == dialog_ && text.empty());
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long& count,
                 std::string& line, Long& mode) override {
    ++new_tools;
    const auto& rows = plan_.Rows();
    Check(no == static_cast<Long>(rows.size()) && no > 0);
    const ToolPlanRow& last = rows.back();
    Check(id == last.ToolId && edge == last.EdgeNo && count == last.CutCount &&
          line == last.LineNo && mode == last.MonMode);
    Check(cut == std::to_string(last.CutTime) + ".00");
  }
  int new_tools = 0;
  int dialogs = 0;

 private:
  MemoryToolPlan& plan_;
  Integer dialog_;
};

// Where the panel keeps the protocols of the tool plan's program PART1.
inline constexpr const char* kProtocolFolder = R"(C:\Panel\Add_on\sim_contr\)";

// One TPGIni call for the program PART1 whose CDF file comes from the input. Switches:
// bit 0 turns the component's tracing on, bit 1 puts an entry in the plan before the call.
// Seed further files into host.files before Interpret.
class ProtocolRun {
 public:
  ProtocolRun(std::uint8_t switches, const std::string& cdf) {
    host.SetPanelFolder("C:\\Panel");
    host.files.AddFile(std::string(kProtocolFolder) + "PART1.cdf", cdf);
    if (switches & 1) host.trace.enabled = {6104};
    if (switches & 2) plan_->Rows().push_back({"T0", 1, 5, 1, "1", 0});
    if (switches & 16) host.trace.keeps = false;
  }

  // Interprets for `mode`, checks the answer and the events (`dialog` is the one dialog
  // allowed) and returns the entries the call added.
  std::span<const ToolPlanRow> Interpret(Integer mode, Integer dialog) {
    const std::size_t before = plan_->Rows().size();
    events_.emplace(*plan_, dialog);
    object_.emplace(host.host, module_, *events_);
    const Long result = object_->TPGIni(plan_, "en", mode);
    result_ = result;
    Check(result == 0 || result == -1);
    Check(events_->new_tools + events_->dialogs <= 1);
    Check(result == 0 || events_->new_tools + events_->dialogs == 0);
    return std::span<const ToolPlanRow>(plan_->Rows()).subspan(before);
  }

  // What a host can see of the run apart from trace lines: the result, the error lines
  // and the tool plan. A run that drops trace lines must show the same as one that keeps them.
  bool SameOutcome(const ProtocolRun& other) const {
    return result_ == other.result_ && ErrorLines() == other.ErrorLines() &&
           plan_->Rows() == other.plan_->Rows();
  }

  testing::TestHost host;

 private:
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> errors;
    for (const std::string& line : host.trace.lines) {
      if (line.rfind("E ", 0) == 0) errors.push_back(line);
    }
    return errors;
  }

  Long result_ = 0;
  std::shared_ptr<MemoryToolPlan> plan_ =
      std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
  ModuleState module_;
  std::optional<CheckingEvents> events_;
  std::optional<TPGSIMK> object_;  // lives as long as the run, as a host's object would
};

}  // namespace tpgsim::fuzz
