#include "alignment/machine_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/trap.h"

namespace tpgsim {
namespace {

enum class Change { kSet, kAnd, kOr, kNameTable, kEmpty };

struct MachineDatumChange {
  const char* prefix;  // the first six characters of the line, letter case included
  Change change;
  const char* operand;
};

// The first row whose prefix matches wins.
constexpr MachineDatumChange kChanges[] = {
    {"N27860", Change::kSet, "F7"},    {"N10712", Change::kNameTable, ""},
    {"N20108", Change::kSet, "0"},     {"N20310", Change::kAnd, "16760831"},
    {"N22562", Change::kOr, "2"},      {"N18170", Change::kSet, "32000"},
    {"N18180", Change::kSet, "32000"}, {"N30130", Change::kSet, "0"},
    {"N30240", Change::kSet, "0"},     {"N36901", Change::kSet, "0"},
    {"N10385", Change::kSet, "0"},     {"N10386", Change::kSet, "0"},
    {"N10387", Change::kSet, "0"},     {"N10388", Change::kSet, "0"},
    {"N10389", Change::kSet, "0"},     {"N19160", Change::kEmpty, ""},
    {"N32710", Change::kSet, "0"},     {"N41300", Change::kSet, "0"},
    {"N19120", Change::kSet, "0"},
};

constexpr std::size_t kPrefixLength = 6;

// The first six characters as one number, so that a row is one comparison.
constexpr std::uint64_t PrefixKey(const char* text) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    key = key << 8 | static_cast<unsigned char>(text[i]);
  }
  return key;
}

constexpr auto kChangeKeys = [] {
  std::array<std::uint64_t, std::size(kChanges)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = PrefixKey(kChanges[i].prefix);
  return keys;
}();

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every prefix is "N" and five digits: per pair of the first two digits, the rows that
// begin with it (bit i for row i), so that most lines are turned away by one look-up.
constexpr auto kRowsByDigits = [] {
  std::array<std::uint32_t, 100> rows{};
  for (std::size_t i = 0; i < std::size(kChanges); ++i) {
    const char* p = kChanges[i].prefix;
    rows[static_cast<std::size_t>((p[1] - '0') * 10 + (p[2] - '0'))] |= std::uint32_t{1} << i;
  }
  return rows;
}();

static_assert(std::size(kChanges) <= 32);
static_assert([] {
  for (const auto& row : kChanges) {
    if (row.prefix[0] != 'N') return false;
    for (std::size_t i = 1; i < kPrefixLength; ++i) {
      if (!IsDigit(row.prefix[i])) return false;
    }
  }
  return true;
}());

const MachineDatumChange* ChangeOf(std::string_view line) {
  if (line.size() < kPrefixLength || line[0] != 'N' || !IsDigit(line[1]) || !IsDigit(line[2])) {
    return nullptr;
  }
  std::uint32_t rows =
      kRowsByDigits[static_cast<std::size_t>((line[1] - '0') * 10 + (line[2] - '0'))];
  if (rows == 0) return nullptr;
  const std::uint64_t key = PrefixKey(line.data());
  // The first row whose prefix matches, as the table is ordered.
  for (; rows != 0; rows &= rows - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(rows));
    if (kChangeKeys[i] == key) return &kChanges[i];
  }
  return nullptr;
}

