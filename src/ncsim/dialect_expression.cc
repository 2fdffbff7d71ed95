#include "ncsim/dialect_expression.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <numbers>

namespace tpgsim::sim {
namespace {

enum Op : std::uint8_t { kNumber, kString, kR, kRIndexed, kVariable, kUnary, kBinary, kCall };

enum Binary : std::uint8_t {
  kMul,
  kDiv,
  kIntDiv,
  kMod,
  kAdd,
  kSub,
  kBitAnd,
  kBitXor,
  kBitOr,
  kAnd,
  kXor,
  kOr,
  kConcat,
  kEq,
  kNe,
  kGt,
  kLt,
  kGe,
  kLe
};
enum Unary : std::uint8_t { kNeg, kNot, kBitNot };

enum Function : std::uint8_t {
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan2,
  kSqrt,
  kAbs,
  kPot,
  kTrunc,
  kRound,
  kRoundup,
  kLn,
  kExp,
  kMinval,
  kMaxval,
  kBound,
  kStrlen
};

struct FunctionInfo {
  std::string_view name;
  Function code;
  int arity;
};
constexpr FunctionInfo kFunctions[] = {
    {"SIN", kSin, 1},     {"COS", kCos, 1},      {"TAN", kTan, 1},       {"ASIN", kAsin, 1},
    {"ACOS", kAcos, 1},   {"ATAN2", kAtan2, 2},  {"SQRT", kSqrt, 1},     {"ABS", kAbs, 1},
    {"POT", kPot, 1},     {"TRUNC", kTrunc, 1},  {"ROUND", kRound, 1},   {"ROUNDUP", kRoundup, 1},
    {"LN", kLn, 1},       {"EXP", kExp, 1},      {"MINVAL", kMinval, 2}, {"MAXVAL", kMaxval, 2},
    {"BOUND", kBound, 3}, {"STRLEN", kStrlen, 1}};

// Binding strength of the binary operators, strongest last; comparisons bind weakest, so
// "(R1>0) AND (R2>0)" needs its parentheses.
int Strength(Binary op) {
  switch (op) {
    case kMul:
    case kDiv:
    case kIntDiv:
    case kMod:
      return 10;
    case kAdd:
    case kSub:
      return 9;
    case kBitAnd:
      return 8;
    case kBitXor:
      return 7;
    case kBitOr:
      return 6;
    case kAnd:
      return 5;
    case kXor:
      return 4;
    case kOr:
      return 3;
    case kConcat:
      return 2;
    default:
      return 1;
  }
}

constexpr double kDegree = std::numbers::pi / 180;

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Fail(std::string text) { throw DialectAlarm{std::move(text)}; }

double Checked(double v) {
  if (!std::isfinite(v) || std::fabs(v) > kMaxDialectNumber) {
    Fail(fmt::format("a result out of range (beyond ±{:g})", kMaxDialectNumber));
  }
  return v;
}

double Number(const DialectValue& v) {
  if (v.IsString()) Fail(fmt::format("the string \"{}\" where a number belongs", v.text));
  return v.number;
}

class Parser {
 public:
  Parser(std::string_view s, std::size_t& pos, DialectExpression& e) : s_(s), i_(pos), e_(e) {}

  std::int32_t Expression(int min_strength, int depth) {
    if (depth > kMaxExpressionDepth) {
      Fail(fmt::format("an expression nested deeper than {}", kMaxExpressionDepth));
    }
    std::int32_t left = Operand(depth);
    while (true) {
      const std::size_t save = i_;
      Binary op{};
      if (!BinaryOperator(op) || Strength(op) < min_strength) {
        i_ = save;
        return left;
      }
      const std::int32_t right = Expression(Strength(op) + 1, depth + 1);
      left = Add({kBinary, op, left, right, 0, {}, {}});
    }
  }

  std::int32_t Reference() {
    SkipBlanks(s_, i_);
    const std::size_t start = i_;
    const std::string name = ReadName(s_, i_);
    if (name.empty()) Fail("a variable is missing");
    return Variable(name, start, 0);
  }

