// The real host's master data: a folder with one XML record file per tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/master_data_view.h"

namespace tpgsim {

// The file name of a tool's record: the tool name with every byte other than A-Z, a-z,
// 0-9, "_", "-" and a "." that is not the first character written as "%" and two upper-case
// hex digits, then ".xml". "T/12" is "T%2F12.xml", ".5" is "%2E5.xml". Different names
// give different files; letter case counts.
std::string RecordFileName(const std::string& tool);

// Reads records from `folder`, which must outlive the store. A tool has a record when its
// file exists; an empty tool name has none. Failures: 52 for a name whose file name would
// be longer than 255 bytes, 53 for a file that vanished, 75 for one that cannot be read,
// 5 for one larger than kMaxMasterDataRecord.
class FolderMasterDataStore : public MasterDataStore {
 public:
  explicit FolderMasterDataStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::optional<std::string> Find(const std::string& tool) override;
  std::string Read(const std::string& key) override;

 private:
  std::filesystem::path File(const std::string& tool) const;
  std::filesystem::path folder_;
};

}  // namespace tpgsim
