#include "host/master_data_view.h"

#include <fmt/format.h>

namespace tpgsim {
namespace {

class KeyRecord : public MasterDataRecord {
 public:
  std::string RecordKey() override { return key_; }
  void SetRecordKey(const std::string& key) override { key_ = key; }

 private:
  std::string key_;
};

class ParsedMasterData : public ToolMasterData {
 public:
  explicit ParsedMasterData(std::unique_ptr<pugi::xml_document> doc) : doc_(std::move(doc)) {}
  pugi::xml_node XmlNode() override { return doc_->document_element(); }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

}  // namespace

std::shared_ptr<MasterDataRecord> MakeMasterDataRecord() { return std::make_shared<KeyRecord>(); }

std::shared_ptr<ToolMasterData> ParseMasterData(const std::string& key, const std::string& xml) {
  if (xml.size() > kMaxMasterDataRecord) {
    throw Failure(kInvalidArgument, fmt::format("master-data record {} is larger than {} bytes",
                                                key, kMaxMasterDataRecord));
  }
  auto doc = std::make_unique<pugi::xml_document>();
  // Default parsing: a document type declaration is skipped, its entities never expanded.
  const pugi::xml_parse_result result = doc->load_buffer(xml.data(), xml.size());
  if (!result) {
    throw Failure(kInvalidArgument,
                  fmt::format("master-data record {} is not well-formed XML: {} at offset {}", key,
                              result.description(), result.offset));
  }
  if (!doc->document_element()) {
    throw Failure(kInvalidArgument, fmt::format("master-data record {} holds no element", key));
  }
  return std::make_shared<ParsedMasterData>(std::move(doc));
}

StoreMasterDataView::StoreMasterDataView(MessageLoop& loop, MasterDataStore& store,
                                         Recorder recorder)
    : loop_(loop), store_(store), recorder_(std::move(recorder)) {}

StoreMasterDataView::~StoreMasterDataView() { *sink_ = nullptr; }

void StoreMasterDataView::Record(const char* op, nlohmann::ordered_json args) {
  if (recorder_) recorder_(op, args);
}

void StoreMasterDataView::CloseView() {
  Record("CloseView", nlohmann::ordered_json::array());
  *sink_ = nullptr;
  found_.reset();
}

void StoreMasterDataView::SetViewName(const std::string& name) {
  Record("ViewName", {name});
  name_ = name;
}

std::shared_ptr<MasterDataRecord> StoreMasterDataView::Item(Integer index) {
  Record("Item", {index});
  if (index != 1 || !found_) throw Failure::SubscriptOutOfRange();
  auto record = MakeMasterDataRecord();
  record->SetRecordKey(*found_);
  return record;
}

void StoreMasterDataView::PostAbort(const Failure& f) {
  loop_.Post([sink = sink_, code = f.number(), text = f.description()] {
    if (*sink == nullptr) return;
    Long c = code;
    std::string t = text;
    (*sink)->OnAbort(c, t);
  });
}

Long StoreMasterDataView::SelectTool(const std::string& tool, const std::string& magazine,
                                     const std::string& place, Long kind,
                                     const std::string& filter) {
  Record("SelectTool", {tool, magazine, place, kind, filter});
  try {
    found_ = store_.Find(tool);
  } catch (...) {
    found_.reset();
    PostAbort(CurrentFailure());
    return 0;
  }
  loop_.Post([sink = sink_, count = Long{RecordCount()}, name = name_] {
    if (*sink == nullptr) return;
    Long c = count;
    std::string n = name;
    (*sink)->OnViewChange(c, n);
  });
  return RecordCount();
}

void StoreMasterDataView::ReadToolMasterData(std::shared_ptr<MasterDataRecord> record, Long mode,
                                             const std::string& scope, Long with_edges,
                                             const std::string& filter, Long flags) {
  const std::string key = Deref(record).RecordKey();
  Record("ReadToolMasterData", {key, mode, scope, with_edges, filter, flags});
  std::shared_ptr<ToolMasterData> data;
  try {
    data = ParseMasterData(key, store_.Read(key));
  } catch (...) {
    PostAbort(CurrentFailure());
    return;
  }
  loop_.Post([sink = sink_, key, data] {
    if (*sink == nullptr) return;
    Long no = 1;
    std::string k = key;
    std::shared_ptr<ToolMasterData> d = data;
    (*sink)->OnToolMasterDataReaded(no, k, d);
  });
}

}  // namespace tpgsim
