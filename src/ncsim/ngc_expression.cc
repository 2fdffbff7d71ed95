#include "ncsim/ngc_expression.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <numbers>

#include "ncsim/ngc_alarm.h"

namespace tpgsim::sim {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

double Checked(double value, std::string_view what) {
  if (!std::isfinite(value)) throw Alarm{fmt::format("{} does not give a finite number", what)};
  return value;
}

// Predefined named parameters that come from the state.
bool Predefined(const ProgramState& s, std::string_view key, double& v) {
  const ModalState& m = s.modal;
  const double scale = m.Scale();
  auto axis = [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    return (s.position[k] - s.origin[k]) / scale;
  };
  if (key == "_x") return v = axis(0), true;
  if (key == "_y") return v = axis(1), true;
  if (key == "_z") return v = axis(2), true;
  if (key == "_a" || key == "_b" || key == "_c" || key == "_u" || key == "_v" || key == "_w") {
    return v = 0, true;
  }
  if (key == "_metric" || key == "_mm") return v = m.inch ? 0 : 1, true;
  if (key == "_imperial" || key == "_inch") return v = m.inch ? 1 : 0, true;
  if (key == "_absolute") return v = m.absolute ? 1 : 0, true;
  if (key == "_incremental") return v = m.absolute ? 0 : 1, true;
  if (key == "_feed") return v = m.feed, true;
  if (key == "_rpm") return v = m.speed, true;
  if (key == "_motion_mode") return v = m.motion < 0 ? 80 : m.motion / 10.0, true;
  if (key == "_plane") return v = m.plane / 10.0, true;
  if (key == "_ccomp") return v = m.cutter_comp / 10.0, true;
  if (key == "_coord_system") {
    static constexpr double kSystems[] = {54, 55, 56, 57, 58, 59, 59.1, 59.2, 59.3};
    const int n = static_cast<int>(s.params.Get(param::kCoordSystem));
    return v = kSystems[n >= 1 && n <= 9 ? n - 1 : 0], true;
  }
  if (key == "_current_tool") return v = s.params.Get(param::kToolNumber), true;
  if (key == "_selected_tool") {
    double t = -1;
    if (!s.selected.empty())
      std::from_chars(s.selected.data(), s.selected.data() + s.selected.size(), t);
    return v = t, true;
  }
  if (key == "_current_pocket" || key == "_selected_pocket") return v = 0, true;
  if (key == "_spindle_on") return v = m.spindle != 0 ? 1 : 0, true;
  if (key == "_spindle_cw") return v = m.spindle == 3 ? 1 : 0, true;
  if (key == "_spindle_css") return v = m.css ? 1 : 0, true;
  if (key == "_retract_r") return v = m.retract == 990 ? 1 : 0, true;
  if (key == "_retract_old") return v = m.retract == 980 ? 1 : 0, true;
  if (key == "_tool_offset") return v = s.tool_length[2] != 0 ? 1 : 0, true;
  if (key == "_flood" || key == "_mist" || key == "_feed_hold" || key == "_adaptive_feed") {
    return v = 0, true;
  }
  if (key == "_speed_override" || key == "_feed_override") return v = 1, true;
  if (key == "_call_level") return v = s.params.Level(), true;
  if (key == "_remap_level" || key == "_task") return v = 0, true;
  if (key == "_vmajor") return v = 2, true;
  if (key == "_vminor") return v = 9, true;
  if (key == "_value" || key == "_value_returned") return v = 0, true;
  if (key == "_line") return v = s.calls.empty() ? 0 : s.calls.back().line, true;
  return false;
}

}  // namespace

bool ReadNamed(const ProgramState& state, std::string_view key, double& value) {
  if (const double* found = state.params.Find(key)) {
    value = *found;
    return true;
  }
  return Parameters::IsGlobal(key) && Predefined(state, key, value);
}

void ExpressionReader::Blanks() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
}

bool ExpressionReader::Keyword(std::string_view word) {
  Blanks();
  if (s_.size() - i_ < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (Lower(s_[i_ + k]) != word[k]) return false;
  }
  i_ += word.size();
  return true;
}

double ExpressionReader::Value() { return Operand(0); }

double ExpressionReader::Bracketed() { return Expression(0); }

double ExpressionReader::Expression(int depth) {
  if (depth > kMaxExpressionDepth) {
    throw Alarm{fmt::format("an expression nested deeper than {}", kMaxExpressionDepth)};
  }
  Blanks();
  if (!At('[')) throw Alarm{"\"[\" expected"};
  ++i_;
  const double v = Binary(0, depth + 1);
  Blanks();
  if (!At(']')) {
    if (i_ >= s_.size()) throw Alarm{"\"[\" without \"]\""};
    throw Alarm{fmt::format("unexpected '{}' in an expression", s_[i_])};
  }
  ++i_;
  return v;
}

