// Private-profile (INI-style) settings files: section lines and key=value lines.
#pragma once

#include <string>
#include <vector>

namespace tpgsim {

struct ProfileEntry {
  std::string section;
  std::string key;
  std::string value;
};

class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;
  // The key's value, or def when the file, the section or the key is missing.
  // Section and key names match without regard to letter case. Raises nothing.
  virtual std::string ReadString(const std::string& file, const std::string& section,
                                 const std::string& key, const std::string& def) = 0;
  // Creates the file, section or key when missing and replaces an existing value.
  // False when the file could not be written or a text would change the file's
  // structure (a line break or NUL anywhere; in a key "=", or a leading "[" or ";");
  // the file then stays as it was.
  virtual bool WriteString(const std::string& file, const std::string& section,
                           const std::string& key, const std::string& value) = 0;
  // The entries written in order as WriteString would write them one after the other,
  // but as one change of the file: read once, written once. One result per entry; a
  // file that cannot be written makes every result false.
  virtual std::vector<bool> WriteStrings(const std::string& file,
                                         const std::vector<ProfileEntry>& entries) {
    std::vector<bool> written;
    written.reserve(entries.size());
    for (const ProfileEntry& e : entries) {
      written.push_back(WriteString(file, e.section, e.key, e.value));
    }
    return written;
  }
};

}  // namespace tpgsim
