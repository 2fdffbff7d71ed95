#include "ncsim/ngc_codes.h"

#include <algorithm>
#include <array>

#include "ncsim/ngc_executor.h"

namespace tpgsim::sim {
namespace {

constexpr auto G(GGroup g) { return static_cast<std::uint8_t>(g); }
constexpr auto M(MGroup g) { return static_cast<std::uint8_t>(g); }
using E = Executor;

// Sorted by code.
constexpr CodeRow kGRows[] = {
    {0, G(GGroup::kMotion), &E::DoMotion, nullptr},
    {10, G(GGroup::kMotion), &E::DoMotion, nullptr},
    {20, G(GGroup::kMotion), &E::DoMotion, nullptr},
    {30, G(GGroup::kMotion), &E::DoMotion, nullptr},
    {40, G(GGroup::kNonModal), &E::DoDwell, nullptr},
    {90, G(GGroup::kNonModal), &E::DoExactOnce, nullptr},
    {150, G(GGroup::kNonModal), nullptr, nullptr},  // polar coordinates off
    {160, G(GGroup::kNonModal), nullptr, nullptr},
    {170, G(GGroup::kPlane), &E::DoPlane, nullptr},
    {180, G(GGroup::kPlane), &E::DoPlane, nullptr},
    {190, G(GGroup::kPlane), &E::DoPlane, nullptr},
    {200, G(GGroup::kUnits), &E::DoUnits, nullptr},
    {210, G(GGroup::kUnits), &E::DoUnits, nullptr},
    {400, G(GGroup::kCutterComp), &E::DoCutterComp, nullptr},
    {410, G(GGroup::kCutterComp), &E::DoCutterComp,
     "G{} cutter radius compensation is not modelled"},
    {420, G(GGroup::kCutterComp), &E::DoCutterComp,
     "G{} cutter radius compensation is not modelled"},
    {430, G(GGroup::kToolLength), &E::DoToolLength, nullptr},
    {490, G(GGroup::kToolLength), &E::DoToolLength, nullptr},
    {540, G(GGroup::kCoordSystem), &E::DoCoordSystem, nullptr},
    {550, G(GGroup::kCoordSystem), &E::DoCoordSystem, nullptr},
    {560, G(GGroup::kCoordSystem), &E::DoCoordSystem, nullptr},
    {570, G(GGroup::kCoordSystem), &E::DoCoordSystem, nullptr},
    {580, G(GGroup::kCoordSystem), &E::DoCoordSystem, nullptr},
    {590, G(GGroup::kCoordSystem), &E::DoCoordSystem, nullptr},
    {600, G(GGroup::kPathControl), &E::DoPathControl, nullptr},  // the dialect's exact stop
    {610, G(GGroup::kPathControl), &E::DoPathControl, nullptr},
    {611, G(GGroup::kPathControl), &E::DoPathControl, nullptr},
    {640, G(GGroup::kPathControl), &E::DoPathControl, nullptr},
    {700, G(GGroup::kUnits), &E::DoUnits, nullptr},  // the dialect's inch and metric
    {710, G(GGroup::kUnits), &E::DoUnits, nullptr},
    {730, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {760, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {800, G(GGroup::kMotion), &E::DoMotion, nullptr},
    {810, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {820, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {830, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {840, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {850, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {860, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {870, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {880, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {890, G(GGroup::kMotion), &E::DoMotion, "canned cycle G{} is not timed"},
    {900, G(GGroup::kDistance), &E::DoDistance, nullptr},
    {910, G(GGroup::kDistance), &E::DoDistance, nullptr},
    {940, G(GGroup::kFeedMode), &E::DoFeedMode, nullptr},
    {950, G(GGroup::kFeedMode), &E::DoFeedMode, nullptr},
    {980, G(GGroup::kReturnMode), &E::DoReturnMode, nullptr},
    {990, G(GGroup::kReturnMode), &E::DoReturnMode, nullptr},
    {5000, G(GGroup::kNonModal), nullptr, nullptr},  // the dialect's frames off
    {7000, G(GGroup::kUnits), &E::DoUnits, nullptr},
    {7100, G(GGroup::kUnits), &E::DoUnits, nullptr},
};

constexpr CodeRow kMRows[] = {
    {0, M(MGroup::kStop), &E::DoStop, "M{} program stop: the run does not wait"},
    {10, M(MGroup::kStop), &E::DoStop, "M{} program stop: the run does not wait"},
    {20, M(MGroup::kStop), &E::DoEnd, nullptr},
    {30, M(MGroup::kSpindle), &E::DoSpindle, nullptr},
    {40, M(MGroup::kSpindle), &E::DoSpindle, nullptr},
    {50, M(MGroup::kSpindle), &E::DoSpindle, nullptr},
    {60, M(MGroup::kToolChange), &E::DoToolChange, nullptr},
    {70, M(MGroup::kCoolant), nullptr, nullptr},
    {80, M(MGroup::kCoolant), nullptr, nullptr},
    {90, M(MGroup::kCoolant), nullptr, nullptr},
    {170, M(MGroup::kStop), &E::DoReturn, nullptr},  // the dialect's subprogram end
    {300, M(MGroup::kStop), &E::DoEnd, nullptr},
};

template <std::size_t N>
constexpr bool Sorted(const CodeRow (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
static_assert(Sorted(kGRows) && Sorted(kMRows), "code rows are sorted by code");

const CodeRow* Find(std::span<const CodeRow> rows, int tenths) {
  const auto it = std::lower_bound(rows.begin(), rows.end(), tenths,
                                   [](const CodeRow& row, int code) { return row.code < code; });
  return it != rows.end() && it->code == tenths ? &*it : nullptr;
}

}  // namespace

std::span<const CodeRow> GCodeRows() { return kGRows; }
std::span<const CodeRow> MCodeRows() { return kMRows; }
const CodeRow* FindGCode(int tenths) { return Find(kGRows, tenths); }
const CodeRow* FindMCode(int tenths) { return Find(kMRows, tenths); }

}  // namespace tpgsim::sim