 private:
  std::int32_t Add(DialectExpression::Node n) {
    e_.nodes_.push_back(std::move(n));
    return static_cast<std::int32_t>(e_.nodes_.size() - 1);
  }
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Take(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // A keyword operator: the word and no name character after it.
  bool Keyword(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    if (i_ + word.size() < s_.size() && IsNameChar(s_[i_ + word.size()])) return false;
    i_ += word.size();
    return true;
  }

  bool BinaryOperator(Binary& op) {
    SkipBlanks(s_, i_);
    if (i_ >= s_.size()) return false;
    if (Take("==")) return op = kEq, true;
    if (Take("<>")) return op = kNe, true;
    if (Take("<<")) return op = kConcat, true;
    if (Take(">=")) return op = kGe, true;
    if (Take("<=")) return op = kLe, true;
    if (Take(">")) return op = kGt, true;
    if (Take("<")) return op = kLt, true;
    if (Take("*")) return op = kMul, true;
    if (Take("/")) return op = kDiv, true;
    if (Take("+")) return op = kAdd, true;
    if (Take("-")) return op = kSub, true;
    if (Keyword("DIV")) return op = kIntDiv, true;
    if (Keyword("MOD")) return op = kMod, true;
    if (Keyword("B_AND")) return op = kBitAnd, true;
    if (Keyword("B_XOR")) return op = kBitXor, true;
    if (Keyword("B_OR")) return op = kBitOr, true;
    if (Keyword("AND")) return op = kAnd, true;
    if (Keyword("XOR")) return op = kXor, true;
    if (Keyword("OR")) return op = kOr, true;
    return false;
  }

  std::int32_t Operand(int depth) {
    SkipBlanks(s_, i_);
    if (i_ >= s_.size()) Fail("an expression ends too early");
    const char c = s_[i_];
    if (c == '-' || c == '+') {
      ++i_;
      // A sign binds to its operand only; -2*3 is (-2)*3, the same value.
      const std::int32_t operand = Expression(11, depth + 1);
      return c == '-' ? Add({kUnary, kNeg, operand, -1, 0, {}, {}}) : operand;
    }
    if (c == '(') {
      ++i_;
      const std::int32_t inner = Expression(0, depth + 1);
      SkipBlanks(s_, i_);
      if (!At(')')) Fail("\"(\" without \")\" in an expression");
      ++i_;
      return inner;
    }
    if (c == '"') {
      const auto close = s_.find('"', i_ + 1);
      if (close == std::string_view::npos) Fail("a string without its closing \"");
      DialectExpression::Node n{
          kString, 0, -1, -1, 0, std::string(s_.substr(i_ + 1, close - i_ - 1)), {}};
      i_ = close + 1;
      return Add(std::move(n));
    }
    if (IsDigit(c) || c == '.') return Literal();
    if (!IsNameStart(c)) Fail(fmt::format("unexpected '{}' in an expression", c));
    if (Keyword("NOT")) return Add({kUnary, kNot, Expression(11, depth + 1), -1, 0, {}, {}});
    if (Keyword("B_NOT")) return Add({kUnary, kBitNot, Expression(11, depth + 1), -1, 0, {}, {}});
    if (Keyword("TRUE")) return Add({kNumber, 1, -1, -1, 1, {}, {}});
    if (Keyword("FALSE")) return Add({kNumber, 1, -1, -1, 0, {}, {}});
    const std::size_t start = i_;
    const std::string name = ReadName(s_, i_);
    SkipBlanks(s_, i_);
    if (At('(')) {
      for (const FunctionInfo& f : kFunctions) {
        if (f.name != name) continue;
        ++i_;
        DialectExpression::Node n{kCall, f.code, -1, -1, 0, name, {}};
        for (int k = 0; k < f.arity; ++k) {
          if (k > 0) {
            SkipBlanks(s_, i_);
            if (!At(',')) Fail(fmt::format("{} takes {} values", name, f.arity));
            ++i_;
          }
          n.args.push_back(Expression(0, depth + 1));
        }
        SkipBlanks(s_, i_);
        if (!At(')')) Fail(fmt::format("{} takes {} values", name, f.arity));
        ++i_;
        return Add(std::move(n));
      }
      Fail(fmt::format("unknown function {}", name));
    }
    return Variable(name, start, depth);
  }

  std::int32_t Variable(const std::string& name, std::size_t start, int depth) {
    if (name == "R" && At('[')) {
      ++i_;
      const std::int32_t index = Expression(0, depth + 1);
      SkipBlanks(s_, i_);
      if (!At(']')) Fail("\"[\" without \"]\"");
      ++i_;
      return Add({kRIndexed, 0, index, -1, 0, "R", {}});
    }
    if (name.size() > 1 && name[0] == 'R' &&
        name.find_first_not_of("0123456789", 1) == std::string::npos) {
      int index = 0;
      const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), index);
      if (ec != std::errc() || index >= kRParameters) {
        Fail(fmt::format("{} is beyond the last R parameter R{}", name, kRParameters - 1));
      }
      return Add({kR, 0, -1, -1, static_cast<double>(index), name, {}});
    }
    (void)start;
    DialectExpression::Node n{kVariable, 0, -1, -1, 0, name, {}};
    SkipBlanks(s_, i_);
    if (At('[')) {
      ++i_;
      while (true) {
        n.args.push_back(Expression(0, depth + 1));
        SkipBlanks(s_, i_);
        if (At(',')) {
          ++i_;
          if (n.args.size() == 3) Fail("an array has at most three dimensions");
          continue;
        }
        if (!At(']')) Fail("\"[\" without \"]\"");
        ++i_;
        break;
      }
    }
    return Add(std::move(n));
  }

