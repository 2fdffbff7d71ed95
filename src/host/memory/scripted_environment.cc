#include "host/memory/scripted_environment.h"

#include "tpgsim/automation.h"

namespace tpgsim {

std::string ScriptedEnvironment::Folder(int index, const char* name) {
  const auto& value = setup_.folders[static_cast<std::size_t>(index)];
  if (!value) {
    throw Failure(kAutomationError, std::string("HostEnvironment.") + name + " is not available");
  }
  return *value;
}

std::shared_ptr<ConfigDocument> ScriptedEnvironment::Configuration() {
  if (!setup_.config) throw Failure(kAutomationError, setup_.config_problem);
  return setup_.config;
}

}  // namespace tpgsim
