#include "ncsim/dialect_statement.h"

#include <fmt/format.h>

#include <charconv>

namespace tpgsim::sim {
namespace {

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

[[noreturn]] void Fail(std::string text) { throw DialectAlarm{std::move(text)}; }

// Words that begin a statement of their own; elsewhere in a block they are a mistake.
constexpr std::string_view kStatementWords[] = {
    "IF",     "ELSE", "ENDIF",   "WHILE",   "ENDWHILE", "FOR",    "ENDFOR",  "REPEAT",
    "UNTIL",  "LOOP", "ENDLOOP", "REPEATB", "DEF",      "PROC",   "MCALL",   "TRANS",
    "ATRANS", "ROT",  "AROT",    "SCALE",   "ASCALE",   "MIRROR", "AMIRROR", "CASE"};

bool IsStatementWord(std::string_view name) {
  for (auto w : kStatementWords) {
    if (w == name) return true;
  }
  return false;
}

class Compiler {
 public:
  Compiler(std::string_view line, Statement& out) : st_(out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    s_.reserve(line.size());
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      s_ += quoted ? c : Upper(c);
    }
  }

  void Run() {
    SkipBlanks(s_, i_);
    if (At('%')) return;
    if (At('/')) {
      st_.skip = true;
      ++i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    SkipBlanks(s_, i_);
    BlockNumber();
    Label();
    BlockNumber();
    SkipBlanks(s_, i_);
    std::size_t peek = i_;
    const std::string word = ReadName(s_, peek);
    if (!word.empty() && IsStatementWord(word) && !Assigned(peek)) {
      i_ = peek;
      Keyword(word);
      return;
    }
    Words();
  }

 private:
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
  // "=" that assigns (not "==") at or after `k`.
  bool Assigned(std::size_t k) const {
    SkipBlanks(s_, k);
    return k < s_.size() && s_[k] == '=' && (k + 1 >= s_.size() || s_[k + 1] != '=');
  }
  bool End() {
    SkipBlanks(s_, i_);
    if (i_ >= s_.size() || At(';')) return true;
    if (At('(')) {
      const auto close = s_.find(')', i_);
      if (close != std::string::npos) {
        i_ = close + 1;
        return End();
      }
    }
    return false;
  }
  void ExpectEnd(std::string_view what) {
    if (!End()) Fail(fmt::format("unexpected \"{}\" after {}", s_.substr(i_), what));
  }
  void Raw(std::string text) { st_.pieces.push_back({BlockPiece::kRaw, std::move(text), {}, {}}); }

  void BlockNumber() {
    SkipBlanks(s_, i_);
    if (!At('N') || i_ + 1 >= s_.size() || !IsDigit(s_[i_ + 1])) return;
    const std::size_t start = i_++;
    while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.')) ++i_;
    Raw(s_.substr(start, i_ - start));
  }

  void Label() {
    std::size_t k = i_;
    const std::string name = ReadName(s_, k);
    if (name.empty() || k >= s_.size() || s_[k] != ':') return;
    if (name.size() < 2) Fail(fmt::format("label {}: a label has at least two characters", name));
    st_.label = name;
    st_.plain = false;
    i_ = k + 1;
  }

  std::string LabelName(std::string_view what) {
    SkipBlanks(s_, i_);
    const std::string name = ReadName(s_, i_);
    if (name.empty()) Fail(fmt::format("{} without a label", what));
    return name;
  }

  JumpKind Jump(std::string_view name) {
    if (name == "GOTOF") return JumpKind::kForward;
    if (name == "GOTOB") return JumpKind::kBackward;
    if (name == "GOTO") return JumpKind::kEither;
    if (name == "GOTOC") return JumpKind::kEitherQuiet;
    return JumpKind::kNone;
  }

  void Keyword(const std::string& word) {
    st_.plain = false;
    if (word == "IF") {
      st_.kind = StatementKind::kIf;
      st_.condition = ParseExpression(s_, i_);
      SkipBlanks(s_, i_);
      std::size_t k = i_;
      const std::string next = ReadName(s_, k);
      const JumpKind jump = Jump(next);
      if (jump != JumpKind::kNone) {
        i_ = k;
        st_.jump = jump;
        st_.jump_label = LabelName(next);
      }
      ExpectEnd("IF's condition");
      return;
    }
    static constexpr std::pair<std::string_view, StatementKind> kBare[] = {
        {"ELSE", StatementKind::kElse},         {"ENDIF", StatementKind::kEndif},
        {"ENDWHILE", StatementKind::kEndwhile}, {"ENDFOR", StatementKind::kEndfor},
        {"LOOP", StatementKind::kLoop},         {"ENDLOOP", StatementKind::kEndloop}};
    for (const auto& [name, kind] : kBare) {
      if (word != name) continue;
      st_.kind = kind;
      ExpectEnd(word);
      return;
    }
    if (word == "WHILE" || word == "UNTIL") {
      st_.kind = word == "WHILE" ? StatementKind::kWhile : StatementKind::kUntil;
      st_.condition = ParseExpression(s_, i_);
      ExpectEnd(word + "'s condition");
      return;
    }
    if (word == "FOR") {
      st_.kind = StatementKind::kFor;
      st_.for_variable = ParseReference(s_, i_);
      SkipBlanks(s_, i_);
      if (!At('=')) Fail("FOR without \"=\"");
      ++i_;
      st_.for_from = ParseExpression(s_, i_);
      SkipBlanks(s_, i_);
      if (ReadName(s_, i_) != "TO") Fail("FOR without TO");
      st_.condition = ParseExpression(s_, i_);
      ExpectEnd("FOR");
      return;
    }
    if (word == "REPEAT" || word == "REPEATB") {
      if (word == "REPEAT" && End()) {
        st_.kind = StatementKind::kRepeat;
        return;
      }
      st_.kind = StatementKind::kRepeatLabel;
      st_.repeat_one = word == "REPEATB";
      st_.repeat_from = LabelName(word);
      SkipBlanks(s_, i_);
      std::size_t k = i_;
      std::string next = ReadName(s_, k);
      if (!next.empty() && next != "P" && !st_.repeat_one) {
        st_.repeat_to = next;
        i_ = k;
        SkipBlanks(s_, i_);
        k = i_;
        next = ReadName(s_, k);
      }
      if (next == "P") {
        i_ = k;
        SkipBlanks(s_, i_);
        if (At('=')) ++i_;
        st_.condition = ParseExpression(s_, i_);
      }
      ExpectEnd(word);
      return;
    }
    if (word == "DEF") return Def();
    if (word == "PROC") return Proc();
    if (word == "MCALL") {
      st_.kind = StatementKind::kMcall;
      if (End()) return;
      CallArguments call;
      call.name = ReadName(s_, i_);
      if (call.name.empty()) Fail("MCALL without the name of a subprogram");
      SkipBlanks(s_, i_);
      if (At('(')) ArgumentList(call);
      st_.call = std::move(call);
      ExpectEnd("MCALL");
      return;
    }
    static constexpr std::pair<std::string_view, FrameKind> kFrames[] = {
        {"TRANS", FrameKind::kTrans}, {"ATRANS", FrameKind::kAtrans},
        {"ROT", FrameKind::kRot},     {"AROT", FrameKind::kArot},
        {"SCALE", FrameKind::kScale}, {"ASCALE", FrameKind::kAscale}};
    for (const auto& [name, kind] : kFrames) {
      if (word != name) continue;
      st_.kind = StatementKind::kFrame;
      st_.frame = kind;
      return FrameAxes(word);
    }
    Fail(fmt::format("{} is not supported", word));
  }

  void FrameAxes(const std::string& word) {
    const bool rotation = st_.frame == FrameKind::kRot || st_.frame == FrameKind::kArot;
    while (!End()) {
      SkipBlanks(s_, i_);
      std::string axis;
      if (i_ + 1 < s_.size() && (s_[i_] == 'X' || s_[i_] == 'Y' || s_[i_] == 'Z') &&
          !IsLetter(s_[i_ + 1]) && s_[i_ + 1] != '_') {
        axis = std::string(1, s_[i_++]);  // "X10": the axis and its value
      } else {
        axis = ReadName(s_, i_);
      }
      int index = -1;
      if (axis == "X" || axis == "Y" || axis == "Z") {
        index = axis[0] - 'X';
      } else if (axis == "RPL" && rotation) {
        index = 3;
      } else {
        Fail(fmt::format("{} takes X, Y, Z{}, not \"{}\"", word, rotation ? " or RPL=" : "",
                         axis.empty() ? s_.substr(i_) : axis));
      }
      SkipBlanks(s_, i_);
      if (At('=')) ++i_;
      st_.axes.push_back({index, ParseExpression(s_, i_)});
    }
  }

  DialectType Type(const std::string& name) {
    if (name == "REAL") return DialectType::kReal;
    if (name == "INT" || name == "CHAR") return DialectType::kInt;
    if (name == "BOOL") return DialectType::kBool;
    if (name == "STRING") {
      SkipBlanks(s_, i_);
      if (At('[')) {  // the length: strings here are as long as they need
        const auto close = s_.find(']', i_);
        if (close == std::string::npos) Fail("STRING[ without \"]\"");
        i_ = close + 1;
      }
      return DialectType::kString;
    }
    if (name.empty()) Fail("a type is missing (INT, REAL, BOOL or STRING)");
    Fail(fmt::format("type {} is not supported (INT, REAL, BOOL, STRING)", name));
  }

  // "[3]" or "[2,3]" after a name.
  int Dimensions(std::int32_t* dims) {
    SkipBlanks(s_, i_);
    if (!At('[')) return 0;
    ++i_;
    int rank = 0;
    std::int64_t elements = 1;
    while (true) {
      SkipBlanks(s_, i_);
      const std::size_t start = i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
      std::int32_t n = 0;
      const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + i_, n);
      if (ec != std::errc() || n < 1) Fail("an array dimension is a whole number from 1");
      if (rank == 3) Fail("an array has at most three dimensions");
      dims[rank++] = n;
      elements *= n;
      if (elements > kMaxArrayElements) {
        Fail(fmt::format("an array of more than {} elements", kMaxArrayElements));
      }
      SkipBlanks(s_, i_);
      if (At(',')) {
        ++i_;
        continue;
      }
      if (!At(']')) Fail("\"[\" without \"]\"");
      ++i_;
      return rank;
    }
  }

