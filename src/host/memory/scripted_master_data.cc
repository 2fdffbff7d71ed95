#include "host/memory/scripted_master_data.h"

namespace tpgsim {

const std::set<std::string>& ScriptedViewOperations() {
  static const std::set<std::string> ops = {"create",     "CloseView", "ViewName",
                                            "SelectTool", "Item",      "ReadToolMasterData"};
  return ops;
}

std::optional<std::string> ScriptedMasterDataStore::Find(const std::string& tool) {
  if (auto abort = setup_.aborts.find(tool); abort != setup_.aborts.end()) {
    throw Failure(abort->second.first, abort->second.second);
  }
  if (setup_.records.count(tool) == 0) return std::nullopt;
  return tool;
}

std::string ScriptedMasterDataStore::Read(const std::string& key) {
  auto record = setup_.records.find(key);
  if (record == setup_.records.end()) {
    throw Failure(kFileNotFound, "no master-data record " + key);
  }
  return record->second;
}

}  // namespace tpgsim