  std::int32_t Literal() {
    const std::size_t start = i_;
    while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.')) ++i_;
    double value = 0;
    const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + i_, value);
    if (ec != std::errc() || end != s_.data() + i_) {
      Fail(fmt::format("{} is not a number", s_.substr(start, i_ - start)));
    }
    // 1.5EX3: the dialect's exponent.
    if (s_.substr(i_, 2) == "EX") {
      std::size_t k = i_ + 2;
      const bool minus = k < s_.size() && s_[k] == '-';
      if (k < s_.size() && (s_[k] == '-' || s_[k] == '+')) ++k;
      const std::size_t digits = k;
      while (k < s_.size() && IsDigit(s_[k])) ++k;
      if (k > digits && k - digits <= 3) {
        int exponent = 0;
        std::from_chars(s_.data() + digits, s_.data() + k, exponent);
        value *= std::pow(10.0, minus ? -exponent : exponent);
        i_ = k;
      }
    }
    if (!std::isfinite(value) || value > kMaxDialectNumber) {
      Fail(fmt::format("{} is out of range (beyond ±{:g})", s_.substr(start, i_ - start),
                       kMaxDialectNumber));
    }
    return Add({kNumber, 0, -1, -1, value, {}, {}});
  }

  std::string_view s_;
  std::size_t& i_;
  DialectExpression& e_;
};

std::size_t ElementIndex(const DialectVariable& v, const std::vector<std::int64_t>& at,
                         std::string_view name) {
  if (static_cast<int>(at.size()) != v.rank) {
    Fail(fmt::format("{} has {} dimensions, written with {}", name, v.rank, at.size()));
  }
  std::size_t index = 0;
  for (int k = 0; k < v.rank; ++k) {
    if (at[k] < 0 || at[k] >= v.dims[k]) {
      Fail(fmt::format("{}: index {} is outside 0 to {}", name, at[k], v.dims[k] - 1));
    }
    index = index * static_cast<std::size_t>(v.dims[k]) + static_cast<std::size_t>(at[k]);
  }
  return index;
}

std::int64_t Whole(double v, std::string_view what) {
  const double r = std::round(v);
  if (std::fabs(v - r) > 1e-9) Fail(fmt::format("{} {:g} is not a whole number", what, v));
  return static_cast<std::int64_t>(r);
}

std::int64_t Bits(double v) { return static_cast<std::int64_t>(Whole(v, "a bit operand")); }

}  // namespace

void SkipBlanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

std::string ReadName(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || !IsNameStart(text[pos])) return {};
  const std::size_t start = pos;
  while (pos < text.size() && IsNameChar(text[pos])) ++pos;
  return std::string(text.substr(start, pos - start));
}

DialectExpression ParseExpression(std::string_view text, std::size_t& pos) {
  DialectExpression e;
  Parser p(text, pos, e);
  e.root_ = p.Expression(0, 0);
  return e;
}

DialectExpression ParseReference(std::string_view text, std::size_t& pos) {
  DialectExpression e;
  Parser p(text, pos, e);
  e.root_ = p.Reference();
  return e;
}

