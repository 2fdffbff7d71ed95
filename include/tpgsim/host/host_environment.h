// The host's environment object: folders and the configuration document.
#pragma once

#include <memory>
#include <string>

#include "tpgsim/host/config_document.h"

namespace tpgsim {

// Each getter raises Failure when the host cannot answer.
class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;
  virtual std::string DataPath() = 0;
  virtual std::string RootPath() = 0;
  // Folder texts without a trailing backslash.
  virtual std::string SettingsReadFolder() = 0;
  virtual std::string SettingsWriteFolder() = 0;
  virtual std::shared_ptr<ConfigDocument> Configuration() = 0;
};

}  // namespace tpgsim
