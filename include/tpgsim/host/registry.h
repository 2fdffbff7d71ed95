// The system registry, reduced to what reading one value below a root key needs.
#pragma once

#include <cstdint>
#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

enum class RegistryType { kText, kDWord, kOther };

// Status codes of the registry calls (0 is success), as the platform numbers them.
enum RegistryStatus : Long {
  kRegistryOk = 0,
  kRegistryNotFound = 2,
  kRegistryAccessDenied = 5,
  kRegistryInvalidHandle = 6,
  kRegistryMoreData = 234,
  kRegistryCorrupt = 1009,
};

// A read-only registry. Every call returns a status code and never raises.
class RegistryStore {
 public:
  using Key = std::int64_t;
  virtual ~RegistryStore() = default;
  virtual Long OpenKey(const std::string& root, const std::string& path, Key& key) = 0;
  virtual Long QueryValue(Key key, const std::string& name, RegistryType& type, Long& size) = 0;
  // Text data as stored, including any terminating or embedded NUL characters.
  virtual Long ReadText(Key key, const std::string& name, std::string& data) = 0;
  virtual Long ReadDWord(Key key, const std::string& name, Long& value) = 0;
  virtual Long CloseKey(Key key) = 0;
};

}  // namespace tpgsim