// The mode of ModifyMD that makes the change: "0" set, "2" and, "1" or; none for the
// others.
const char* ModeOf(Change change) {
  switch (change) {
    case Change::kSet:
      return "0";
    case Change::kAnd:
      return "2";
    case Change::kOr:
      return "1";
    case Change::kNameTable:
    case Change::kEmpty:
      break;
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// A whole number as the value of a machine datum may stand: an optional "-" and 1 to 10
// digits without a leading zero that fit a Long; nothing when it is any other text, which
// the general path reads.
std::optional<Long> PlainLong(std::string_view text) {
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t digits = text.size() - sign;
  if (digits == 0 || digits > 10 || (text[sign] == '0' && (digits > 1 || sign == 1))) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() ||
      value < std::numeric_limits<Long>::min() || value > std::numeric_limits<Long>::max()) {
    return std::nullopt;
  }
  return static_cast<Long>(value);
}

// Modes "1" (or) and "2" (and) on the common line, without quotes, whose old value is a
// plain number or "H" and up to eight upper-case hexadecimal digits and whose operand is a
// plain number: the line built once, with what the general path would build. Nothing for
// every other line.
bool CombinedPlainValue(std::string_view line, std::string_view value, bool with_or,
                        std::size_t equals, std::string& into) {
  if (line.find_first_of("'\"") != std::string_view::npos) return false;
  std::string_view old = line.substr(equals + 1);
  if (!old.empty() && old.back() == '\n') old.remove_suffix(1);
  const std::optional<Long> b = PlainLong(value);
  if (!b) return false;
  const bool hexadecimal = !old.empty() && old[0] == 'H';
  Long a = 0;
  if (hexadecimal) {
    const std::string_view digits = old.substr(1);
    if (digits.empty() || digits.size() > 8) return false;
    std::uint64_t number = 0;
    for (const char c : digits) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
      number = number * 16 + static_cast<std::uint64_t>(HexDigit(c));
    }
    a = number > 2147483647u ? 0 : static_cast<Long>(number);
  } else {
    if (old.find('H') != std::string_view::npos) return false;
    const std::optional<Long> parsed = PlainLong(old);
    if (!parsed) return false;
    a = *parsed;
  }
  const Long combined = with_or ? (a | *b) : (a & *b);
  char text[16];
  char* end = text;
  if (hexadecimal) {
    *end++ = 'H';
    end = std::to_chars(end, text + sizeof text, static_cast<std::uint32_t>(combined), 16).ptr;
    for (char* c = text + 1; c != end; ++c) {
      if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
    }
  } else {
    end = std::to_chars(end, text + sizeof text, combined).ptr;
  }
  into.append(line, 0, equals + 1);
  into.append(text, end);
  into += '\n';
  return true;
}

// Mode "0": the line's head, its quotes and the "H" of a hexadecimal value stay, the old
// value is not read. False (and nothing appended) for a line without "=".
bool SetValue(std::string_view line, std::string_view value, std::string& into) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const auto apostrophe = line.find('\'');
  const auto dquote = line.find('"');
  std::string_view quote;
  if (apostrophe != std::string_view::npos &&
      line.find('\'', apostrophe + 1) != std::string_view::npos) {
    quote = "'";
  } else if (dquote != std::string_view::npos &&
             line.find('"', dquote + 1) != std::string_view::npos) {
    quote = "\"";
  }
  const bool hexadecimal = line.find('H', equals + 1) != std::string_view::npos;
  into.reserve(into.size() + equals + 1 + 2 * quote.size() + hexadecimal + value.size() + 1);
  into.append(line, 0, equals + 1);
  into.append(quote);
  if (hexadecimal) into += 'H';
  into.append(value);
  into.append(quote);
  into += '\n';
  return true;
}

// The short paths of ModifyMD, which read nothing but the line and never fail: mode "0",
// and "1"/"2" on a plain value (CombinedPlainValue). False for every other line.
bool ModifyPlain(std::string_view line, std::string_view value, std::string_view mode,
                 std::string& into) {
  if (mode == "0") return SetValue(line, value, into);
  if (mode == "1" || mode == "2") {
    const auto equals = line.find('=');
    return equals != std::string_view::npos &&
           CombinedPlainValue(line, value, mode == "1", equals, into);
  }
  return false;
}

void RemoveAll(std::string& text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

}  // namespace

Long HexToLong(std::string_view text) {
  const std::string digits = UpperCase(Trim(text, kSpaces));
  const std::string_view last =
      std::string_view(digits).substr(digits.size() > 8 ? digits.size() - 8 : 0);
  std::uint64_t value = 0;
  for (const char c : last) value = value * 16 + static_cast<std::uint64_t>(HexDigit(c));
  return value > 2147483647u ? 0 : static_cast<Long>(value);
}

