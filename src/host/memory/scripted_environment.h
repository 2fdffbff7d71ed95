// The environment of scripted sessions and tests: each folder getter answers its text or,
// when the setup leaves it unset, fails; the configuration getter likewise.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "tpgsim/host/config_document.h"
#include "tpgsim/host/host_environment.h"

namespace tpgsim {

struct EnvironmentSetup {
  std::array<std::optional<std::string>, 4> folders;  // Root, Data, SettingsRead, Write
  std::shared_ptr<ConfigDocument> config;             // null: the getter fails
  std::string config_problem;                         // why it fails
};

// Reads `setup` (which must outlive it) at every call. The getters raise Failure 440.
class ScriptedEnvironment : public HostEnvironment {
 public:
  explicit ScriptedEnvironment(const EnvironmentSetup& setup) : setup_(setup) {}
  std::string DataPath() override { return Folder(1, "DataPath"); }
  std::string RootPath() override { return Folder(0, "RootPath"); }
  std::string SettingsReadFolder() override { return Folder(2, "SettingsReadFolder"); }
  std::string SettingsWriteFolder() override { return Folder(3, "SettingsWriteFolder"); }
  std::shared_ptr<ConfigDocument> Configuration() override;

 private:
  std::string Folder(int index, const char* name);
  const EnvironmentSetup& setup_;
};

}  // namespace tpgsim
