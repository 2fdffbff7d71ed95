#include "ncsim/nc_block.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace tpgsim::sim {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The names that start control flow, parameters or definitions: nothing after them can be
// timed, so they stop the run.
constexpr std::string_view kControlWords[] = {
    "IF",     "GOTO", "GOTOF",   "GOTOB",  "GOTOC", "WHILE", "ENDWHILE", "FOR",
    "ENDFOR", "LOOP", "ENDLOOP", "REPEAT", "UNTIL", "DEF",   "PROC",     "ELSE",
    "ENDIF",  "CASE", "SUB",     "ENDSUB", "CALL",  "PCALL", "MCALL",    "SAVE"};

class Parser {
 public:
  Parser(std::string_view line, Block& block) : s_(line), b_(block) {}

  void Run() {
    if (!s_.empty() && s_.back() == '\r') s_.remove_suffix(1);
    for (char c : s_) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) {
        Alarm(fmt::format("byte 0x{:02X} is not text", u));
        return;
      }
    }
    Blanks();
    if (At('%')) return;  // a tape start or program name line
    if (At('/')) {
      b_.skip = true;
      ++i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    while (!alarm_) {
      Blanks();
      if (i_ >= s_.size()) return;
      const char c = s_[i_];
      if (c == ';') return;
      if (c == '(') {
        Comment();
      } else if (IsLetter(c) || c == '_') {
        WordOrName();
      } else if (c == '#') {
        Alarm("parameters (#) are not supported");
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        Alarm("a byte above 0x7F outside a comment is not text of a part program");
      } else {
        Alarm(fmt::format("unexpected character '{}'", c));
      }
    }
  }

 private:
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void Blanks() {
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
  }
  void Alarm(std::string text) {
    b_.issues.push_back({Severity::kAlarm, std::move(text)});
    alarm_ = true;
  }
  void Warn(std::string text) { b_.issues.push_back({Severity::kWarning, std::move(text)}); }

  void Comment() {
    const auto close = s_.find(')', i_ + 1);
    if (close == std::string_view::npos) {
      Alarm("comment \"(\" without \")\"");
      return;
    }
    i_ = close + 1;
  }

  // A number at i_: sign, digits, point, digits. False (and an alarm) when there is none.
  bool Number(double& value, std::string_view what, bool assigned = false) {
    Blanks();
    const std::size_t start = i_;
    const bool minus = At('-');
    if (minus || At('+')) ++i_;
    Blanks();
    const std::size_t body = i_;
    while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.')) ++i_;
    if (i_ == body) {
      if (At('#') || At('[') || At('$') || (assigned && i_ < s_.size() && IsLetter(s_[i_]))) {
        Alarm(fmt::format("{} with an expression or parameter is not supported", what));
      } else {
        Alarm(fmt::format("{} without a value", what));
      }
      return false;
    }
    if (i_ - body > 40) {
      Alarm(fmt::format("{} has a value too long to be a number", what));
      return false;
    }
    if ((At('e') || At('E')) && i_ + 1 < s_.size() &&
        (IsDigit(s_[i_ + 1]) || s_[i_ + 1] == '+' || s_[i_ + 1] == '-')) {
      Alarm(fmt::format("{} with an exponent is not supported", what));
      return false;
    }
    const char* first = s_.data() + body;
    const char* last = s_.data() + i_;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) {
      Alarm(fmt::format("{} has a value that is not a number", what));
      return false;
    }
    if (minus) value = -value;
    if (!std::isfinite(value) || std::fabs(value) > kMaxValue) {
      Alarm(fmt::format("{} value {} is out of range (at most {:g})", what,
                        s_.substr(start, i_ - start), kMaxValue));
      return false;
    }
    if (At('[') || At('#') || At('*') || At('/') || At('+') || At('-')) {
      Alarm(fmt::format("{} with an expression is not supported", what));
      return false;
    }
    return true;
  }

  void WordOrName() {
    const std::size_t start = i_;
    while (i_ < s_.size() && (IsLetter(s_[i_]) || s_[i_] == '_')) ++i_;
    std::string letters;
    for (std::size_t k = start; k < i_; ++k) letters += Upper(s_[k]);
    if (letters.size() == 1 && letters[0] != '_') {
      Address(letters[0]);
      return;
    }
    // A name: letters, then letters, digits and underscores.
    while (i_ < s_.size() && (IsLetter(s_[i_]) || IsDigit(s_[i_]) || s_[i_] == '_')) ++i_;
    std::string name;
    for (std::size_t k = start; k < i_; ++k) name += Upper(s_[k]);
    Blanks();
    if (name == "CR" && At('=')) {
      ++i_;
      if (Number(b_.cr, "CR=", true)) b_.has_cr = true;
      return;
    }
    if (name == "RET") {
      b_.ret = true;
      return;
    }
    if (name == "MSG") {  // an operator message: no time
      SkipParenthesised();
      return;
    }
    for (auto word : kControlWords) {
      if (name == word) {
        Alarm(fmt::format("{} is not supported (no parameters or control flow)", name));
        return;
      }
    }
    if (At('=') || At('[')) {
      Alarm(fmt::format("assignment to {} is not supported (no parameters)", name));
      return;
    }
    if (At('(')) {
      SkipParenthesised();
      if (name.starts_with("CYCLE")) {
        Warn(fmt::format("cycle {} is not timed", name));
      } else {
        Warn(fmt::format("{}(...) is not supported and is ignored", name));
      }
      return;
    }
    if (!b_.call.empty()) {
      Alarm(fmt::format("a second subprogram call {} in one block", name));
      return;
    }
    b_.call = std::move(name);
  }

  void SkipParenthesised() {
    Blanks();
    if (!At('(')) return;
    int depth = 0;
    bool quoted = false;
    for (; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        ++i_;
        return;
      }
    }
    Alarm("\"(\" without \")\"");
  }

  void Address(char letter) {
    Blanks();
    const bool assigned = At('=');
    if (assigned) {
      ++i_;
      Blanks();
    }
    if (letter == 'T' && At('"')) {
      const auto close = s_.find('"', i_ + 1);
      if (close == std::string_view::npos) {
        Alarm("T=\" without a closing \"");
        return;
      }
      b_.tool_name = std::string(s_.substr(i_ + 1, close - i_ - 1));
      if (b_.tool_name.empty()) {
        Alarm("T=\"\" names no tool");
        return;
      }
      b_.has_tool_name = true;
      i_ = close + 1;
      return;
    }
    if (letter == 'O' && !assigned) {
      Alarm("O-word subroutines and labels are not supported");
      return;
    }
    double value = 0;
    if (!Number(value, std::string(1, letter), assigned)) return;
    Blanks();
    if (!assigned && At('=')) {
      // R1=5, X1=...: a parameter or an axis we do not know.
      Alarm(fmt::format("assignment to {}{:g} is not supported (no parameters)", letter, value));
      return;
    }
    if (letter == 'N') {
      b_.has_number = true;
      b_.number = value;
      return;
    }
    if (letter == 'P' && !b_.call.empty()) {
      b_.has_repeat = true;
      b_.repeat = value;
      return;
    }
    if (letter == 'L' && b_.call.empty()) {
      // L<n> calls the subprogram named so.
      b_.call = fmt::format("L{:g}", value);
      return;
    }
    b_.words.push_back({letter, value});
  }

  std::string_view s_;
  Block& b_;
  std::size_t i_ = 0;
  bool alarm_ = false;
};

}  // namespace

void Block::Clear() {
  skip = false;
  has_number = false;
  number = 0;
  words.clear();
  tool_name.clear();
  has_tool_name = false;
  has_cr = false;
  cr = 0;
  call.clear();
  has_repeat = false;
  repeat = 1;
  ret = false;
  issues.clear();
}

bool Block::Has(char letter) const {
  for (const Word& w : words) {
    if (w.letter == letter) return true;
  }
  return false;
}

double Block::Value(char letter, double fallback) const {
  double value = fallback;
  for (const Word& w : words) {
    if (w.letter == letter) value = w.value;
  }
  return value;
}

void ParseBlock(std::string_view line, Block& block) {
  block.Clear();
  Parser(line, block).Run();
}

}  // namespace tpgsim::sim
