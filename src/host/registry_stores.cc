#include "host/registry_stores.h"

#include <limits>

#include "util/text.h"

namespace tpgsim {
namespace {

std::string Fold(std::string_view text) { return FoldCase(text); }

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

}  // namespace tpgsim