std::string ModifyMD(TraceService& trace, const std::string& line, const std::string& value,
                     const std::string& mode) {
  if (std::string plain; ModifyPlain(line, value, mode, plain)) return plain;
  std::string result;
  Trap(
      [&] {
        const auto equals = line.find('=');
        if (equals == std::string::npos) throw Failure::InvalidArgument();
        std::string quote;
        std::string old;
        const auto apostrophe = line.find('\'');
        const auto apostrophe2 =
            apostrophe == std::string::npos ? apostrophe : line.find('\'', apostrophe + 1);
        const auto dquote = line.find('"');
        const auto dquote2 = dquote == std::string::npos ? dquote : line.find('"', dquote + 1);
        if (apostrophe2 != std::string::npos) {
          quote = "'";
          old = line.substr(apostrophe + 1, apostrophe2 - apostrophe - 1);
        } else if (dquote2 != std::string::npos) {
          // The opening quote stays in the value, so a text never reads as a number.
          quote = "\"";
          old = line.substr(dquote, dquote2 - dquote);
        } else {
          old = line.substr(equals + 1);
        }
        RemoveAll(old, '\n');
        const bool hexadecimal = line.find('H', equals + 1) != std::string::npos;
        if (hexadecimal) {
          RemoveAll(old, 'H');
          old = std::to_string(HexToLong(old));
        }
        std::string text;
        if (mode == "0") {
          text = (hexadecimal ? "H" : "") + value;
        } else if (mode == "1" || mode == "2") {
          const Long a = StrictLong(old);
          const Long b = StrictLong(value);
          const Long combined = mode == "1" ? (a | b) : (a & b);
          text = hexadecimal ? fmt::format("H{:X}", static_cast<std::uint32_t>(combined))
                             : std::to_string(combined);
        } else {
          throw Failure::InvalidArgument();
        }
        result = line.substr(0, equals + 1) + quote + text + quote + "\n";
      },
      [&](const Failure& f) {
        result.clear();
        WriteErrorLine(trace, {kSourceAlignment, 20, " ModifyMD() Error: "}, f);
      });
  return result;
}

namespace {

// Whether the entry is a free slot; raises for an index that is missing or not a number.
bool FreeSlot(std::string_view line) {
  const auto open = line.find('[');
  const auto close = line.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    throw Failure::InvalidArgument();
  }
  const Integer index = StrictInteger(line.substr(open + 1, close - open - 1));
  return index % 2 == 0 && line.find("\"\"") != std::string_view::npos;
}

}  // namespace

bool IsFree10712Slot(TraceService& trace, const std::string& line) {
  bool free = false;
  Trap([&] { free = FreeSlot(line); },
       [&](const Failure& f) {
         free = false;
         WriteErrorLine(trace, {kSourceAlignment, 21, "MD_Update() ", ErrorForm::kDescription}, f);
       });
  return free;
}

bool MachineDataRewriter::Passes(std::string_view line, bool) const {
  return ChangeOf(line) == nullptr;
}

int MachineDataRewriter::RewriteAlone(std::string_view line, std::string& into) const {
  const MachineDatumChange* row = ChangeOf(line);
  if (row == nullptr) {
    into.append(line);
    return kRewrittenAlone;
  }
  if (row->change == Change::kEmpty) return kRewrittenAlone;
  const char* const mode = ModeOf(row->change);
  return mode != nullptr && ModifyPlain(line, row->operand, mode, into) ? kRewrittenAlone
                                                                        : kOnlyRewrite;
}

bool MachineDataRewriter::RewritesQuietly(std::string_view line) const {
  const MachineDatumChange* row = ChangeOf(line);
  if (row == nullptr) return true;
  if (row->change != Change::kNameTable) return false;
  // NameTableEntry: no "SETPIECE" to report, an index that reads, and a line the short
  // path of ModifyMD sets, whatever the entries before.
  if (line.find("SETPIECE") != std::string_view::npos) return false;
  if (line.find('=') == std::string_view::npos) return false;
  try {
    static_cast<void>(FreeSlot(line));
  } catch (const Failure&) {
    return false;
  }
  return true;
}

std::string MachineDataRewriter::Rewrite(const std::string& line) {
  const MachineDatumChange* row = ChangeOf(line);
  if (row == nullptr) return line;
  if (row->change == Change::kEmpty) return "";
  if (row->change == Change::kNameTable) return NameTableEntry(line);
  return ModifyMD(trace_, line, row->operand, ModeOf(row->change));
}

// Enters SETPIECE into the first free even entry and TPGPIECE into the line after it.
std::string MachineDataRewriter::NameTableEntry(const std::string& line) {
  if (line.find("SETPIECE") != std::string::npos) {
    trace_.WriteTrace(kSourceAlignment, "MD_Update(): MD10712 schon umdefiniert (SETPIECE)");
    done_ = true;
  }
  // The slot test runs for every entry, also once the first entry is made.
  const bool free = IsFree10712Slot(trace_, line);
  if (!(first_entry_ || free) || done_) return line;
  if (!first_entry_) {
    first_entry_ = true;
    return ModifyMD(trace_, line, "SETPIECE", "0");
  }
  done_ = true;
  return ModifyMD(trace_, line, "TPGPIECE", "0");
}

}  // namespace tpgsim