// Levels from the weakest: AND OR XOR; EQ NE GT GE LT LE; + -; * / MOD; **.
double ExpressionReader::Binary(int level, int depth) {
  if (level == 5) return Operand(depth);
  double left = Binary(level + 1, depth);
  while (true) {
    Blanks();
    if (i_ >= s_.size()) return left;
    switch (level) {
      case 0:
        if (Keyword("and")) {
          const double r = Binary(1, depth);
          left = (left != 0 && r != 0) ? 1 : 0;
        } else if (Keyword("or")) {
          const double r = Binary(1, depth);
          left = (left != 0 || r != 0) ? 1 : 0;
        } else if (Keyword("xor")) {
          const double r = Binary(1, depth);
          left = ((left != 0) != (r != 0)) ? 1 : 0;
        } else {
          return left;
        }
        break;
      case 1: {
        int op = -1;
        static constexpr std::string_view kOps[] = {"eq", "ne", "gt", "ge", "lt", "le"};
        for (int k = 0; k < 6 && op < 0; ++k) {
          if (Keyword(kOps[k])) op = k;
        }
        if (op < 0) return left;
        const double r = Binary(2, depth);
        const bool equal = std::fabs(left - r) < kEqualTolerance;
        bool t = false;
        switch (op) {
          case 0:
            t = equal;
            break;
          case 1:
            t = !equal;
            break;
          case 2:
            t = left > r;
            break;
          case 3:
            t = left >= r;
            break;
          case 4:
            t = left < r;
            break;
          default:
            t = left <= r;
            break;
        }
        left = t ? 1 : 0;
        break;
      }
      case 2:
        if (At('+')) {
          ++i_;
          left = Checked(left + Binary(3, depth), "the sum");
        } else if (At('-')) {
          ++i_;
          left = Checked(left - Binary(3, depth), "the difference");
        } else {
          return left;
        }
        break;
      case 3:
        if (At('*') && !(i_ + 1 < s_.size() && s_[i_ + 1] == '*')) {
          ++i_;
          left = Checked(left * Binary(4, depth), "the product");
        } else if (At('/')) {
          ++i_;
          const double r = Binary(4, depth);
          if (r == 0) throw Alarm{"division by zero"};
          left = Checked(left / r, "the quotient");
        } else if (Keyword("mod")) {
          const double r = Binary(4, depth);
          if (r == 0) throw Alarm{"MOD by zero"};
          left = std::fmod(left, r);
          if (left < 0) left += std::fabs(r);
        } else {
          return left;
        }
        break;
      default:
        if (At('*') && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
          i_ += 2;
          const double r = Operand(depth);
          if (left < 0 && r != std::floor(r)) {
            throw Alarm{"a negative number raised to a power that is not whole"};
          }
          if (left == 0 && r < 0) throw Alarm{"zero raised to a negative power"};
          left = Checked(std::pow(left, r), "the power");
        } else {
          return left;
        }
        break;
    }
  }
}

double ExpressionReader::Operand(int depth) {
  if (depth > kMaxExpressionDepth) {
    throw Alarm{fmt::format("an expression nested deeper than {}", kMaxExpressionDepth)};
  }
  Blanks();
  if (i_ >= s_.size()) throw Alarm{"a value is missing at the end of the line"};
  const char c = s_[i_];
  if (c == '-' || c == '+') {
    ++i_;
    const double v = Operand(depth + 1);
    return c == '-' ? -v : v;
  }
  if (c == '[') return Expression(depth);
  if (c == '#') {
    ++i_;
    return Parameter(depth);
  }
  if (IsDigit(c) || c == '.') return Number();
  if (IsLetter(c)) {
    const std::size_t start = i_;
    while (i_ < s_.size() && IsLetter(s_[i_])) ++i_;
    std::string name;
    for (std::size_t k = start; k < i_; ++k) name += Lower(s_[k]);
    return Function(name, depth);
  }
  throw Alarm{fmt::format("unexpected '{}' where a value belongs", c)};
}

