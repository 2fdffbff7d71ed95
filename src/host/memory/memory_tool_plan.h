// A tool plan held in memory: the plan the command-line host hands to the component,
// observable (every change is reported) and with failures injectable by operation name.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tpgsim/host/tool_plan.h"

namespace tpgsim {

struct ToolPlanRow {
  std::string ToolId;
  Integer EdgeNo = 0;
  Long CutTime = 0;
  Long CutCount = 0;
  std::string LineNo;
  Long MonMode = 0;
  bool operator==(const ToolPlanRow&) const = default;
};

class MemoryToolPlan : public ToolPlan, public std::enable_shared_from_this<MemoryToolPlan> {
 public:
  // Called for every change: op is "ToolAdd", "TotalTime" or "Entry.<Property>".
  using Observer = std::function<void(const std::string& op, const nlohmann::ordered_json& args)>;

  MemoryToolPlan(std::string title, std::string program, std::shared_ptr<ConfigNode> node);

  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  // Operations named here ("ToolAdd", "Count", "Item", "Title", "ProgramName",
  // "TotalTime", "Node", "Entry.<Property>") raise a failure when called.
  void SetFailing(std::set<std::string> ops) { failing_ = std::move(ops); }
  std::vector<ToolPlanRow>& Rows() { return rows_; }
  const std::vector<ToolPlanRow>& Rows() const { return rows_; }
  Long StoredTotalTime() const { return total_time_; }

  std::string Title() override;
  Long Count() override;
  std::shared_ptr<ToolPlanEntry> Item(Long position) override;
  void ToolAdd(const std::string& tool_id, Integer edge_no, Long cut_time, Long cut_count,
               Long& line_or_mode, std::string& text, Long entry_no) override;
  std::string ProgramName() override;
  void TotalTime(Long total) override;
  std::shared_ptr<ConfigNode> Node() override;

  // Entry access used by the entry objects.
  void CheckOp(const std::string& op) const;
  void CheckEntryOp(const char* property) const;
  // Reports a change; make() gives the op and its arguments and runs only when observed.
  template <typename Make>
  void Notify(Make&& make) const {
    if (!observer_) return;
    const auto [op, args] = make();
    observer_(op, args);
  }

 private:
  std::string title_;
  std::string program_;
  std::shared_ptr<ConfigNode> node_;
  std::vector<ToolPlanRow> rows_;
  Long total_time_ = 0;
  Observer observer_;
  std::set<std::string> failing_;
};

}  // namespace tpgsim
