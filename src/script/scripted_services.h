// The recording host services of scripted sessions: each writes what the component
// did through it to the transcript.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/fixed_locale.h"
#include "script/transcript.h"
#include "tpgsim/events.h"
#include "tpgsim/host/beeper.h"
#include "tpgsim/host/config_document.h"
#include "tpgsim/host/host_environment.h"
#include "tpgsim/host/message_loop.h"
#include "tpgsim/host/profile_files.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

class TranscriptTrace : public TraceService {
 public:
  TranscriptTrace(Transcript& transcript, std::set<Long> enabled)
      : transcript_(transcript), enabled_(std::move(enabled)) {}
  void WriteError(Long source, Long code, const std::string& text) override;
  bool IsTraceEnabled(Long source) override { return enabled_.count(source) > 0; }
  void WriteTrace(Long source, const std::string& text) override;

 private:
  Transcript& transcript_;
  std::set<Long> enabled_;
};

// Writes a "setting" record for every key that reached the file.
class RecordingProfiles : public ProfileFiles {
 public:
  RecordingProfiles(ProfileFiles& inner, Transcript& transcript)
      : inner_(inner), transcript_(transcript) {}
  std::string ReadString(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& def) override {
    return inner_.ReadString(file, section, key, def);
  }
  bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value) override;

 private:
  ProfileFiles& inner_;
  Transcript& transcript_;
};

class RecordingBeeper : public Beeper {
 public:
  explicit RecordingBeeper(Transcript& transcript) : transcript_(transcript) {}
  void Beep() override { transcript_.Write("beep"); }

 private:
  Transcript& transcript_;
};

// The environment of a session: each folder getter answers its text or, when the script
// left it unset, fails; the configuration getter likewise.
struct EnvironmentSetup {
  std::array<std::optional<std::string>, 4> folders;  // Root, Data, SettingsRead, Write
  std::shared_ptr<ConfigDocument> config;             // null: the getter fails
  std::string config_problem;                         // why it fails
};

class ScriptedEnvironment : public HostEnvironment {
 public:
  explicit ScriptedEnvironment(const EnvironmentSetup& setup) : setup_(setup) {}
  std::string DataPath() override { return Folder(1, "DataPath"); }
  std::string RootPath() override { return Folder(0, "RootPath"); }
  std::string SettingsReadFolder() override { return Folder(2, "SettingsReadFolder"); }
  std::string SettingsWriteFolder() override { return Folder(3, "SettingsWriteFolder"); }
  std::shared_ptr<ConfigDocument> Configuration() override;

 private:
  std::string Folder(int index, const char* name);
  const EnvironmentSetup& setup_;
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
