#include "util/xml.h"

#include <algorithm>
#include <charconv>

#include "util/numbers.h"
#include "util/text.h"

namespace tpgsim {

pugi::xml_node SelectSingleNode(pugi::xml_node context, const std::string& xpath) {
  if (!context) throw Failure::ObjectNotSet();
  try {
    return context.select_node(xpath.c_str()).node();
  } catch (const pugi::xpath_exception& e) {
    throw Failure(kInvalidArgument, std::string("XPath: ") + e.what());
  }
}

Variant NodeTypedValue(pugi::xml_node element) {
  const std::string text = element.text().get();
  const std::string type = FoldCase(element.attribute("dt:dt").value());
  if (type.empty() || type == "string") return text;
  if (type == "boolean") {
    const std::string_view t = Trim(text, kSpacesTabsCrLf);
    if (t == "1" || t == "true") return true;
    if (t == "0" || t == "false") return false;
    throw Failure::TypeMismatch();
  }
  static const char* const kIntegers[] = {"int", "i1",  "i2",  "i4", "i8",
                                          "ui1", "ui2", "ui4", "ui8"};
  if (std::find(std::begin(kIntegers), std::end(kIntegers), type) != std::end(kIntegers)) {
    const std::string_view t = Trim(text, kSpacesTabsCrLf);
    std::int64_t value = 0;
    const char* first = t.data();
    if (!t.empty() && t[0] == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
      throw Failure::TypeMismatch();
    }
    return value;
  }
  if (type == "r4" || type == "r8" || type == "float" || type == "number") {
    return StrictValue(text);
  }
  return text;
}

}  // namespace tpgsim
