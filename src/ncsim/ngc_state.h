// The state of a running part program that every front end shares: the parameters, the
// modal state, the offsets that place program coordinates on the machine, the tools and
// the call stack with its open control-flow constructs. The block executor works on it;
// a front end (the RS274/NGC reader, our own dialect) reads and writes it.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ncsim/line_reader.h"
#include "ncsim/motion_planner.h"

namespace tpgsim::sim {

// Numbered parameters #0 to #5602 (#0 reads 0).
inline constexpr int kParameterCount = 5603;

// Numbered parameters with a meaning of their own; axes follow in the order X Y Z A B C U V W.
namespace param {
inline constexpr int kG28 = 5161;          // stored G28 position
inline constexpr int kG30 = 5181;          // stored G30 position
inline constexpr int kG92Enabled = 5210;   // 1 while the G92 offsets apply
inline constexpr int kG92 = 5211;          // G92 offsets
inline constexpr int kCoordSystem = 5220;  // 1..9: G54..G59.3
inline constexpr int kCoordBase = 5221;    // G54 offsets; each system 20 further on
inline constexpr int kCoordStride = 20;
inline constexpr int kCoordRotation = 9;  // R of a system, after its nine axes
inline constexpr int kToolNumber = 5400;  // tool in the spindle
inline constexpr int kToolOffset = 5401;  // its length offsets
inline constexpr int kToolDiameter = 5410;
inline constexpr int kArguments = 30;  // #1..#30 are a call's own
}  // namespace param

// Numbered and named parameters. Named ones are written as their key: letter case and
// blanks already folded ("#<Tool Dia>" is "tooldia"); a key beginning with "_" is global,
// any other belongs to the call level that set it.
class Parameters {
 public:
  Parameters();
  // Alarm when `number` is not a parameter.
  double Get(int number) const;
  void Set(int number, double value);
  // nullptr when the name has no value at this level.
  const double* Find(std::string_view key) const;
  void SetNamed(std::string_view key, double value);
  // A subroutine call: #1..#30 and the local names of the caller are kept aside and the
  // callee starts with `arguments` (the rest 0) and no locals; Leave brings them back.
  void Enter(const double* arguments, int count);
  void Leave();
  int Level() const { return static_cast<int>(scopes_.size()) - 1; }

  static bool IsGlobal(std::string_view key) { return !key.empty() && key[0] == '_'; }

 private:
  struct Scope {
    std::array<double, param::kArguments> saved{};
    std::map<std::string, double, std::less<>> locals;
  };
  std::vector<double> numbered_;
  std::map<std::string, double, std::less<>> globals_;
  std::vector<Scope> scopes_;
};

// Modal state: what stays in force from block to block. G and M codes are kept in tenths
// (G61.1 is 611) as the code tables name them.
struct ModalState {
  int motion = 0;              // group 1: 0, 10, 20, 30, 330, 810 ...; -1 after G80
  int plane = 170;             // 170 XY, 180 XZ, 190 YZ
  bool absolute = true;        // G90 / G91
  bool arc_absolute = false;   // G90.1 / G91.1
  int feed_mode = 940;         // 930 inverse time, 940 per minute, 950 per revolution
  bool inch = false;           // G20 / G21
  bool exact_stop = false;     // G61 / G64
  double tolerance = 0;        // G64 P, mm
  double merge_tolerance = 0;  // G64 Q (P when no Q), mm: straight feeds within it are one
  int retract = 990;           // G98 / G99 (G99 until told)
  int cutter_comp = 400;       // 400, 410, 420, 411, 421
  bool diameter = false;       // G7 lathe diameter mode
  bool css = false;            // G96 constant surface speed
  double css_limit = 0;        // G96 D, rpm (0: none)
  double feed = 0;             // F as written, in program units
  bool feed_set = false;
  double speed = 0;  // S as written
  int spindle = 0;   // 3, 4 turning; 0 standing
  double rpm = 0;    // spindle speed now
  // Canned cycles: the sticky words and the height the cycle began at (machine).
  double cycle_r = 0;
  double cycle_z = 0;
  double cycle_p = 0;
  double cycle_q = 0;
  double cycle_start = 0;
  bool in_cycle = false;

  double Scale() const { return inch ? 25.4 : 1; }
};

// One open control-flow construct of a call level.
struct ControlEntry {
  enum class Kind : std::uint8_t { kIf, kWhile, kDo, kRepeat };
  Kind kind = Kind::kIf;
  std::string label;
  std::uint64_t offset = 0;  // where its loop starts over
  std::int32_t line = 0;     // the line number there
  std::int64_t count = 0;    // repeat: passes left; while/do: passes made
  bool taken = false;        // if: a branch was entered
};

// A program file being read, shared by every call level that runs in it.
struct ProgramFile {
  std::string name;
  std::unique_ptr<std::istream> owned;
  std::istream* in = nullptr;
  std::unique_ptr<LineReader> reader;
};

// One level of the call stack.
struct CallFrame {
  ProgramFile* file = nullptr;
  std::string name;                 // shown in messages: the program or subroutine
  std::int32_t line = 0;            // last line read
  std::int64_t repeats_left = 0;    // subprogram repetitions still to run
  bool subroutine = false;          // an O-word subroutine: its end is its endsub
  std::uint64_t return_offset = 0;  // where the caller goes on (same file)
  std::int32_t return_line = 0;
  std::string return_label;  // the caller's call label, for messages
  std::vector<ControlEntry> control;
  bool saved = false;              // M70/M73 kept a modal state
  bool restore_on_return = false;  // M73
  ModalState saved_modal;
};

// One row of the tool table: length offsets per axis and the diameter, mm.
struct ToolData {
  Vec3 offset{};
  double diameter = 0;
};

struct ProgramState {
  Parameters params;
  ModalState modal;
  Vec3 position{};       // machine coordinates, mm
  Vec3 origin{};         // machine coordinates of program zero: offsets and tool length
  Vec3 tool_length{};    // G43 offsets, mm
  std::string selected;  // tool chosen by T, not yet in the spindle
  std::int32_t selected_line = 0;
  std::string tool;  // tool in the spindle ("" none)
  std::int32_t edge = 0;
  std::vector<CallFrame> calls;
  std::map<int, ToolData> tools;  // the tool table: a tool-table file, G10 L1/L10/L11

  // Program coordinate `axis` of a machine position.
  double ToProgram(int axis, double machine) const { return machine - origin[axis]; }
  // Sets `origin` from the coordinate system, G92 and tool length parameters.
  void UpdateOrigin();
};

}  // namespace tpgsim::sim
