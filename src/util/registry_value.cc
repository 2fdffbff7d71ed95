#include "util/registry_value.h"

#include "tpgsim/panel_folder.h"

namespace tpgsim {

Long ReadRegistryValue(RegistryStore& registry, const std::string& root, const std::string& key,
                       const std::string& name, RegistryData& value) {
  RegistryStore::Key handle = 0;
  Long status = registry.OpenKey(root, key, handle);
  if (status != kRegistryOk) return status;
  RegistryType type = RegistryType::kOther;
  Long size = 0;
  status = registry.QueryValue(handle, name, type, size);
  if (status == kRegistryOk) {
    if (type == RegistryType::kText) {
      std::string data;
      status = registry.ReadText(handle, name, data);
      if (status == kRegistryOk) value = std::move(data);
    } else if (type == RegistryType::kDWord) {
      Long number = 0;
      status = registry.ReadDWord(handle, name, number);
      if (status == kRegistryOk) value = number;
    }
  }
  const Long closed = registry.CloseKey(handle);
  return status != kRegistryOk ? status : closed;
}

Long ReadPanelFolder(RegistryStore& registry, std::string& folder) {
  RegistryData value;
  const Long status = ReadRegistryValue(registry, kPanelRegistryRoot, kPanelRegistryKey,
                                        kPanelRegistryValue, value);
  if (status != kRegistryOk) return status;
  if (const auto* text = std::get_if<std::string>(&value))
    folder = text->substr(0, text->find('\0'));
  return status;
}

}  // namespace tpgsim
