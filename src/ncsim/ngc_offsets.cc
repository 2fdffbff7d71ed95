// State without motion: coordinate systems, G92 offsets, tool lengths and the tool table,
// stored positions. Offsets are kept in mm; positions stay in machine coordinates and the
// program's zero (ProgramState::origin) moves.
#include <fmt/format.h>

#include <cmath>

#include "ncsim/ngc_executor.h"

namespace tpgsim::sim {
namespace {

constexpr char kAxes[] = {'X', 'Y', 'Z'};

int SystemOf(int code) {
  switch (code) {
    case 591:
      return 7;
    case 592:
      return 8;
    case 593:
      return 9;
    default:
      return (code - 540) / 10 + 1;
  }
}

}  // namespace

int Executor::WholeWord(char letter, int low, int high) const {
  if (!b_->Has(letter)) throw Alarm{fmt::format("{} word missing", letter)};
  const double v = b_->Value(letter, 0);
  if (v != std::floor(v) || v < low || v > high) {
    throw Alarm{
        fmt::format("{}{:g}: a whole number from {} to {} is needed", letter, v, low, high)};
  }
  return static_cast<int>(v);
}

double Executor::AxisValue(int axis) const {
  double v = b_->Value(kAxes[axis], 0) * state_.modal.Scale();
  if (axis == 0 && state_.modal.diameter) v /= 2;
  return v;
}

void Executor::DoCoordSystem(int code) {
  state_.params.Set(param::kCoordSystem, SystemOf(code));
  state_.UpdateOrigin();
}

void Executor::DoToolLength(int code) {
  ProgramState& s = state_;
  if (code == 490) {
    s.tool_length = {};
  } else if (code == 431) {
    nonmodal_motion_ = true;  // its axis words are the lengths
    for (int i = 0; i < 3; ++i) {
      if (b_->Has(kAxes[i])) s.tool_length[static_cast<std::size_t>(i)] = AxisValue(i);
    }
  } else {
    const int h = b_->Has('H') ? WholeWord('H', 0, 99999)
                               : static_cast<int>(s.params.Get(param::kToolNumber));
    const auto it = s.tools.find(h);
    const Vec3 offset = it != s.tools.end() ? it->second.offset : Vec3{};
    if (code == 432) {
      for (std::size_t i = 0; i < 3; ++i) s.tool_length[i] += offset[i];
    } else {
      s.tool_length = offset;
    }
  }
  for (int i = 0; i < 3; ++i) {
    s.params.Set(param::kToolOffset + i, s.tool_length[static_cast<std::size_t>(i)]);
  }
  s.UpdateOrigin();
}

void Executor::DoSetOffsets(int) {
  ProgramState& s = state_;
  nonmodal_motion_ = true;
  const int l = WholeWord('L', 1, 20);
  const int current = static_cast<int>(s.params.Get(param::kCoordSystem));
  const bool g92 = s.params.Get(param::kG92Enabled) != 0;
  switch (l) {
    case 1:
    case 10:
    case 11: {
      const int tool = WholeWord('P', 0, 99999);
      ToolData& row = s.tools[tool];
      const int system = l == 11 ? 9 : current;
      const int base = param::kCoordBase + (system - 1) * param::kCoordStride;
      for (int i = 0; i < 3; ++i) {
        if (!b_->Has(kAxes[i])) continue;
        const auto k = static_cast<std::size_t>(i);
        row.offset[k] = l == 1 ? AxisValue(i)
                               : s.position[k] - s.params.Get(base + i) -
                                     (g92 ? s.params.Get(param::kG92 + i) : 0) - AxisValue(i);
      }
      if (b_->Has('R')) row.diameter = 2 * b_->Value('R', 0) * s.modal.Scale();
      return;
    }
    case 2:
    case 20: {
      int system = WholeWord('P', 0, 9);
      if (system == 0) system = current;
      const int base = param::kCoordBase + (system - 1) * param::kCoordStride;
      for (int i = 0; i < 3; ++i) {
        if (!b_->Has(kAxes[i])) continue;
        const auto k = static_cast<std::size_t>(i);
        const double value = l == 2 ? AxisValue(i)
                                    : s.position[k] - (g92 ? s.params.Get(param::kG92 + i) : 0) -
                                          s.tool_length[k] - AxisValue(i);
        s.params.Set(base + i, value);
      }
      if (b_->Has('R')) {
        s.params.Set(base + param::kCoordRotation, b_->Value('R', 0));
        if (b_->Value('R', 0) != 0)
          Warn("G10 L2 R: rotated coordinate systems are not modelled", true);
      }
      s.UpdateOrigin();
      return;
    }
    default:
      throw Alarm{fmt::format("G10 L{} is not a G10 form (L1, L2, L10, L11, L20)", l)};
  }
}

void Executor::DoAxisOffsets(int code) {
  ProgramState& s = state_;
  switch (code) {
    case 920: {
      nonmodal_motion_ = true;
      if (!HasAxis()) throw Alarm{"G92 without an axis word"};
      const int system = static_cast<int>(s.params.Get(param::kCoordSystem));
      const int base = param::kCoordBase + (system - 1) * param::kCoordStride;
      const bool was = s.params.Get(param::kG92Enabled) != 0;
      for (int i = 0; i < 3; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (!b_->Has(kAxes[i])) {
          if (!was) s.params.Set(param::kG92 + i, 0);
          continue;
        }
        s.params.Set(param::kG92 + i,
                     s.position[k] - s.params.Get(base + i) - s.tool_length[k] - AxisValue(i));
      }
      s.params.Set(param::kG92Enabled, 1);
      break;
    }
    case 921:
      for (int i = 0; i < 9; ++i) s.params.Set(param::kG92 + i, 0);
      s.params.Set(param::kG92Enabled, 0);
      break;
    case 922:
      s.params.Set(param::kG92Enabled, 0);
      break;
    default:
      s.params.Set(param::kG92Enabled, 1);
      break;
  }
  s.UpdateOrigin();
}

void Executor::DoHome(int code) {
  nonmodal_motion_ = true;
  const int stored = code == 280 ? param::kG28 : param::kG30;
  const bool any = HasAxis();
  if (any) Straight(Target(), true);
  Vec3 end = state_.position;
  for (int i = 0; i < 3; ++i) {
    if (!any || b_->Has(kAxes[i])) {
      end[static_cast<std::size_t>(i)] = state_.params.Get(stored + i);
    }
  }
  Straight(end, true);
}

void Executor::DoStoreHome(int code) {
  const int stored = code == 281 ? param::kG28 : param::kG30;
  for (int i = 0; i < 3; ++i) {
    state_.params.Set(stored + i, state_.position[static_cast<std::size_t>(i)]);
  }
}

void Executor::DoSetTool(int) {
  const int tool = WholeWord('Q', 0, 99999);
  state_.selected = fmt::format("{}", tool);
  state_.selected_line = Line();
  EndStretch();
  state_.tool = tool == 0 ? std::string() : state_.selected;
  state_.edge = 1;
  state_.params.Set(param::kToolNumber, tool);
  if (!state_.tool.empty()) BeginStretch(Line());
}

}  // namespace tpgsim::sim