  static void CheckName(const std::string& name) {
    if (name.size() < 2) {
      Fail(fmt::format("{} is an address and cannot name a variable", name));
    }
    if (name[0] == 'R' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
      Fail(fmt::format("{} is an R parameter and cannot name a variable", name));
    }
  }

  void Def() {
    st_.kind = StatementKind::kDef;
    st_.def_type = Type(ReadNameAfterBlanks());
    while (true) {
      Definition d;
      d.name = ReadNameAfterBlanks();
      if (d.name.empty()) Fail("DEF without a name");
      CheckName(d.name);
      d.rank = Dimensions(d.dims);
      SkipBlanks(s_, i_);
      if (At('=')) {
        ++i_;
        SkipBlanks(s_, i_);
        std::size_t k = i_;
        if (ReadName(s_, k) == "SET") {
          i_ = k;
          SkipBlanks(s_, i_);
        }
        if (d.rank > 0 && At('(')) {
          ++i_;
          while (true) {
            d.init.push_back(ParseExpression(s_, i_));
            SkipBlanks(s_, i_);
            if (At(',')) {
              ++i_;
              continue;
            }
            if (!At(')')) Fail("an array's values without \")\"");
            ++i_;
            break;
          }
        } else {
          d.init.push_back(ParseExpression(s_, i_));
        }
      }
      st_.definitions.push_back(std::move(d));
      SkipBlanks(s_, i_);
      if (!At(',')) break;
      ++i_;
    }
    ExpectEnd("DEF");
  }

