// Cutter radius compensation in the executor's path: G41/G42 (D a tool number, its radius
// from the tool table), G41.1/G42.1 (D a diameter) and G40 start and end it; in between the
// moves of the plane are handed on as the path of the tool's centre.
#pragma once

#include <cstdint>
#include <deque>

#include "ncsim/cutter_comp.h"
#include "ncsim/ngc_executor.h"
#include "ncsim/tool_table.h"

namespace tpgsim::sim {

class CompPath : public PathFilter {
 public:
  // The radii are the program state's tool rows; `table` (may be null) is the file they
  // came from: without one a tool's radius is 0, warned.
  CompPath(Executor& executor, const ToolTable* table);

  // A G40, G41, G42, G41.1 or G42.1 (code in tenths) of `block`, in the plane of the
  // modal state.
  void Change(int code, const Block& block);
  // G17/G18/G19 (in tenths): an alarm while compensation is on and the plane changes.
  void Plane(int code);
  // Whether compensation is on (M6 is an alarm then).
  bool On() const { return comp_.active(); }
  // Off and holding nothing: moves pass unchanged.
  bool Idle() const { return comp_.idle(); }
  // A tool change: if the tool has not yet left the contour after G40, the program goes on
  // from where the tool is (`position`, the program's, is moved there).
  void ToolChange(Vec3& position) { comp_.Settle(position); }

  void Put(const PathMove& move) override;
  void Flush() override;

 private:
  double Radius(const Block& block, int code);
  void Emit(const CompMove& move);
  // Runs `f`, turning what compensation refuses into the run's alarm.
  template <typename F>
  void Guard(F&& f);

  Executor& executor_;
  const ToolTable* table_;
  CutterComp comp_;
  // The moves held by compensation, by tag from first_tag_: what their offsets keep of them.
  std::deque<PathMove> held_;
  std::uint64_t first_tag_ = 0;
  std::uint64_t next_tag_ = 0;
};

}  // namespace tpgsim::sim
