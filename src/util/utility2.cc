#include "util/utility2.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/text.h"

namespace tpgsim {
namespace {

constexpr Long kCheckNCNameCode = 22;
constexpr Long kExtractNCNameCode = 23;
constexpr Long kStringParserCode = 25;
constexpr Long kGSubCode = 27;
// Character positions are held in signed 16 bits.
constexpr std::size_t kMaxPosition = kMaxParsedLine;

// Component texts are trimmed of spaces only.
constexpr std::string_view TrimSpaces(std::string_view text) { return Trim(text, kSpaces); }

std::string Upper(std::string_view text) { return UpperCase(text); }

bool StartsWithUpper(std::string_view text, std::string_view upper_prefix) {
  return text.size() >= upper_prefix.size() &&
         Upper(text.substr(0, upper_prefix.size())) == upper_prefix;
}

bool EndsWithUpper(std::string_view text, std::string_view upper_suffix) {
  return text.size() >= upper_suffix.size() &&
         Upper(text.substr(text.size() - upper_suffix.size())) == upper_suffix;
}

void DropLeadingBackslash(std::string& text) {
  if (!text.empty() && text.front() == '\\') text.erase(0, 1);
}

// The error line of a trap; call only inside a catch block.
void WriteFailure(TraceService& trace, Long code, std::string_view prefix) {
  const Failure failure = CurrentFailure();
  trace.WriteError(kSourceUtilities, code,
                   fmt::format("{}{} ({})", prefix, failure.description(), failure.number()));
}

double TimeValue(std::string text) {
  if (text.empty()) return 0;
  std::replace(text.begin(), text.end(), ',', '.');
  return StrictValue(text);
}

// Rounds the 15-significant-digit decimal text, not the binary value, so that 12.345
// gives 12.35; one or two decimals, "." as the point.
std::string TimeText(double difference) {
  const std::string sci = fmt::format("{:.14e}", std::fabs(difference));  // d.ddd...de±x
  const auto e = sci.find('e');
  const std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
  const char* exponent_begin = sci.data() + e + 1;
  if (*exponent_begin == '+') ++exponent_begin;
  int exponent = 0;
  std::from_chars(exponent_begin, sci.data() + sci.size(), exponent);

  std::string integer = "0";
  std::string decimals;
  if (exponent >= 0) {
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    integer = digits.substr(0, integer_digits);
    integer.resize(integer_digits, '0');
    if (integer_digits < digits.size()) decimals = digits.substr(integer_digits);
  } else if (exponent >= -3) {
    decimals = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  decimals.resize(3, '0');

  std::string hundredths = integer + decimals.substr(0, 2);
  if (decimals[2] >= '5') {
    auto i = hundredths.size();
    while (i > 0 && hundredths[i - 1] == '9') hundredths[--i] = '0';
    if (i == 0) {
      hundredths.insert(0, 1, '1');
    } else {
      ++hundredths[i - 1];
    }
  }
  std::string text = difference < 0 ? "-" : "";
  text += std::string_view(hundredths).substr(0, hundredths.size() - 2);
  text += '.';
  text += hundredths[hundredths.size() - 2];
  if (hundredths.back() != '0') text += hundredths.back();
  return text;
}

}  // namespace

std::string checkNCName(TraceService& trace, const std::string& name) {
  std::string result = name;
  try {
    trace.WriteTrace(kSourceUtilities, "Utility2.checkNCName: Parameter=<" + name + ">");
    std::string short_form(TrimSpaces(name));
    if (short_form.empty()) return "";
    if (EndsWithUpper(short_form, ".MPF")) short_form.resize(short_form.size() - 4);
    DropLeadingBackslash(short_form);
    if (StartsWithUpper(short_form, "MPF.DIR")) short_form.erase(0, 7);
    if (StartsWithUpper(short_form, "WKS.DIR")) short_form.erase(0, 7);
    DropLeadingBackslash(short_form);
    if (const auto wpd = Upper(short_form).find(".WPD"); wpd != std::string::npos) {
      short_form.erase(wpd, 4);
    }

    std::string path;
    if (const auto slash = short_form.find('\\'); slash != std::string::npos) {
      path =
          "\\WKS.DIR\\" + short_form.substr(0, slash) + ".WPD" + short_form.substr(slash) + ".MPF";
    } else {
      path = "\\MPF.DIR\\" + short_form + ".MPF";
    }
    result = short_form + ".MPF";
    trace.WriteTrace(kSourceUtilities, "Utility2.checkNCName: Gelieferte Namen=<" + result +
                                           ">  und  <" + path + ">");
    return path;
  } catch (...) {
    WriteFailure(trace, kCheckNCNameCode, "Utility2.checkNCName:");
    return result;
  }
}

std::string extractNCName(TraceService& trace, const std::string& path) {
  const std::string_view work = TrimSpaces(path);
  try {
    if (work.empty()) return path;
    const std::string upper = Upper(work);
    std::string result;
    if (upper.find("MPF.DIR") != std::string::npos) {
      const auto last = work.rfind('\\');
      result = last == std::string_view::npos ? path : std::string(work.substr(last + 1));
    } else if (upper.find("WKS.DIR") != std::string::npos) {
      const auto wpd = upper.find(".WPD");
      if (wpd == std::string::npos) throw Failure::InvalidArgument();
      const auto before = work.rfind('\\', wpd);
      if (before == std::string_view::npos) {
        result = path;
      } else {
        result = std::string(work.substr(before + 1, wpd - before - 1));
        result += work.substr(work.rfind('\\'));
      }
    } else {
      result = work;
    }
    if (Upper(result).find(".MPF") != std::string::npos) result.resize(result.size() - 4);
    return result;
  } catch (...) {
    WriteFailure(trace, kExtractNCNameCode, "Utility2.extractNCName:");
    return std::string(work);
  }
}

SeparatorSet::SeparatorSet(const std::vector<std::string>& separators) {
  for (const auto& separator : separators) {
    if (separator.size() == 1) is_separator_[static_cast<unsigned char>(separator[0])] = true;
  }
}

std::string StringParser(TraceService& trace, std::string_view line, Long index,
                         const std::vector<std::string>& separators) {
  return ParseToken(trace, line, index, SeparatorSet(separators));
}

// One pass up to the requested token; only the result is allocated. The token count and
// its start are updated without a branch, as separators come at no predictable place.
std::string ParseToken(TraceService& trace, std::string_view line, Long index,
                       const SeparatorSet& separators) {
  try {
    if (line.size() > kMaxParsedLine) throw Failure::Overflow();
    if (index < 1) return "";
    Long number = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const bool separator = separators.Has(line[i]);
      number += separator;
      if (number == index) return std::string(TrimSpaces(line.substr(start, i - start)));
      start = separator ? i + 1 : start;
    }
    // The last piece loses its last character, whatever it is (usually the ")").
    if (start < line.size() && ++number == index) {
      return std::string(TrimSpaces(line.substr(start, line.size() - 1 - start)));
    }
    return "";
  } catch (...) {
    WriteFailure(trace, kStringParserCode, "Utility2.StringParser:");
    return "";
  }
}

std::string gSub(TraceService& trace, const std::string& a, const std::string& b) {
  try {
    const double difference = TimeValue(a) - TimeValue(b);
    if (!std::isfinite(difference)) throw Failure::Overflow();
    return TimeText(difference);
  } catch (...) {
    WriteFailure(trace, kGSubCode, "Utility2.gSub:");
    return "";
  }
}

std::string CutAtApostrophe(const std::string& line) {
  const auto at = line.find('\'');
  if (at == std::string::npos) return line;
  if (at >= kMaxPosition) throw Failure::Overflow();
  return std::string(TrimSpaces(std::string_view(line).substr(0, at))) + '\n';
}

bool LocalFileExists(FileSystem& files, const std::string& path) {
  try {
    std::string name = path;
    if (name.size() > 1 && name.back() == '\\') name.pop_back();
    static_cast<void>(files.FileLength(name));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tpgsim
