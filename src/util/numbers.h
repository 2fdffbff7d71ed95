// The two ways the component reads numbers out of texts, and the strict integer
// conversions. None of them depends on the C library's locale.
#pragma once

#include <string>
#include <string_view>

#include "tpgsim/automation.h"

namespace tpgsim {

// Leading value: blanks, tabs and line feeds are ignored wherever they stand; an optional
// sign, digits, an optional "." with digits and an optional exponent are read from the
// start; reading stops at the first other character; no number at the start reads as 0.
// Raises Failure 6 (overflow) only for a number beyond the range of a double.
double LeadingValue(std::string_view text);

// Strict value: the whole text, apart from leading and trailing blanks, must be a decimal
// number with "." as the decimal point. Raises Failure 13 (type mismatch) otherwise,
// including for an empty text, and 6 beyond the range of a double.
double StrictValue(std::string_view text);

// Rounds to the nearest integer, a half to the even neighbour; Failure 6 outside range.
Integer RoundToInteger(double value);
Long RoundToLong(double value);

// Strict conversions of a text: StrictValue, then the rounding above.
Integer StrictInteger(std::string_view text);
Long StrictLong(std::string_view text);

// Strict conversion of a late-bound value: a text as StrictInteger, a number rounded,
// a Boolean as -1 or 0, an empty value as 0.
Integer VariantToInteger(const Variant& value);
// A late-bound value as text: numbers with "." and up to 15 significant digits,
// Booleans as "True" / "False", an empty value as "".
std::string VariantToText(const Variant& value);

// A truth value as the trace lines write it: "True" or "False".
inline std::string BoolText(bool b) { return b ? "True" : "False"; }

}  // namespace tpgsim
