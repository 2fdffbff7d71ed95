// Expressions of our dialect: R parameters, typed user variables and arrays, arithmetic with
// the usual functions, comparisons and logic. Parsed once per line, evaluated many times.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim::sim {

// A fault in a program of the dialect: the run stops with this text, at the current line.
struct DialectAlarm {
  std::string text;
};

enum class DialectType : std::uint8_t { kReal, kInt, kBool, kString };

struct DialectValue {
  DialectType type = DialectType::kReal;
  double number = 0;
  std::string text;  // kString only

  static DialectValue Real(double v) { return {DialectType::kReal, v, {}}; }
  static DialectValue Bool(bool v) { return {DialectType::kBool, v ? 1.0 : 0.0, {}}; }
  bool IsString() const { return type == DialectType::kString; }
};

// Deepest nesting of operators, parentheses and calls in one expression.
inline constexpr int kMaxExpressionDepth = 64;
// Largest magnitude of any value computed; beyond it is surely a mistake (and integers are
// still exact below it).
inline constexpr double kMaxDialectNumber = 1e15;
// R parameters R0 to R(kRParameters - 1).
inline constexpr int kRParameters = 1000;
// Most elements of one array.
inline constexpr std::int64_t kMaxArrayElements = 1'000'000;

// A user variable: a scalar or an array of up to three dimensions, all of one type.
struct DialectVariable {
  DialectType type = DialectType::kReal;
  int rank = 0;
  std::array<std::int32_t, 3> dims{1, 1, 1};
  std::vector<DialectValue> values;
};

// Where an assignment writes: an R parameter or one element of a user variable.
struct DialectRef {
  double* r = nullptr;
  DialectVariable* variable = nullptr;
  std::size_t index = 0;
  bool whole = true;  // the whole variable (indexable), not one element of it
};

// Where an expression's names live.
class DialectScope {
 public:
  virtual ~DialectScope() = default;
  // Where the variable called `name` (upper case, user or "$" system variable) lives;
  // false when there is none.
  virtual bool Find(std::string_view name, DialectRef& out) = 0;
  // R parameter `index`, already checked to be in range.
  virtual double& R(int index) = 0;
};

// Converts `value` to the target's type and stores it (an alarm for a string in a number or
// a number in a string).
void Assign(const DialectRef& ref, const DialectValue& value, std::string_view name);
DialectValue Load(const DialectRef& ref);

class DialectExpression {
 public:
  struct Node {
    std::uint8_t op = 0;
    std::uint8_t code = 0;
    std::int32_t a = -1;
    std::int32_t b = -1;
    double number = 0;
    std::string name;
    std::vector<std::int32_t> args;
  };

  bool empty() const { return nodes_.empty(); }
  DialectValue Evaluate(DialectScope& scope) const;
  // For an expression that is one variable (R1, R[I], NAME, NAME[I,J]): where it lives.
  // False when it is anything else.
  bool IsReference() const;
  // `whole_arrays`: an array named without index stands for all of it (a VAR argument).
  DialectRef Resolve(DialectScope& scope, bool whole_arrays = false) const;
  // The expression's text name of its variable, for messages.
  std::string ReferenceName() const;
  // A number literal and nothing else.
  bool IsConstant(double& value) const;

  std::vector<Node> nodes_;
  std::int32_t root_ = -1;

 private:
  DialectValue Eval(std::int32_t node, DialectScope& scope) const;
  DialectRef Locate(std::int32_t node, DialectScope& scope) const;
  mutable bool whole_allowed_ = false;
};

// Parses one expression from `text` at `pos` (upper-cased line), leaving `pos` after it.
// Stops at the first token that cannot continue it. Throws DialectAlarm.
DialectExpression ParseExpression(std::string_view text, std::size_t& pos);
// Parses a variable reference for a target of an assignment or FOR (R1, R[..], NAME,
// NAME[..]); throws DialectAlarm when there is none.
DialectExpression ParseReference(std::string_view text, std::size_t& pos);

// Names [A-Z_$][A-Z0-9_]* from `pos`; empty when none starts there.
std::string ReadName(std::string_view text, std::size_t& pos);
void SkipBlanks(std::string_view text, std::size_t& pos);

}  // namespace tpgsim::sim