  std::string ReadNameAfterBlanks() {
    SkipBlanks(s_, i_);
    return ReadName(s_, i_);
  }

  void Proc() {
    st_.kind = StatementKind::kProc;
    st_.proc_name = ReadNameAfterBlanks();
    if (st_.proc_name.empty()) Fail("PROC without a name");
    SkipBlanks(s_, i_);
    if (At('(')) {
      ++i_;
      SkipBlanks(s_, i_);
      if (At(')')) {
        ++i_;
      } else {
        while (true) {
          ProcParameter p;
          std::string first = ReadNameAfterBlanks();
          if (first == "VAR") {
            p.by_reference = true;
            first = ReadNameAfterBlanks();
          }
          p.type = Type(first);
          p.name = ReadNameAfterBlanks();
          if (p.name.empty())
            Fail(fmt::format("PROC {}: a parameter without a name", st_.proc_name));
          CheckName(p.name);
          p.rank = Dimensions(p.dims);
          st_.parameters.push_back(std::move(p));
          SkipBlanks(s_, i_);
          if (At(',')) {
            ++i_;
            continue;
          }
          if (!At(')'))
            Fail(fmt::format("PROC {}: its parameter list without \")\"", st_.proc_name));
          ++i_;
          break;
        }
      }
    }
    // SAVE restores the caller's modal state; the other attributes concern the display.
    while (!End()) {
      const std::string attribute = ReadNameAfterBlanks();
      if (attribute.empty()) Fail(fmt::format("unexpected \"{}\" after PROC", s_.substr(i_)));
      if (attribute == "SAVE") st_.save = true;
      SkipBlanks(s_, i_);
      if (At('=')) {  // ACTBLOCNO=..., an attribute with a value
        ++i_;
        ParseExpression(s_, i_);
      }
    }
  }

