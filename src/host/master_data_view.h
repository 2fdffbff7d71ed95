// The tool master-data view over a store of records, shared by the scripted and the real
// host: it answers each selection and read by posting its event to the loop, so the answer
// arrives after the call has returned, as the component expects.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tpgsim/host/message_loop.h"
#include "tpgsim/host/tool_master_data_view.h"

namespace tpgsim {

// Where the records come from. Called on the loop thread; a Failure becomes the view's
// OnAbort with the failure's number and description.
class MasterDataStore {
 public:
  virtual ~MasterDataStore() = default;
  // The key of the tool's record, nullopt when the tool has none.
  virtual std::optional<std::string> Find(const std::string& tool) = 0;
  // The XML text of the record with this key.
  virtual std::string Read(const std::string& key) = 0;
};

// The largest record text a view parses; a longer one is refused with OnAbort.
inline constexpr std::size_t kMaxMasterDataRecord = 1 << 20;

// A record named by its key.
std::shared_ptr<MasterDataRecord> MakeMasterDataRecord();

// The parsed record text; Failure 5 naming `key` for text that is not well-formed XML or
// holds no element.
std::shared_ptr<ToolMasterData> ParseMasterData(const std::string& key, const std::string& xml);

class StoreMasterDataView : public ToolMasterDataView {
 public:
  // Every call but the property reads goes to `recorder` (when set) as an operation
  // name and its arguments. The loop and the store outlive the view.
  using Recorder = std::function<void(const std::string& op, const nlohmann::ordered_json& args)>;
  StoreMasterDataView(MessageLoop& loop, MasterDataStore& store, Recorder recorder = {});
  ~StoreMasterDataView() override;

  void SetEventSink(ToolMasterDataViewEvents* sink) override { *sink_ = sink; }
  ToolMasterDataViewEvents* EventSink() const { return *sink_; }

  void CloseView() override;
  std::string ViewName() override { return name_; }
  void SetViewName(const std::string& name) override;
  Integer RecordCount() override { return found_ ? 1 : 0; }
  std::shared_ptr<MasterDataRecord> Item(Integer index) override;
  Long SelectTool(const std::string& tool, const std::string& magazine, const std::string& place,
                  Long kind, const std::string& filter) override;
  void ReadToolMasterData(std::shared_ptr<MasterDataRecord> record, Long mode,
                          const std::string& scope, Long with_edges, const std::string& filter,
                          Long flags) override;

 private:
  void Record(const char* op, nlohmann::ordered_json args);
  void PostAbort(const Failure& f);

  MessageLoop& loop_;
  MasterDataStore& store_;
  Recorder recorder_;
  std::string name_;
  std::optional<std::string> found_;  // the key of the last selection's record
  // Shared with posted answers, so an answer after closing or destruction goes nowhere.
  std::shared_ptr<ToolMasterDataViewEvents*> sink_ = std::make_shared<ToolMasterDataViewEvents*>();
};

}  // namespace tpgsim
