// The G and M codes the block executor knows, one row each: its modal group, what it does
// and what it tells the person. A new code is a new row (and a test row).
#pragma once

#include <cstdint>
#include <span>

namespace tpgsim::sim {

class Executor;

// G code modal groups; a block may hold one code of each, any number of non-modal ones.
enum class GGroup : std::uint8_t {
  kNonModal,     // G4 G9 G10 G28 G30 G53 G92 ...
  kMotion,       // G0 G1 G2 G3 G33 G5 G73 G8x ... G80
  kPlane,        // G17 G18 G19
  kDistance,     // G90 G91
  kArcDistance,  // G90.1 G91.1
  kFeedMode,     // G93 G94 G95
  kUnits,        // G20 G21
  kCutterComp,   // G40 G41 G42
  kToolLength,   // G43 G49
  kReturnMode,   // G98 G99
  kCoordSystem,  // G54 .. G59.3
  kPathControl,  // G61 G64
  kSpindleMode,  // G96 G97
  kLatheMode,    // G7 G8
  kCount
};

// M code groups; one of each per block.
enum class MGroup : std::uint8_t {
  kStop,        // M0 M1 M2 M30 M60 (and the dialect's M17)
  kToolChange,  // M6 M61
  kSpindle,     // M3 M4 M5
  kCoolant,     // M7 M8 M9
  kOverride,    // M48 .. M53
  kOther,       // M62 .. M68, user codes
  kCount
};

// What a code does when its turn in the block comes; `code` is in tenths (G61.1 is 611).
using CodeAction = void (Executor::*)(int code);

struct CodeRow {
  int code = 0;  // tenths
  std::uint8_t group = 0;
  CodeAction action = nullptr;    // nullptr: nothing to do at its turn (the row only states it)
  const char* warning = nullptr;  // told whenever the code is used; "{}" is the code
  bool untimed = false;           // the warning says the time of the tool's stretch is incomplete
};

std::span<const CodeRow> GCodeRows();
std::span<const CodeRow> MCodeRows();
// nullptr for a code without a row.
const CodeRow* FindGCode(int tenths);
// The same for programs read as RS274/NGC, where G70-G72 are lathe cycles.
const CodeRow* FindNgcGCode(int tenths);
bool IsLatheCycle(int tenths);
const CodeRow* FindMCode(int tenths);

}  // namespace tpgsim::sim