  void ArgumentList(CallArguments& call) {
    call.has_list = true;
    ++i_;  // "("
    SkipBlanks(s_, i_);
    if (At(')')) {
      ++i_;
      return;
    }
    while (true) {
      SkipBlanks(s_, i_);
      if (At(',') || At(')')) {
        call.args.emplace_back(std::nullopt);
      } else {
        call.args.emplace_back(ParseExpression(s_, i_));
      }
      SkipBlanks(s_, i_);
      if (At(',')) {
        ++i_;
        continue;
      }
      if (!At(')')) Fail(fmt::format("{}(: its values without \")\"", call.name));
      ++i_;
      return;
    }
  }

  void Word(std::string address) {
    // i_ is after the "=".
    const std::size_t start = i_;
    DialectExpression e = ParseExpression(s_, i_);
    double constant = 0;
    if (e.IsConstant(constant)) {
      Raw(address + "=" + s_.substr(start, i_ - start));
      return;
    }
    st_.plain = false;
    st_.pieces.push_back({BlockPiece::kWord, std::move(address), std::move(e), {}});
  }

  void Assignment(DialectExpression target) {
    SkipBlanks(s_, i_);
    ++i_;  // "="
    st_.plain = false;
    st_.pieces.push_back(
        {BlockPiece::kAssign, target.ReferenceName(), ParseExpression(s_, i_), std::move(target)});
  }

