// Where host and component meet about the operator-panel folder: the registry value that
// names it. The host writes it, the component reads it.
#pragma once

#include <string>

#include "tpgsim/automation.h"
#include "tpgsim/host/registry.h"

namespace tpgsim {

inline constexpr const char* kPanelRegistryRoot = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kPanelRegistryKey = "SOFTWARE\\Valmora\\Kaldronix\\Quorvex";
inline constexpr const char* kPanelRegistryValue = "AppPath";

// Reads the panel folder: the text value cut at its first NUL. Returns the registry's
// status (kRegistryOk on success); `folder` stays untouched unless a text was read.
// Failures of the registry reach the caller.
Long ReadPanelFolder(RegistryStore& registry, std::string& folder);

}  // namespace tpgsim
