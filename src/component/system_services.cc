#include "component/system_services.h"

#include <cstdint>
#include <limits>

namespace tpgsim {
namespace {

std::string CollapseDoubleBackslashes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string PanelFolder(Host& host) {
  try {
    RegistryData value;
    if (ReadRegistryValue(host.registry, kPanelRegistryRoot, kPanelRegistryKey, kPanelRegistryValue,
                          value) != kRegistryOk) {
      return "";
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
      return text->substr(0, text->find('\0'));
    }
  } catch (...) {
  }
  return "";
}

}  // namespace

PanelPaths FillPanelPaths(Host& host, HostEnvironment& environment) {
  PanelPaths p;
  p.DataPath = environment.DataPath();
  p.RootPath = environment.RootPath();
  p.TmpPath = p.RootPath.substr(0, 2) + "\\tmp";
  try {
    host.files.CreateFolder(p.TmpPath);
  } catch (...) {
  }
  const std::string panel = PanelFolder(host);
  p.MmcPath = CollapseDoubleBackslashes(panel + "\\mmc2");
  p.AddOnPath = CollapseDoubleBackslashes(panel + "\\Add_on");
  p.UserPath = CollapseDoubleBackslashes(panel + "\\User");
  p.DhFolder = CollapseDoubleBackslashes(panel + "\\dh");
  p.PanelPath = CollapseDoubleBackslashes(panel + "\\quorvex");
  return p;
}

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

std::string ReadSetting(Host& host, const std::string& section, const std::string& key,
                        const std::string& def) {
  std::shared_ptr<HostEnvironment> environment = host.create_environment();
  const std::string path = Deref(environment).SettingsReadFolder() + kSettingsFileTail;
  std::string value = host.profiles.ReadString(path, section, key, def);
  if (value.size() > 249) value.resize(249);
  return value;
}

Integer WriteSetting(Host& host, const std::string& section, const std::string& key,
                     const std::string& value) {
  std::string folder;
  try {
    std::shared_ptr<HostEnvironment> environment = host.create_environment();
    folder = Deref(environment).SettingsWriteFolder();
  } catch (...) {
    folder.clear();
  }
  try {
    return host.profiles.WriteString(folder + kSettingsFileTail, section, key, value) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

Long TickDiff(Long start, Long now, Long fallback) {
  std::int64_t distance = static_cast<std::int64_t>(now) - start;
  // Across the wrap the counter went past its maximum and on from its minimum.
  if (start >= 0 && now < 0) distance += std::int64_t{1} << 32;
  if (distance > std::numeric_limits<Long>::max() || distance < std::numeric_limits<Long>::min()) {
    return fallback;
  }
  return static_cast<Long>(distance);
}

}  // namespace tpgsim