void Assign(const DialectRef& ref, const DialectValue& value, std::string_view name) {
  if (ref.r != nullptr) {
    *ref.r = Number(value);
    return;
  }
  DialectValue& slot = ref.variable->values[ref.index];
  switch (ref.variable->type) {
    case DialectType::kString:
      if (!value.IsString()) Fail(fmt::format("a number assigned to the STRING {}", name));
      slot.text = value.text;
      return;
    case DialectType::kInt:
      slot.number = std::round(Number(value));
      return;
    case DialectType::kBool:
      slot.number = Number(value) != 0 ? 1 : 0;
      return;
    case DialectType::kReal:
      slot.number = Number(value);
      return;
  }
}

DialectValue Load(const DialectRef& ref) {
  if (ref.r != nullptr) return DialectValue::Real(*ref.r);
  return ref.variable->values[ref.index];
}

DialectValue DialectExpression::Evaluate(DialectScope& scope) const { return Eval(root_, scope); }

bool DialectExpression::IsReference() const {
  if (root_ < 0) return false;
  const std::uint8_t op = nodes_[static_cast<std::size_t>(root_)].op;
  return op == kR || op == kRIndexed || op == kVariable;
}

DialectRef DialectExpression::Resolve(DialectScope& scope, bool whole_arrays) const {
  whole_allowed_ = whole_arrays;
  DialectRef ref = Locate(root_, scope);
  whole_allowed_ = false;
  return ref;
}

std::string DialectExpression::ReferenceName() const {
  return root_ < 0 ? std::string() : nodes_[static_cast<std::size_t>(root_)].name;
}

bool DialectExpression::IsConstant(double& value) const {
  if (nodes_.size() != 1 || nodes_[0].op != kNumber) return false;
  value = nodes_[0].number;
  return true;
}

DialectRef DialectExpression::Locate(std::int32_t at, DialectScope& scope) const {
  const Node& n = nodes_[static_cast<std::size_t>(at)];
  DialectRef ref;
  if (n.op == kR) {
    ref.r = &scope.R(static_cast<int>(n.number));
    return ref;
  }
  if (n.op == kRIndexed) {
    const std::int64_t index = Whole(Number(Eval(n.a, scope)), "R index");
    if (index < 0 || index >= kRParameters) {
      Fail(fmt::format("R[{}] is outside R0 to R{}", index, kRParameters - 1));
    }
    ref.r = &scope.R(static_cast<int>(index));
    return ref;
  }
  if (!scope.Find(n.name, ref)) {
    if (n.name[0] == '$') Fail(fmt::format("system variable {} is not supported", n.name));
    Fail(fmt::format("{} is not defined (DEF it first)", n.name));
  }
  if (ref.r != nullptr || !ref.whole) {
    if (!n.args.empty()) Fail(fmt::format("{} is not an array", n.name));
    return ref;
  }
  const DialectVariable* v = ref.variable;
  if (n.args.empty()) {
    if (v->rank != 0 && !whole_allowed_)
      Fail(fmt::format("{} is an array: give its index", n.name));
    return ref;
  }
  std::vector<std::int64_t> subscripts;
  subscripts.reserve(n.args.size());
  for (std::int32_t arg : n.args) {
    subscripts.push_back(Whole(Number(Eval(arg, scope)), "an index"));
  }
  ref.index = ElementIndex(*v, subscripts, n.name);
  ref.whole = false;
  return ref;
}

