// The master data of scripted sessions: records given as XML texts per tool, and tools
// whose selection aborts with a given code and text.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "host/master_data_view.h"

namespace tpgsim {

struct ScriptedMasterDataSetup {
  std::map<std::string, std::string> records;                  // tool -> record XML
  std::map<std::string, std::pair<Long, std::string>> aborts;  // tool -> code, text
  std::set<std::string> fail;  // view operations that raise; "create": making the view
};

// The view operations a script may make fail.
const std::set<std::string>& ScriptedViewOperations();

// A tool's record key is the tool name itself.
class ScriptedMasterDataStore : public MasterDataStore {
 public:
  explicit ScriptedMasterDataStore(ScriptedMasterDataSetup setup) : setup_(std::move(setup)) {}
  std::optional<std::string> Find(const std::string& tool) override;
  std::string Read(const std::string& key) override;

 private:
  ScriptedMasterDataSetup setup_;
};

}  // namespace tpgsim