double ExpressionReader::Number() {
  const std::size_t body = i_;
  while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.')) ++i_;
  if (i_ - body > 40) throw Alarm{"a value too long to be a number"};
  double value = 0;
  const auto [end, ec] = std::from_chars(s_.data() + body, s_.data() + i_, value);
  if (ec != std::errc() || end != s_.data() + i_) {
    throw Alarm{fmt::format("\"{}\" is not a number", s_.substr(body, i_ - body))};
  }
  return value;
}

std::string ExpressionReader::NameKey() {
  std::string key;
  while (i_ < s_.size() && s_[i_] != '>') {
    const char c = s_[i_++];
    if (c == ' ' || c == '\t') continue;
    key += Lower(c);
    if (key.size() > 200) throw Alarm{"a parameter name longer than 200 characters"};
  }
  if (i_ >= s_.size()) throw Alarm{"\"#<\" without \">\""};
  ++i_;
  if (key.empty()) throw Alarm{"\"#<>\" names no parameter"};
  return key;
}

int ExpressionReader::ParameterNumber() {
  Blanks();
  const double v = Operand(1);
  const double n = std::round(v);
  if (std::fabs(v - n) > 1e-4 || std::fabs(n) > 1e6) {
    throw Alarm{fmt::format("parameter number {:g} is not a whole number", v)};
  }
  return static_cast<int>(n);
}

double ExpressionReader::Parameter(int depth) {
  Blanks();
  if (At('<')) {
    ++i_;
    const std::string key = NameKey();
    double value = 0;
    if (state_ == nullptr || !ReadNamed(*state_, key, value)) {
      throw Alarm{fmt::format("parameter #<{}> has no value", key)};
    }
    return value;
  }
  const double v = Operand(depth + 1);
  const double n = std::round(v);
  if (std::fabs(v - n) > 1e-4 || std::fabs(n) > 1e6) {
    throw Alarm{fmt::format("parameter number {:g} is not a whole number", v)};
  }
  if (state_ == nullptr) {
    if (n < 0 || n >= kParameterCount) {
      throw Alarm{fmt::format("parameter #{:g} does not exist", n)};
    }
    return 0;
  }
  return state_->params.Get(static_cast<int>(n));
}

double ExpressionReader::Function(std::string_view name, int depth) {
  if (name == "exists") {
    Blanks();
    if (!At('[')) throw Alarm{"EXISTS without \"[\""};
    ++i_;
    Blanks();
    if (!At('#')) throw Alarm{"EXISTS needs a named parameter"};
    ++i_;
    Blanks();
    if (!At('<')) throw Alarm{"EXISTS needs a named parameter"};
    ++i_;
    const std::string key = NameKey();
    Blanks();
    if (!At(']')) throw Alarm{"EXISTS without \"]\""};
    ++i_;
    double unused = 0;
    return state_ != nullptr && ReadNamed(*state_, key, unused) ? 1 : 0;
  }
  if (name == "atan") {
    const double y = Expression(depth);
    Blanks();
    if (!At('/')) throw Alarm{"ATAN needs the form ATAN[y]/[x]"};
    ++i_;
    const double x = Expression(depth);
    return std::atan2(y, x) / kDegree;
  }
  static constexpr std::string_view kNames[] = {"abs", "acos",  "asin", "cos", "exp",  "fix",
                                                "fup", "round", "ln",   "sin", "sqrt", "tan"};
  int which = -1;
  for (int k = 0; k < 12; ++k) {
    if (name == kNames[k]) which = k;
  }
  if (which < 0) {
    throw Alarm{fmt::format("unknown function or operator \"{}\"", name)};
  }
  const double x = Expression(depth);
  switch (which) {
    case 0:
      return std::fabs(x);
    case 1:
      if (x < -1 || x > 1) throw Alarm{fmt::format("ACOS of {:g}, outside -1 to 1", x)};
      return std::acos(x) / kDegree;
    case 2:
      if (x < -1 || x > 1) throw Alarm{fmt::format("ASIN of {:g}, outside -1 to 1", x)};
      return std::asin(x) / kDegree;
    case 3:
      return std::cos(x * kDegree);
    case 4:
      return Checked(std::exp(x), "EXP");
    case 5:
      return std::floor(x);
    case 6:
      return std::ceil(x);
    case 7:
      return std::round(x);
    case 8:
      if (x <= 0) throw Alarm{fmt::format("LN of {:g}, not above 0", x)};
      return std::log(x);
    case 9:
      return std::sin(x * kDegree);
    case 10:
      if (x < 0) throw Alarm{fmt::format("SQRT of {:g}, below 0", x)};
      return std::sqrt(x);
    default:
      return Checked(std::tan(x * kDegree), "TAN");
  }
}

}  // namespace tpgsim::sim