DialectValue DialectExpression::Eval(std::int32_t at, DialectScope& scope) const {
  const Node& n = nodes_[static_cast<std::size_t>(at)];
  switch (n.op) {
    case kNumber:
      return n.code == 1 ? DialectValue::Bool(n.number != 0) : DialectValue::Real(n.number);
    case kString:
      return {DialectType::kString, 0, n.name};
    case kR:
      return DialectValue::Real(scope.R(static_cast<int>(n.number)));
    case kRIndexed:
    case kVariable:
      return Load(Locate(at, scope));
    case kUnary: {
      const double v = Number(Eval(n.a, scope));
      switch (n.code) {
        case kNeg:
          return DialectValue::Real(-v);
        case kNot:
          return DialectValue::Bool(v == 0);
        default:
          return DialectValue::Real(static_cast<double>(~Bits(v)));
      }
    }
    case kBinary: {
      const DialectValue l = Eval(n.a, scope);
      const DialectValue r = Eval(n.b, scope);
      if (n.code == kConcat) {
        auto text = [](const DialectValue& v) {
          return v.IsString() ? v.text : fmt::format("{:g}", v.number);
        };
        return {DialectType::kString, 0, text(l) + text(r)};
      }
      if (l.IsString() || r.IsString()) {
        if (l.IsString() && r.IsString() && (n.code == kEq || n.code == kNe)) {
          return DialectValue::Bool((l.text == r.text) == (n.code == kEq));
        }
        Fail("a string where a number belongs");
      }
      const double a = l.number, b = r.number;
      switch (n.code) {
        case kMul:
          return DialectValue::Real(Checked(a * b));
        case kDiv:
          if (b == 0) Fail("division by zero");
          return DialectValue::Real(Checked(a / b));
        case kIntDiv:
          if (b == 0) Fail("division by zero");
          return {DialectType::kInt, Checked(std::trunc(a / b)), {}};
        case kMod:
          if (b == 0) Fail("MOD by zero");
          return DialectValue::Real(std::fmod(a, b));
        case kAdd:
          return DialectValue::Real(Checked(a + b));
        case kSub:
          return DialectValue::Real(Checked(a - b));
        case kBitAnd:
          return DialectValue::Real(static_cast<double>(Bits(a) & Bits(b)));
        case kBitXor:
          return DialectValue::Real(static_cast<double>(Bits(a) ^ Bits(b)));
        case kBitOr:
          return DialectValue::Real(static_cast<double>(Bits(a) | Bits(b)));
        case kAnd:
          return DialectValue::Bool(a != 0 && b != 0);
        case kXor:
          return DialectValue::Bool((a != 0) != (b != 0));
        case kOr:
          return DialectValue::Bool(a != 0 || b != 0);
        case kEq:
          return DialectValue::Bool(a == b);
        case kNe:
          return DialectValue::Bool(a != b);
        case kGt:
          return DialectValue::Bool(a > b);
        case kLt:
          return DialectValue::Bool(a < b);
        case kGe:
          return DialectValue::Bool(a >= b);
        default:
          return DialectValue::Bool(a <= b);
      }
    }
    default:
      break;
  }
  // A function.
  double v[3] = {0, 0, 0};
  if (n.code == kStrlen) {
    const DialectValue s = Eval(n.args[0], scope);
    if (!s.IsString()) Fail("STRLEN of a number");
    return {DialectType::kInt, static_cast<double>(s.text.size()), {}};
  }
  for (std::size_t k = 0; k < n.args.size(); ++k) v[k] = Number(Eval(n.args[k], scope));
  switch (n.code) {
    case kSin:
      return DialectValue::Real(std::sin(v[0] * kDegree));
    case kCos:
      return DialectValue::Real(std::cos(v[0] * kDegree));
    case kTan:
      return DialectValue::Real(Checked(std::tan(v[0] * kDegree)));
    case kAsin:
    case kAcos:
      if (v[0] < -1 || v[0] > 1) Fail(fmt::format("{}({:g}) is outside -1 to 1", n.name, v[0]));
      return DialectValue::Real((n.code == kAsin ? std::asin(v[0]) : std::acos(v[0])) / kDegree);
    case kAtan2:
      return DialectValue::Real(std::atan2(v[0], v[1]) / kDegree);
    case kSqrt:
      if (v[0] < 0) Fail(fmt::format("SQRT of the negative {:g}", v[0]));
      return DialectValue::Real(std::sqrt(v[0]));
    case kAbs:
      return DialectValue::Real(std::fabs(v[0]));
    case kPot:
      return DialectValue::Real(Checked(v[0] * v[0]));
    case kTrunc:
      return DialectValue::Real(std::trunc(v[0]));
    case kRound:
      return DialectValue::Real(std::round(v[0]));
    case kRoundup:
      return DialectValue::Real(v[0] >= 0 ? std::ceil(v[0]) : std::floor(v[0]));
    case kLn:
      if (v[0] <= 0) Fail(fmt::format("LN of {:g}, not above 0", v[0]));
      return DialectValue::Real(std::log(v[0]));
    case kExp:
      return DialectValue::Real(Checked(std::exp(v[0])));
    case kMinval:
      return DialectValue::Real(std::min(v[0], v[1]));
    case kMaxval:
      return DialectValue::Real(std::max(v[0], v[1]));
    default:  // BOUND(min, max, value)
      if (v[0] > v[1]) Fail("BOUND with its minimum above its maximum");
      return DialectValue::Real(std::min(std::max(v[2], v[0]), v[1]));
  }
}

}  // namespace tpgsim::sim
