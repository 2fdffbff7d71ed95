// One registry value read through its key: open, query, read, close.
#pragma once

#include <string>
#include <variant>

#include "tpgsim/automation.h"
#include "tpgsim/host/registry.h"

namespace tpgsim {

// Status code (0 = success); on success `value` holds a text or a number, and stays
// monostate for a value of another type.
using RegistryData = std::variant<std::monostate, std::string, Long>;
Long ReadRegistryValue(RegistryStore& registry, const std::string& root, const std::string& key,
                       const std::string& name, RegistryData& value);

}  // namespace tpgsim
