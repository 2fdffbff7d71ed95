#include "host/memory/memory_tool_plan.h"

#include "util/numbers.h"

namespace tpgsim {
namespace {

class MemoryEntry : public ToolPlanEntry {
 public:
  MemoryEntry(std::shared_ptr<MemoryToolPlan> plan, std::size_t index)
      : plan_(std::move(plan)), index_(index) {}

  std::string ToolId() override { return Row("ToolId").ToolId; }
  void SetToolId(const std::string& v) override { Set("ToolId", v, &ToolPlanRow::ToolId); }
  Integer EdgeNo() override { return Row("EdgeNo").EdgeNo; }
  void SetEdgeNo(Integer v) override { Set("EdgeNo", v, &ToolPlanRow::EdgeNo); }
  Long CutTime() override { return Row("CutTime").CutTime; }
  void SetCutTime(Long v) override { Set("CutTime", v, &ToolPlanRow::CutTime); }
  Long CutCount() override { return Row("CutCount").CutCount; }
  void SetCutCount(Long v) override { Set("CutCount", v, &ToolPlanRow::CutCount); }
  std::string LineNo() override { return Row("LineNo").LineNo; }
  void SetLineNo(const std::string& v) override { Set("LineNo", v, &ToolPlanRow::LineNo); }
  Long MonMode() override { return Row("MonMode").MonMode; }
  void SetMonMode(Long v) override { Set("MonMode", v, &ToolPlanRow::MonMode); }

 private:
  ToolPlanRow& Row(const char* property) {
    plan_->CheckEntryOp(property);
    if (index_ >= plan_->Rows().size()) throw Failure::SubscriptOutOfRange();
    return plan_->Rows()[index_];
  }
  template <typename T>
  void Set(const char* property, const T& value, T ToolPlanRow::*field) {
    Row(property).*field = value;
    plan_->Notify([&] {
      return std::pair(std::string("Entry.") + property,
                       nlohmann::ordered_json::array({static_cast<Long>(index_ + 1), value}));
    });
  }

  std::shared_ptr<MemoryToolPlan> plan_;
  std::size_t index_;
};

}  // namespace

MemoryToolPlan::MemoryToolPlan(std::string title, std::string program,
                               std::shared_ptr<ConfigNode> node)
    : title_(std::move(title)), program_(std::move(program)), node_(std::move(node)) {}

void MemoryToolPlan::CheckOp(const std::string& op) const {
  if (failing_.count(op)) throw Failure(kAutomationError, "ToolPlan." + op + " failed");
}

void MemoryToolPlan::CheckEntryOp(const char* property) const {
  if (!failing_.empty()) CheckOp(std::string("Entry.") + property);
}

std::string MemoryToolPlan::Title() {
  CheckOp("Title");
  return title_;
}

Long MemoryToolPlan::Count() {
  CheckOp("Count");
  return static_cast<Long>(rows_.size());
}

std::shared_ptr<ToolPlanEntry> MemoryToolPlan::Item(Long position) {
  CheckOp("Item");
  if (position < 1 || static_cast<std::size_t>(position) > rows_.size()) {
    throw Failure::SubscriptOutOfRange();
  }
  return std::make_shared<MemoryEntry>(shared_from_this(), static_cast<std::size_t>(position - 1));
}

void MemoryToolPlan::ToolAdd(const std::string& tool_id, Integer edge_no, Long cut_time,
                             Long cut_count, Long& line_or_mode, std::string& text, Long entry_no) {
  CheckOp("ToolAdd");
  ToolPlanRow row;
  row.ToolId = tool_id;
  row.EdgeNo = edge_no;
  row.CutTime = cut_time;
  row.CutCount = cut_count;
  row.LineNo = std::to_string(line_or_mode);
  try {
    row.MonMode = StrictLong(text);
  } catch (const Failure&) {
    row.MonMode = 0;
  }
  rows_.push_back(row);
  Notify([&] {
    return std::pair(std::string("ToolAdd"),
                     nlohmann::ordered_json::array(
                         {tool_id, edge_no, cut_time, cut_count, line_or_mode, text, entry_no}));
  });
}

std::string MemoryToolPlan::ProgramName() {
  CheckOp("ProgramName");
  return program_;
}

void MemoryToolPlan::TotalTime(Long total) {
  CheckOp("TotalTime");
  total_time_ = total;
  Notify(
      [&] { return std::pair(std::string("TotalTime"), nlohmann::ordered_json::array({total})); });
}

std::shared_ptr<ConfigNode> MemoryToolPlan::Node() {
  CheckOp("Node");
  return node_;
}

}  // namespace tpgsim
