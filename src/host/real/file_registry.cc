#include "host/real/file_registry.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "host/console_text.h"
#include "host/real/native_files.h"
#include "util/text.h"

namespace tpgsim {
namespace {

// Reads {"dword": N} into `value`; false for any other shape or a number out of range.
bool ReadDWordShape(const nlohmann::json& json, Long& value) {
  if (!json.is_object() || json.size() != 1 || !json.contains("dword")) return false;
  const auto& number = json.at("dword");
  if (number.is_number_unsigned()) {
    auto bits = number.get<std::uint64_t>();
    if (bits > std::numeric_limits<std::uint32_t>::max()) return false;
    value = static_cast<Long>(static_cast<std::uint32_t>(bits));
    return true;
  }
  if (!number.is_number_integer()) return false;
  auto signed_value = number.get<std::int64_t>();
  if (signed_value < std::numeric_limits<Long>::min()) return false;
  value = static_cast<Long>(signed_value);
  return true;
}

// Raised while parsing: a name given twice in one object.
struct Duplicate {
  std::string problem;
};

// Refuses a name that an object of the document gives twice, also when the two differ
// only in letter case: the store would keep one of them without a word.
class DuplicateCheck {
 public:
  bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) names_.emplace_back();
    if (event == Event::object_end) names_.pop_back();
    if (event != Event::key || names_.empty()) return true;
    const std::string& name = parsed.get_ref<const std::string&>();
    if (names_.size() == 1) key_ = name;
    if (names_.size() == 2) value_ = name;
    if (names_.back().insert(FoldCase(name)).second) return true;
    const char* const kCase = " (letter case does not count)";
    if (names_.size() == 1) throw Duplicate{"key " + Quoted(name) + " given twice" + kCase};
    if (names_.size() == 2) {
      throw Duplicate{"value " + Quoted(name) + " of key " + Quoted(key_) + " given twice" + kCase};
    }
    throw Duplicate{Quoted(name) + " given twice in value " + Quoted(value_) + " of key " +
                    Quoted(key_)};
  }

 private:
  std::vector<std::set<std::string>> names_;  // folded, one set per open object
  std::string key_;
  std::string value_;
};

// The parser's message with the text it quotes cut short.
std::string ParseProblem(const std::string& what) {
  const std::string kQuote = "last read: ";
  const std::size_t at = what.find(kQuote);
  if (at == std::string::npos) return what;
  return what.substr(0, at + kQuote.size()) + Shortened(what.substr(at + kQuote.size()));
}

// Fills `registry` from a parsed document; returns the problem, empty when there is none.
std::string Fill(const nlohmann::json& document, MemoryRegistry& registry) {
  if (!document.is_object()) return "the file must hold one object of keys";
  for (const auto& key : document.items()) {
    const std::string& key_name = key.key();
    auto separator = key_name.find('\\');
    std::string root = key_name.substr(0, separator);
    std::string path = separator == std::string::npos ? "" : key_name.substr(separator + 1);
    if (!IsRegistryRoot(root)) {
      return fmt::format("key {} does not start with a root key such as HKEY_LOCAL_MACHINE",
                         Quoted(key_name));
    }
    if (!key.value().is_object())
      return fmt::format("key {} must hold an object", Quoted(key_name));
    registry.AddKey(root, path);
    for (const auto& value : key.value().items()) {
      const auto& json = value.value();
      Long number = 0;
      if (json.is_string()) {
        registry.SetText(root, path, value.key(), json.get<std::string>());
      } else if (ReadDWordShape(json, number)) {
        registry.SetDWord(root, path, value.key(), number);
      } else if (json.is_object() && json.size() == 1 && json.contains("binary") &&
                 json.at("binary").is_string()) {
        registry.SetOther(root, path, value.key(), json.at("binary").get<std::string>());
      } else {
        return fmt::format(
            "value {} of key {} must be a text, {{\"dword\": N}} with N from -2147483648 "
            "to 4294967295, or {{\"binary\": TEXT}}",
            Quoted(value.key()), Quoted(key_name));
      }
    }
  }
  return {};
}

std::string Load(const std::filesystem::path& file, MemoryRegistry& registry) {
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  std::string name = file.string();
  if (error) return fmt::format("cannot read the registry file {}: {}", name, error.message());
  if (std::filesystem::is_directory(status)) {
    return fmt::format("the registry file {} is a folder", name);
  }
  std::string why;
  const std::optional<std::string> text = ReadRegular(file, &why);
  if (!text) return fmt::format("cannot read the registry file {}: {}", name, why);
  try {
    std::string problem = Fill(nlohmann::json::parse(*text, DuplicateCheck()), registry);
    return problem.empty() ? problem : fmt::format("registry file {}: {}", name, problem);
  } catch (const Duplicate& d) {
    return fmt::format("registry file {}: {}", name, d.problem);
  } catch (const nlohmann::json::exception& e) {
    return fmt::format("registry file {}: {}", name, ParseProblem(e.what()));
  }
}

}  // namespace

FileRegistry::FileRegistry(const std::filesystem::path& file) : problem_(Load(file, memory_)) {}

Long FileRegistry::OpenKey(const std::string& root, const std::string& path, Key& key) {
  if (!problem_.empty()) return kRegistryCorrupt;
  return memory_.OpenKey(root, path, key);
}

Long FileRegistry::QueryValue(Key key, const std::string& name, RegistryType& type, Long& size) {
  return memory_.QueryValue(key, name, type, size);
}

Long FileRegistry::ReadText(Key key, const std::string& name, std::string& data) {
  return memory_.ReadText(key, name, data);
}

Long FileRegistry::ReadDWord(Key key, const std::string& name, Long& value) {
  return memory_.ReadDWord(key, name, value);
}

Long FileRegistry::CloseKey(Key key) { return memory_.CloseKey(key); }

}  // namespace tpgsim
