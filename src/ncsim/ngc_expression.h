// RS274/NGC values: numbers, parameters (#1, #<name>, ##1, #[expr]), expressions in [ ]
// with their binary operators and functions. Reads happen against the program state as it
// stands; a line's assignments are the caller's business (they come after its reads).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ncsim/ngc_state.h"

namespace tpgsim::sim {

// Deepest nesting of brackets and operands an expression may have.
inline constexpr int kMaxExpressionDepth = 64;
// Equal within this, as the language compares values.
inline constexpr double kEqualTolerance = 1e-6;

class ExpressionReader {
 public:
  // `state` may be null: then every parameter reads as 0 and named ones are unset.
  ExpressionReader(std::string_view text, std::size_t& at, const ProgramState* state)
      : s_(text), i_(at), state_(state) {}

  // A real value at the cursor: a number, a parameter, an expression, a function, with an
  // optional sign. Raises Alarm.
  double Value();
  // "[" expression "]" at the cursor.
  double Bracketed();
  // The key of a named parameter at the cursor, just after "#<": up to ">", letter case and
  // blanks folded. Raises Alarm.
  std::string NameKey();
  // A parameter number as an assignment target names it ("#" already read).
  int ParameterNumber();

  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void Blanks();

 private:
  double Expression(int depth);
  double Binary(int level, int depth);
  double Operand(int depth);
  double Parameter(int depth);
  double Function(std::string_view name, int depth);
  double Number();
  bool Keyword(std::string_view word);

  std::string_view s_;
  std::size_t& i_;
  const ProgramState* state_;
};

// The value of named parameter `key` (folded), or nullptr: the user's globals and locals,
// then the predefined read-only ones (#<_x>, #<_metric>, #<_current_tool>, ...).
bool ReadNamed(const ProgramState& state, std::string_view key, double& value);

}  // namespace tpgsim::sim
