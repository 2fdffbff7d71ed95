#include "util/numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tpgsim {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Walks a text, optionally stepping over the blanks a leading value ignores.
class Cursor {
 public:
  Cursor(std::string_view text, bool skip_blanks) : text_(text), skip_blanks_(skip_blanks) {}
  // The next character, or -1 at the end.
  int Peek() {
    Skip();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }
  void Next() { ++pos_; }
  bool AtEnd() { return Peek() < 0; }

 private:
  void Skip() {
    while (skip_blanks_ && pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  std::string_view text_;
  bool skip_blanks_;
  std::size_t pos_ = 0;
};

// A number as read: an unsigned text from_chars accepts, its sign, and the decimal
// exponent of its first significant digit (to tell overflow from underflow).
struct Scanned {
  bool found = false;
  bool negative = false;
  std::string text;
  std::int64_t magnitude = 0;
};

constexpr std::int64_t kExponentCap = 1'000'000'000;

// Reads [sign] digits [. digits] [e [sign] digits] from the cursor, leaving it after
// the last character that belongs to the number.
Scanned Scan(Cursor& in) {
  Scanned out;
  if (in.Peek() == '+' || in.Peek() == '-') {
    out.negative = in.Peek() == '-';
    in.Next();
  }
  std::string integer_digits, fraction_digits;
  while (IsDigit(in.Peek())) {
    integer_digits.push_back(static_cast<char>(in.Peek()));
    in.Next();
  }
  if (in.Peek() == '.') {
    in.Next();
    while (IsDigit(in.Peek())) {
      fraction_digits.push_back(static_cast<char>(in.Peek()));
      in.Next();
    }
  }
  if (integer_digits.empty() && fraction_digits.empty()) return out;
  out.found = true;

  std::int64_t exponent = 0;
  std::string exponent_text;
  if (in.Peek() == 'e' || in.Peek() == 'E') {
    Cursor before_exponent = in;
    in.Next();
    bool exponent_negative = false;
    if (in.Peek() == '+' || in.Peek() == '-') {
      exponent_negative = in.Peek() == '-';
      in.Next();
    }
    if (!IsDigit(in.Peek())) {
      in = before_exponent;  // "1e" reads as 1 and stops at the "e"
    } else {
      exponent_text = exponent_negative ? "e-" : "e";
      while (IsDigit(in.Peek())) {
        exponent_text.push_back(static_cast<char>(in.Peek()));
        exponent = std::min(exponent * 10 + (in.Peek() - '0'), kExponentCap);
        in.Next();
      }
      if (exponent_negative) exponent = -exponent;
    }
  }

  const auto first_integer = integer_digits.find_first_not_of('0');
  const auto first_fraction = fraction_digits.find_first_not_of('0');
  if (first_integer != std::string::npos) {
    out.magnitude = static_cast<std::int64_t>(integer_digits.size() - first_integer) - 1;
  } else if (first_fraction != std::string::npos) {
    out.magnitude = -static_cast<std::int64_t>(first_fraction) - 1;
  }
  out.magnitude += exponent;

  out.text = integer_digits.empty() ? "0" : std::move(integer_digits);
  if (!fraction_digits.empty()) out.text += "." + fraction_digits;
  out.text += exponent_text;
  return out;
}

double ToDouble(const Scanned& number) {
  double value = 0;
  const char* first = number.text.data();
  const auto [ptr, ec] = std::from_chars(first, first + number.text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (number.magnitude > 0) throw Failure::Overflow();
    value = 0;  // below the smallest double
  } else if (ec != std::errc() || ptr != first + number.text.size()) {
    throw Failure::TypeMismatch();  // cannot happen after Scan; kept as a guard
  }
  return number.negative ? -value : value;
}

// Nearest integer, a half to the even neighbour, whatever the rounding mode.
double RoundHalfEven(double value) {
  double whole = 0;
  const double fraction = std::modf(value, &whole);
  if (std::fabs(fraction) != 0.5) return std::round(value);
  return std::fmod(whole, 2.0) == 0 ? whole : whole + (value < 0 ? -1.0 : 1.0);
}

template <typename Int>
Int RoundTo(double value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= std::numeric_limits<Int>::min() && rounded <= std::numeric_limits<Int>::max())) {
    throw Failure::Overflow();
  }
  return static_cast<Int>(rounded);
}

}  // namespace

double LeadingValue(std::string_view text) {
  Cursor in(text, /*skip_blanks=*/true);
  const Scanned number = Scan(in);
  return number.found ? ToDouble(number) : 0.0;
}

double StrictValue(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) throw Failure::TypeMismatch();
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  Cursor in(text, /*skip_blanks=*/false);
  const Scanned number = Scan(in);
  if (!number.found || !in.AtEnd()) throw Failure::TypeMismatch();
  return ToDouble(number);
}

Integer RoundToInteger(double value) { return RoundTo<Integer>(value); }
Long RoundToLong(double value) { return RoundTo<Long>(value); }

Integer StrictInteger(std::string_view text) { return RoundToInteger(StrictValue(text)); }
Long StrictLong(std::string_view text) { return RoundToLong(StrictValue(text)); }

Integer VariantToInteger(const Variant& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return StrictInteger(*text);
  if (const auto* number = std::get_if<double>(&value)) return RoundToInteger(*number);
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    if (*whole < std::numeric_limits<Integer>::min() ||
        *whole > std::numeric_limits<Integer>::max()) {
      throw Failure::Overflow();
    }
    return static_cast<Integer>(*whole);
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? kTrue : kFalse;
  return 0;
}

std::string VariantToText(const Variant& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *whole);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "True" : "False";
  if (const auto* number = std::get_if<double>(&value)) {
    if (*number == 0) return "0";  // also for -0
    std::string out = fmt::format("{:.15g}", *number);
    for (char& c : out) {
      if (c == 'e') c = 'E';
    }
    return out;
  }
  return "";
}

}  // namespace tpgsim
