// Reading the JSON of a session script: every reader names the key it was given, so an
// invalid script is refused with a message that points at the fault.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "script/script_runner.h"
#include "script/transcript.h"
#include "tpgsim/automation.h"

namespace tpgsim::script_json {

using Json = nlohmann::json;

[[noreturn]] inline void Invalid(const std::string& where, const std::string& what) {
  throw ScriptError(where + ": " + what);
}

inline void OnlyKeys(const Json& object, const std::string& where, std::set<std::string> allowed) {
  if (!object.is_object()) Invalid(where, "expected an object");
  for (const auto& [key, value] : object.items()) {
    if (!allowed.count(key)) Invalid(where, "unknown key \"" + key + "\"");
  }
}

inline std::string Text(const Json& v, const std::string& where) {
  if (!v.is_string()) Invalid(where, "expected a text");
  return v.get<std::string>();
}

inline std::int64_t Whole(const Json& v, const std::string& where, std::int64_t lo,
                          std::int64_t hi) {
  if (!v.is_number_integer()) Invalid(where, "expected a whole number");
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) {
    Invalid(where, "number out of range");
  }
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) Invalid(where, "number out of range");
  return n;
}

inline bool Flag(const Json& v, const std::string& where) {
  if (!v.is_boolean()) Invalid(where, "expected true or false");
  return v.get<bool>();
}

inline std::vector<std::string> Texts(const Json& v, const std::string& where) {
  if (!v.is_array()) Invalid(where, "expected an array of texts");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    out.push_back(Text(v[i], where + "[" + std::to_string(i) + "]"));
  }
  return out;
}

inline constexpr const char* kDateTimeExpected = "expected a date and time YYYY-MM-DDTHH:MM:SS";

// A text as a JSON string, so that a message shows every byte of it plainly.
inline std::string DumpJsonText(const std::string& text) {
  return DumpJsonBytes(nlohmann::ordered_json(text));
}

inline constexpr std::int64_t kLongMin = std::numeric_limits<Long>::min();
inline constexpr std::int64_t kLongMax = std::numeric_limits<Long>::max();
inline constexpr std::int64_t kIntMin = std::numeric_limits<Integer>::min();
inline constexpr std::int64_t kIntMax = std::numeric_limits<Integer>::max();

inline std::map<std::string, std::string> TextMap(const Json& v, const std::string& where) {
  if (!v.is_object()) Invalid(where, "expected an object of texts");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) out[key] = Text(value, where + "." + key);
  return out;
}

}  // namespace tpgsim::script_json
