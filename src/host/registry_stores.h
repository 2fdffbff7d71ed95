// The in-memory registry store: values put in by code (scripted sessions, tests), and the
// storage the registry file of the command-line host is read into. Keys and value names
// are kept without regard to ASCII letter case, and read like the platform: text data
// carries its terminating NUL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tpgsim/host/registry.h"

namespace tpgsim {

// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG
// in any letter case. OpenKey answers kRegistryInvalidHandle for any other root.
bool IsRegistryRoot(const std::string& root);

// Keys exist when a value or AddKey put them there, with every key above them; an empty
// path opens the root itself. Handles are never reused. Loop thread only.
class MemoryRegistry : public RegistryStore {
 public:
  // Each raises Failure 5 for a root that IsRegistryRoot refuses.
  void AddKey(const std::string& root, const std::string& path);
  // Stored as the bytes followed by a NUL, so its size is one more than the bytes.
  void SetText(const std::string& root, const std::string& path, const std::string& name,
               const std::string& bytes);
  void SetDWord(const std::string& root, const std::string& path, const std::string& name,
                Long value);
  // A value of any other type, stored as the bytes.
  void SetOther(const std::string& root, const std::string& path, const std::string& name,
                const std::string& bytes);

  // Handle accounting: successful opens, every CloseKey call (a bad handle included),
  // handles still open. Every key closed exactly once: OpenCount() == CloseCount() and
  // OpenHandles() == 0.
  int OpenCount() const { return open_count_; }
  int CloseCount() const { return close_count_; }
  int OpenHandles() const { return static_cast<int>(handles_.size()); }

  Long OpenKey(const std::string& root, const std::string& path, Key& key) override;
  // A missing value answers kRegistryNotFound.
  Long QueryValue(Key key, const std::string& name, RegistryType& type, Long& size) override;
  // The stored data of a value of any type (a DWord as 4 bytes, lowest first).
  Long ReadText(Key key, const std::string& name, std::string& data) override;
  // Reads the data into 4 bytes, lowest first: kRegistryMoreData when it is longer.
  Long ReadDWord(Key key, const std::string& name, Long& value) override;
  Long CloseKey(Key key) override;

 private:
  struct Value {
    RegistryType type;
    std::string data;
  };
  using Values = std::map<std::string, Value>;

  void Put(const std::string& root, const std::string& path, const std::string& name, Value value);
  const Value* Find(Key key, const std::string& name, Long& status) const;

  // By folded key name ("hkey_local_machine\software\...") and folded value name.
  std::map<std::string, Values> keys_;
  std::map<Key, std::string> handles_;
  Key next_handle_ = 1;
  int open_count_ = 0;
  int close_count_ = 0;
};

}  // namespace tpgsim
