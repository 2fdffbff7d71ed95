#include "script/scripted_services.h"

namespace tpgsim {

void TranscriptRecords::Record(const ErrorLineRecord& record) {
  transcript_.Write("error",
                    {{"source", record.source}, {"code", record.code}, {"text", record.text}});
}

void TranscriptRecords::Record(const TraceLineRecord& record) {
  transcript_.Write("trace", {{"source", record.source}, {"text", record.text}});
}

void TranscriptRecords::Record(const SettingRecord& record) {
  transcript_.Write("setting", {{"file", record.file},
                                {"section", record.section},
                                {"key", record.key},
                                {"value", record.value}});
}

void TranscriptRecords::Record(const BeepRecord&) { transcript_.Write("beep"); }

void RecordingEvents::Record(const char* name, nlohmann::ordered_json args) {
  nlohmann::ordered_json fields = {{"name", name}, {"args", std::move(args)}};
  if (object_ != 1) fields["object"] = object_;
  transcript_.Write("event", fields);
}

using Args = nlohmann::ordered_json;

void RecordingEvents::OnEndProgram(Long& Hauptzeit, Long& Nebenzeit) {
  Record("OnEndProgram", Args::array({Hauptzeit, Nebenzeit}));
}
void RecordingEvents::OnWriteDialog(Integer& DialogNo, std::string& Dialogtext) {
  Record("OnWriteDialog", Args::array({DialogNo, Dialogtext}));
}
void RecordingEvents::OnStartStatus(std::string& ProgInfo, Long& Hauptzeit, Long& Nebenzeit,
                                    Long& LineNumber, std::string& ToolIdent, Integer& DNumber) {
  Record("OnStartStatus",
         Args::array({ProgInfo, Hauptzeit, Nebenzeit, LineNumber, ToolIdent, DNumber}));
}
void RecordingEvents::OnNewTool(Long& No, std::string& ToolId, Long& EdgeNo, std::string& CutTime,
                                Long& CutCount, std::string& LineNo, Long& MonMode) {
  Record("OnNewTool", Args::array({No, ToolId, EdgeNo, CutTime, CutCount, LineNo, MonMode}));
}
void RecordingEvents::OnMDUpdateInProgress(bool& InProgress) {
  Record("OnMDUpdateInProgress", Args::array({InProgress}));
}
void RecordingEvents::OnTOUpdateInProgress(bool& InProgress) {
  Record("OnTOUpdateInProgress", Args::array({InProgress}));
}
void RecordingEvents::OnCycleUpdateInProgress(bool& InProgress) {
  Record("OnCycleUpdateInProgress", Args::array({InProgress}));
}
void RecordingEvents::OnWriteToolPlan(std::shared_ptr<ToolPlan>&) {
  Record("OnWriteToolPlan", Args::array());
}
void RecordingEvents::onWriteProgress(Integer& ProgressValue) {
  Record("onWriteProgress", Args::array({ProgressValue}));
}
void RecordingEvents::onCutCount(std::string& Data) { Record("onCutCount", Args::array({Data})); }
void RecordingEvents::onSaveStatus() { Record("onSaveStatus", Args::array()); }
void RecordingEvents::OnSimNewTool() { Record("OnSimNewTool", Args::array()); }
void RecordingEvents::OnInfo(std::string& Data) { Record("OnInfo", Args::array({Data})); }

}  // namespace tpgsim
