// What scripted sessions write to their transcript for the recording host services and
// for the component's events.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/memory/host_records.h"
#include "script/transcript.h"
#include "tpgsim/events.h"

namespace tpgsim {

// Writes the records of the recording host services (host/memory/recording_services.h)
// as "error", "trace", "setting" and "beep" records.
class TranscriptRecords : public HostRecordSink {
 public:
  explicit TranscriptRecords(Transcript& transcript) : transcript_(transcript) {}
  void Record(const ErrorLineRecord& record) override;
  void Record(const TraceLineRecord& record) override;
  void Record(const SettingRecord& record) override;
  void Record(const BeepRecord& record) override;

 private:
  Transcript& transcript_;
};

// Writes an "event" record for every event an object raises; records of the second
// object carry "object": 2.
class RecordingEvents : public TPGSIMKEvents {
 public:
  RecordingEvents(Transcript& transcript, int object) : transcript_(transcript), object_(object) {}
  void OnEndProgram(Long& Hauptzeit, Long& Nebenzeit) override;
  void OnWriteDialog(Integer& DialogNo, std::string& Dialogtext) override;
  void OnStartStatus(std::string& ProgInfo, Long& Hauptzeit, Long& Nebenzeit, Long& LineNumber,
                     std::string& ToolIdent, Integer& DNumber) override;
  void OnNewTool(Long& No, std::string& ToolId, Long& EdgeNo, std::string& CutTime, Long& CutCount,
                 std::string& LineNo, Long& MonMode) override;
  void OnMDUpdateInProgress(bool& InProgress) override;
  void OnTOUpdateInProgress(bool& InProgress) override;
  void OnCycleUpdateInProgress(bool& InProgress) override;
  void OnWriteToolPlan(std::shared_ptr<ToolPlan>& plan) override;
  void onWriteProgress(Integer& ProgressValue) override;
  void onCutCount(std::string& Data) override;
  void onSaveStatus() override;
  void OnSimNewTool() override;
  void OnInfo(std::string& Data) override;

 private:
  void Record(const char* name, nlohmann::ordered_json args);
  Transcript& transcript_;
  int object_;
};

}  // namespace tpgsim
