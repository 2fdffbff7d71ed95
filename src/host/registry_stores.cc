#include "host/registry_stores.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "host/console_text.h"

namespace tpgsim {
namespace {

std::string Fold(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string KeyName(const std::string& root, const std::string& path) {
  return Fold(path.empty() ? root : root + "\\" + path);
}

std::string DWordBytes(Long value) {
  auto bits = static_cast<std::uint32_t>(value);
  std::string bytes(4, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return bytes;
}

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

// A name of the file for a message.
std::string Quoted(const std::string& name) { return "\"" + Shortened(name) + "\""; }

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
    if (names_.back().insert(Fold(name)).second) return true;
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
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return fmt::format("cannot open the registry file {}", name);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fmt::format("cannot read the registry file {}", name);
  try {
    std::string problem = Fill(nlohmann::json::parse(text, DuplicateCheck()), registry);
    return problem.empty() ? problem : fmt::format("registry file {}: {}", name, problem);
  } catch (const Duplicate& d) {
    return fmt::format("registry file {}: {}", name, d.problem);
  } catch (const nlohmann::json::exception& e) {
    return fmt::format("registry file {}: {}", name, ParseProblem(e.what()));
  }
}

}  // namespace

bool IsRegistryRoot(const std::string& root) {
  static const char* const kRoots[] = {"hkey_local_machine", "hkey_current_user",
                                       "hkey_classes_root", "hkey_users", "hkey_current_config"};
  std::string folded = Fold(root);
  for (const char* known : kRoots) {
    if (folded == known) return true;
  }
  return false;
}

void MemoryRegistry::AddKey(const std::string& root, const std::string& path) {
  if (!IsRegistryRoot(root)) throw Failure::InvalidArgument();
  keys_[KeyName(root, path)];
}

void MemoryRegistry::SetText(const std::string& root, const std::string& path,
                             const std::string& name, const std::string& bytes) {
  Put(root, path, name, {RegistryType::kText, bytes + '\0'});
}

void MemoryRegistry::SetDWord(const std::string& root, const std::string& path,
                              const std::string& name, Long value) {
  Put(root, path, name, {RegistryType::kDWord, DWordBytes(value)});
}

void MemoryRegistry::SetOther(const std::string& root, const std::string& path,
                              const std::string& name, const std::string& bytes) {
  Put(root, path, name, {RegistryType::kOther, bytes});
}

void MemoryRegistry::Put(const std::string& root, const std::string& path, const std::string& name,
                         Value value) {
  if (!IsRegistryRoot(root)) throw Failure::InvalidArgument();
  keys_[KeyName(root, path)][Fold(name)] = std::move(value);
}

Long MemoryRegistry::OpenKey(const std::string& root, const std::string& path, Key& key) {
  if (!IsRegistryRoot(root)) return kRegistryInvalidHandle;
  std::string name = KeyName(root, path);
  std::string below = name + "\\";
  auto next = keys_.lower_bound(below);
  bool exists = path.empty() || keys_.count(name) > 0 ||
                (next != keys_.end() && next->first.starts_with(below));
  if (!exists) return kRegistryNotFound;
  key = next_handle_++;
  handles_.emplace(key, std::move(name));
  ++open_count_;
  return kRegistryOk;
}

const MemoryRegistry::Value* MemoryRegistry::Find(Key key, const std::string& name,
                                                  Long& status) const {
  auto handle = handles_.find(key);
  if (handle == handles_.end()) {
    status = kRegistryInvalidHandle;
    return nullptr;
  }
  status = kRegistryNotFound;
  auto values = keys_.find(handle->second);
  if (values == keys_.end()) return nullptr;
  auto value = values->second.find(Fold(name));
  if (value == values->second.end()) return nullptr;
  status = kRegistryOk;
  return &value->second;
}

Long MemoryRegistry::QueryValue(Key key, const std::string& name, RegistryType& type, Long& size) {
  Long status = kRegistryOk;
  const Value* value = Find(key, name, status);
  if (value == nullptr) return status;
  type = value->type;
  size = static_cast<Long>(value->data.size());
  return kRegistryOk;
}

Long MemoryRegistry::ReadText(Key key, const std::string& name, std::string& data) {
  Long status = kRegistryOk;
  const Value* value = Find(key, name, status);
  if (value == nullptr) return status;
  data = value->data;
  return kRegistryOk;
}

Long MemoryRegistry::ReadDWord(Key key, const std::string& name, Long& result) {
  Long status = kRegistryOk;
  const Value* value = Find(key, name, status);
  if (value == nullptr) return status;
  if (value->data.size() > 4) return kRegistryMoreData;
  std::uint32_t bits = 0;
  for (auto byte = value->data.rbegin(); byte != value->data.rend(); ++byte) {
    bits = (bits << 8) | static_cast<unsigned char>(*byte);
  }
  result = static_cast<Long>(bits);
  return kRegistryOk;
}

Long MemoryRegistry::CloseKey(Key key) {
  ++close_count_;
  return handles_.erase(key) > 0 ? kRegistryOk : kRegistryInvalidHandle;
}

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
