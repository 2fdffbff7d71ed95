// The host's tool plan and its entries, as the component reaches them.
#pragma once

#include <memory>
#include <string>

#include "tpgsim/automation.h"
#include "tpgsim/host/config_document.h"

namespace tpgsim {

// One entry. Every call may raise Failure; the caller traps it.
class ToolPlanEntry {
 public:
  virtual ~ToolPlanEntry() = default;
  virtual std::string ToolId() = 0;
  virtual void SetToolId(const std::string& v) = 0;
  virtual Integer EdgeNo() = 0;
  virtual void SetEdgeNo(Integer v) = 0;
  virtual Long CutTime() = 0;
  virtual void SetCutTime(Long v) = 0;
  virtual Long CutCount() = 0;
  virtual void SetCutCount(Long v) = 0;
  virtual std::string LineNo() = 0;
  virtual void SetLineNo(const std::string& v) = 0;
  virtual Long MonMode() = 0;
  virtual void SetMonMode(Long v) = 0;
};

class ToolPlan {
 public:
  virtual ~ToolPlan() = default;
  virtual std::string Title() = 0;
  virtual Long Count() = 0;
  // Position counted from 1; fails with 9 outside 1..Count.
  virtual std::shared_ptr<ToolPlanEntry> Item(Long position) = 0;
  // Appends one entry: tool, edge, cutting time, cut count, the line or monitoring
  // value (becomes LineNo), a text (becomes MonMode), the caller's entry number.
  virtual void ToolAdd(const std::string& tool_id, Integer edge_no, Long cut_time, Long cut_count,
                       Long& line_or_mode, std::string& text, Long entry_no) = 0;
  virtual std::string ProgramName() = 0;
  virtual void TotalTime(Long total) = 0;
  virtual std::shared_ptr<ConfigNode> Node() = 0;
};

}  // namespace tpgsim