  void Words() {
    while (true) {
      SkipBlanks(s_, i_);
      if (i_ >= s_.size() || At(';')) return;
      const char c = s_[i_];
      if (c == '(') {
        const auto close = s_.find(')', i_);
        if (close == std::string::npos) {
          Raw(s_.substr(i_));  // the block parser names the fault
          return;
        }
        i_ = close + 1;
        continue;
      }
      // What is not ours (NGC's "#" and "[", stray characters) goes to the block parser
      // as written, which knows what to say.
      if ((!IsLetter(c) && c != '_') || (i_ + 1 < s_.size() && s_[i_ + 1] == '[' && c != 'R')) {
        Raw(s_.substr(i_));
        return;
      }
      std::size_t after = i_ + 1;
      SkipBlanks(s_, after);
      const char next = after < s_.size() ? s_[after] : '\0';
      const bool single = i_ + 1 >= s_.size() ||
                          !(IsLetter(s_[i_ + 1]) || IsDigit(s_[i_ + 1]) || s_[i_ + 1] == '_');
      if (IsLetter(c) &&
          (IsDigit(next) || next == '.' || next == '-' || next == '+' || (next == '=' && single))) {
        Address(c, after, next);
        continue;
      }
      const std::size_t start = i_;
      const std::string name = ReadName(s_, i_);
      if (const JumpKind jump = Jump(name); jump != JumpKind::kNone) {
        st_.jump = jump;
        st_.jump_label = LabelName(name);
        st_.plain = false;
        ExpectEnd(name);
        return;
      }
      if (IsStatementWord(name)) Fail(fmt::format("{} stands at the start of a block", name));
      SkipBlanks(s_, i_);
      if (name == "CR" && Assigned(i_)) {
        ++i_;
        Word("CR");
        continue;
      }
      if (name == "MSG" && At('(')) {
        const std::size_t open = i_;
        int depth = 0;
        bool quoted = false;
        for (; i_ < s_.size(); ++i_) {
          if (s_[i_] == '"') quoted = !quoted;
          if (quoted) continue;
          if (s_[i_] == '(') ++depth;
          if (s_[i_] == ')' && --depth == 0) {
            ++i_;
            break;
          }
        }
        Raw("MSG" + s_.substr(open, i_ - open));
        continue;
      }
      if (Assigned(i_)) {
        DialectExpression target;
        std::size_t k = start;
        target = ParseReference(s_, k);
        i_ = k;
        Assignment(std::move(target));
        continue;
      }
      if (At('[')) {
        std::size_t k = start;
        DialectExpression target = ParseReference(s_, k);
        i_ = k;
        if (!Assigned(i_)) Fail(fmt::format("{}[...] without \"=\"", name));
        Assignment(std::move(target));
        continue;
      }
      if (At('(')) {
        if (st_.call) Fail(fmt::format("a second call {} in one block", name));
        CallArguments call;
        call.name = name;
        ArgumentList(call);
        st_.call = std::move(call);
        st_.plain = false;
        continue;
      }
      Raw(name);
    }
  }

  // A one-letter address at i_; `after` is past it and its blanks, `next` the character there.
  void Address(char letter, std::size_t after, char next) {
    if (next == '=') {
      i_ = after + 1;
      SkipBlanks(s_, i_);
      if (letter == 'T' && At('"')) {
        const auto close = s_.find('"', i_ + 1);
        const std::size_t stop = close == std::string::npos ? s_.size() : close + 1;
        Raw("T=" + s_.substr(i_, stop - i_));
        i_ = stop;
        return;
      }
      Word(std::string(1, letter));
      return;
    }
    const std::size_t start = i_;
    i_ = after;
    if (At('-') || At('+')) ++i_;
    SkipBlanks(s_, i_);
    while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.')) ++i_;
    if (letter == 'R' && Assigned(i_)) {
      std::size_t k = start;
      // "R 1 =" is not a form anyone writes; the number follows the R at once.
      DialectExpression target = ParseReference(s_, k);
      if (k != i_)
        Fail(fmt::format("R parameter \"{}\" is not a name", s_.substr(start, i_ - start)));
      Assignment(std::move(target));
      return;
    }
    Raw(s_.substr(start, i_ - start));
  }

  std::string s_;
  std::size_t i_ = 0;
  Statement& st_;
};

}  // namespace

void CompileStatement(std::string_view line, Statement& out) {
  out = Statement{};
  Compiler(line, out).Run();
  if (out.call || out.jump != JumpKind::kNone || !out.label.empty()) out.plain = false;
}

bool IsPlainLine(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == ';' || (c == '%' && i == 0)) return true;
    if (c == '/' && i == 0) {
      ++i;
      continue;
    }
    if (c == '(') {
      const auto close = s.find(')', i);
      if (close == std::string_view::npos) return true;  // the block parser names it
      i = close + 1;
      continue;
    }
    const char u = Upper(c);
    if (!IsLetter(u)) return IsDigit(c) && i > 0 ? false : !IsLetter(u) && false;
    ++i;
    if (u == 'T' && i + 1 < n && s[i] == '=' && s[i + 1] == '"') {
      const auto close = s.find('"', i + 2);
      if (close == std::string_view::npos) return true;
      i = close + 1;
      continue;
    }
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < n && (IsDigit(s[i]) || s[i] == '.')) ++i;
    if (i == digits) return false;
    if (i < n && (s[i] == '=' || s[i] == '[' || s[i] == ':')) return false;
  }
  return true;
}

}  // namespace tpgsim::sim
