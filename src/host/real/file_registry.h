// The registry of the command-line host: a JSON file read once into an in-memory registry.
#pragma once

#include <filesystem>
#include <string>

#include "host/registry_stores.h"

namespace tpgsim {

// The command-line host's registry, read once from a JSON file of the form
//   {"HKEY_LOCAL_MACHINE\\SOFTWARE\\A": {"AppPath": "D:\\Panel", "Count": {"dword": 5},
//    "Blob": {"binary": "bytes"}, ...}, ...}
// where a dword is a number from -2^31 to 2^32-1. A missing file is an empty registry. A
// file that cannot be read or understood never raises: every OpenKey then answers
// kRegistryCorrupt, and Problem() says why.
class FileRegistry : public RegistryStore {
 public:
  explicit FileRegistry(const std::filesystem::path& file);

  // Empty when the file was read (or is missing).
  const std::string& Problem() const { return problem_; }

  Long OpenKey(const std::string& root, const std::string& path, Key& key) override;
  Long QueryValue(Key key, const std::string& name, RegistryType& type, Long& size) override;
  Long ReadText(Key key, const std::string& name, std::string& data) override;
  Long ReadDWord(Key key, const std::string& name, Long& value) override;
  Long CloseKey(Key key) override;

 private:
  MemoryRegistry memory_;
  std::string problem_;
};

}  // namespace tpgsim
