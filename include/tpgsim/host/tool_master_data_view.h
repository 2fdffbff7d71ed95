// The host's tool master data, as a view the component opens per request: it selects a
// tool, reads its record and hands the record's XML over. Answers arrive as events.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

// Names one master-data record; the component creates one to ask for a record.
class MasterDataRecord {
 public:
  virtual ~MasterDataRecord() = default;
  virtual std::string RecordKey() = 0;
  virtual void SetRecordKey(const std::string& key) = 0;
};

// A record as read. Its XML stays valid while this object is held.
class ToolMasterData {
 public:
  virtual ~ToolMasterData() = default;
  // The root element of the record's XML; may be an empty node.
  virtual pugi::xml_node XmlNode() = 0;
};

// Events of a view; they arrive on the loop thread only, after the call that caused them
// has returned.
class ToolMasterDataViewEvents {
 public:
  virtual ~ToolMasterDataViewEvents() = default;
  // A selection or read failed; the view's own code and text.
  virtual void OnAbort(Long& ErrorCode, std::string& ErrorDescription) = 0;
  // A read finished. MasterData is null when the view had nothing to hand over.
  virtual void OnToolMasterDataReaded(Long& RecordNo, std::string& RecordKey,
                                      std::shared_ptr<ToolMasterData>& MasterData) = 0;
  // A selection finished; RecordCount and Item now describe what it found.
  virtual void OnViewChange(Long& RecordCount, std::string& ViewName) = 0;
};

// Operations in slot order. Every call may raise Failure.
class ToolMasterDataView {
 public:
  virtual ~ToolMasterDataView() = default;
  // The events go to this sink until it is replaced or cleared (null).
  virtual void SetEventSink(ToolMasterDataViewEvents* sink) = 0;

  // Ends the view: nothing it still owes is raised afterwards.
  virtual void CloseView() = 0;
  virtual std::string ViewName() = 0;
  virtual void SetViewName(const std::string& name) = 0;
  // Records found by the last selection; 0 before any.
  virtual Integer RecordCount() = 0;
  // Record by number from 1; Failure 9 outside 1..RecordCount.
  virtual std::shared_ptr<MasterDataRecord> Item(Integer index) = 0;
  // Starts selecting the records of a tool; answers with OnViewChange or OnAbort.
  virtual Long SelectTool(const std::string& tool, const std::string& magazine,
                          const std::string& place, Long kind, const std::string& filter) = 0;
  // Starts reading one record; answers with OnToolMasterDataReaded or OnAbort.
  virtual void ReadToolMasterData(std::shared_ptr<MasterDataRecord> record, Long mode,
                                  const std::string& scope, Long with_edges,
                                  const std::string& filter, Long flags) = 0;
};

}  // namespace tpgsim
