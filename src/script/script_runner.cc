#include "script/script_runner.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "component/system_services.h"
#include "host/fixed_locale.h"
#include "host/master_data_view.h"
#include "host/memory/memory_file_system.h"
#include "host/memory/memory_tool_plan.h"
#include "host/memory/recording_services.h"
#include "host/memory/scripted_environment.h"
#include "host/memory/scripted_master_data.h"
#include "host/memory/scripted_remote.h"
#include "host/memory/virtual_loop.h"
#include "host/nc/virtual_nc_link.h"
#include "host/profile_file_store.h"
#include "host/registry_stores.h"
#include "host/xml_config.h"
#include "script/script_json.h"
#include "script/script_setup.h"
#include "script/scripted_services.h"
#include "script/state_fields.h"
#include "script/transcript.h"
#include "tpgsim/tpgsimk.h"

namespace tpgsim {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

class Session {
 public:
  explicit Session(const ScriptSetup& setup, std::ostream& out)
      : setup_(setup),
        loop_(setup.clock_tick, setup.clock_seconds),
        transcript_(out, [this] { return loop_.Now(); }),
        store_(files_),
        records_(transcript_),
        profiles_(store_, records_),
        trace_(records_, setup.trace_enabled),
        beeper_(records_),
        locale_(setup.decimal),
        host_{files_,  registry_, profiles_, trace_, loop_, loop_, beeper_,
              locale_, {},        {},        {},     {},    {}},
        events_{RecordingEvents(transcript_, 1), RecordingEvents(transcript_, 2)},
        master_data_(setup.masterdata) {
    loop_.SetEnd(setup_.until_ms, [this] { Finish(); });
    SeedWorld();
    nc_ = std::make_shared<VirtualNc>(files_, setup_.nc);
    host_.create_link = [this]() -> std::shared_ptr<VexaHelper> {
      const int object = constructing_;
      return std::make_shared<VirtualNcLink>(nc_, [this, object](const NcLinkRecord& r) {
        OJson fields = {{"op", r.op}};
        if (r.item) fields["item"] = *r.item;
        if (r.data) fields["data"] = *r.data;
        if (r.reply) fields["reply"] = *r.reply;
        if (object != 1) fields["object"] = object;
        transcript_.Write("nc", fields);
      });
    };
    host_.create_environment = [this] {
      return std::make_shared<ScriptedEnvironment>(environment_);
    };
    host_.create_remote = [this]() -> std::shared_ptr<VRQTX_SIMK_Remote> {
      const int object = constructing_;
      auto remote = std::make_shared<ScriptedRemote>(
          loop_, setup_.remote, [this, object](RemoteOp op, const RemoteArgs& args) {
            OJson values = OJson::array();
            for (const RemoteValue& value : args) {
              std::visit([&](const auto& v) { values.push_back(v); }, value);
            }
            OJson fields = {{"op", std::string(Message(op).name)}, {"args", values}};
            if (object != 1) fields["object"] = object;
            transcript_.Write("remote", fields);
          });
      remotes_[static_cast<std::size_t>(object - 1)] = remote;
      return remote;
    };
    host_.create_view = [this]() -> std::shared_ptr<ToolMasterDataView> {
      const int object = constructing_view_;
      if (setup_.masterdata.fail.count("create")) {
        throw Failure(kAutomationError, "ToolMasterDataView could not be created");
      }
      auto view = std::make_shared<StoreMasterDataView>(
          loop_, master_data_, [this, object](const std::string& op, const OJson& args) {
            OJson fields = {{"op", op}, {"args", args}};
            if (object != 1) fields["object"] = object;
            transcript_.Write("view", fields);
            if (setup_.masterdata.fail.count(op)) {
              throw Failure(kAutomationError, "ToolMasterDataView." + op + " failed");
            }
          });
      views_[static_cast<std::size_t>(object - 1)] = view;
      return view;
    };
    host_.create_record = [] { return MakeMasterDataRecord(); };
  }

  // Raises the ScriptError of a fault found while the session ran.
  void Run() {
    const auto& steps = setup_.steps;
    try {
      if (steps.empty() || steps.front().action != "create" || steps.front().object != 1) {
        Construct(1);
      }
      if (!steps.empty()) Schedule(0);
      loop_.RunUntil(setup_.until_ms);
    } catch (const VirtualLoop::TimeIsUp&) {
      // The session reached its end inside a wait; Finish has written the end.
    }
    Finish();
    for (auto& object : objects_) object.reset();
    if (fault_) throw *fault_;
  }

 private:
  void SeedWorld() {
    for (const auto& [name, value] : setup_.registry) {
      switch (value.kind) {
        case RegistrySeed::Kind::kText:
          registry_.SetText(kPanelRegistryRoot, kPanelRegistryKey, name, value.text);
          break;
        case RegistrySeed::Kind::kDWord:
          registry_.SetDWord(kPanelRegistryRoot, kPanelRegistryKey, name, value.number);
          break;
        case RegistrySeed::Kind::kBinary:
          registry_.SetOther(kPanelRegistryRoot, kPanelRegistryKey, name, value.text);
          break;
      }
    }
    // The paths are valid (ParseScript); what remains is a file or folder in the way.
    for (const auto& [path, content] : setup_.files) SeedFile(path, content, "host.files", false);
    for (std::size_t i = 0; i < setup_.folders.size(); ++i) {
      const std::string& path = setup_.folders[i];
      try {
        files_.AddFolder(path);
      } catch (const Failure&) {
        throw ScriptError("host.folders[" + std::to_string(i) +
                          "]: " + script_json::DumpJsonText(path) + " is a file or lies under one");
      }
    }
    for (std::size_t i = 0; i < setup_.unreadable.size(); ++i) {
      SeedFile(setup_.unreadable[i], {}, "host.unreadable[" + std::to_string(i) + "]", true);
    }
    environment_.folders = setup_.environment;
    if (setup_.config) {
      try {
        environment_.config = XmlConfigDocument::FromFragments(
            setup_.config->nodes, setup_.config->root_local, setup_.config->predecessor);
      } catch (const Failure& f) {
        environment_.config_problem = f.description();
      }
    } else {
      environment_.config_problem = "HostEnvironment.Configuration is not available";
    }
    toolplan_ = std::make_shared<MemoryToolPlan>(setup_.toolplan.title, setup_.toolplan.program,
                                                 MakeIdNode(setup_.toolplan.node));
    toolplan_->Rows() = setup_.toolplan.entries;
    toolplan_->SetFailing(setup_.toolplan.fail);
    toolplan_->SetObserver([this](const std::string& op, const OJson& args) {
      transcript_.Write("toolplan", {{"op", op}, {"args", args}});
    });
  }

  void SeedFile(const std::string& path, const std::string& content, const std::string& where,
                bool unreadable) {
    const std::string quoted = script_json::DumpJsonText(path);
    if (files_.FolderExists(path)) throw ScriptError(where + ": " + quoted + " is a folder");
    try {
      if (unreadable) {
        files_.AddUnreadable(path);
      } else {
        files_.AddFile(path, content);
      }
    } catch (const Failure&) {
      throw ScriptError(where + ": " + quoted + " lies under a file");
    }
  }

  // Steps are chained: a step schedules its successor when it starts, so the successor
  // also runs inside the yields of a step that waits. An advance schedules its successor
  // when it is done, so that what fell due meanwhile runs first.
  void Schedule(std::size_t index) {
    const ScriptStep& step = setup_.steps[index];
    loop_.PostAt(step.at, [this, index] { Start(index); });
  }

  void Start(std::size_t index) {
    const ScriptStep& step = setup_.steps[index];
    started_ = index + 1;
    const bool advance = step.action == "advance_ms";
    const bool more = index + 1 < setup_.steps.size();
    try {
      if (running_.size() >= kMostRunningSteps) {
        throw ScriptError(step.where + ": more than " + std::to_string(kMostRunningSteps) +
                          " steps running at once");
      }
      if (more && !advance) Schedule(index + 1);
      running_.push_back(index);
      try {
        RunStep(step);
      } catch (...) {
        running_.pop_back();
        throw;
      }
      running_.pop_back();
    } catch (const ScriptError& e) {
      // Inside a wait the component would take it for its own failure: end the session.
      Fail(e);
      return;
    }
    if (more && advance) Schedule(index + 1);
  }

  void Fail(const ScriptError& e) {
    if (!fault_) fault_ = e;
    transcript_.Close();
    loop_.Stop();
  }

  // Writes the end of the session once: a "cut" record when steps were still running or
  // had not run, then the file and folder records. Later records are no part of it.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    if (fault_) return;
    OJson running = OJson::array();
    for (const std::size_t index : running_) running.push_back(index);
    OJson unrun = OJson::array();
    for (std::size_t index = started_; index < setup_.steps.size(); ++index) unrun.push_back(index);
    if (!running.empty() || !unrun.empty()) {
      transcript_.Write("cut", {{"running", running}, {"unrun", unrun}});
    }
    for (const auto& change : files_.Changes()) {
      switch (change.kind) {
        case MemoryFileSystem::Change::Kind::kFile:
          transcript_.Write("file", {{"path", change.path}, {"content", change.content}});
          break;
        case MemoryFileSystem::Change::Kind::kDeletedFile:
          transcript_.Write("file", {{"path", change.path}, {"content", nullptr}});
          break;
        case MemoryFileSystem::Change::Kind::kFolder:
          transcript_.Write("folder", {{"path", change.path}});
          break;
      }
    }
    transcript_.Close();
  }

  TPGSIMK& Object(const ScriptStep& step) {
    auto& object = objects_[static_cast<std::size_t>(step.object - 1)];
    if (!object) {
      throw ScriptError(step.where + ": object " + std::to_string(step.object) +
                        " does not exist at this point");
    }
    return *object;
  }

  void Construct(int object) {
    constructing_ = object;
    objects_[static_cast<std::size_t>(object - 1)] =
        std::make_shared<TPGSIMK>(host_, module_, events_[static_cast<std::size_t>(object - 1)]);
  }

  void RunStep(const ScriptStep& step) {
    const auto index = static_cast<std::size_t>(step.object - 1);
    if (step.action == "create") {
      if (objects_[index]) throw ScriptError(step.where + ": object already exists");
      Construct(step.object);
    } else if (step.action == "destroy") {
      Object(step);
      objects_[index].reset();
    } else if (step.action == "call") {
      Call(step);
    } else if (step.action == "remote") {
      constructing_view_ = step.object;
      RaiseRemote(step);
    } else if (step.action == "view") {
      RaiseView(step);
    } else if (step.action == "advance_ms") {
      loop_.RunUntil(loop_.Now() + step.body.get<std::int64_t>());
    } else if (step.action == "set_time") {
      loop_.SetLocalSeconds(step.seconds);
    } else if (step.action == "dump") {
      OJson record = DumpState(Object(step));
      if (step.object != 1) record["object"] = step.object;
      transcript_.Write("state", record);
    } else if (step.action == "set") {
      try {
        SetState(Object(step), step.body);
      } catch (const std::invalid_argument& e) {
        throw ScriptError(step.where + ": " + e.what());
      }
    }
  }

  void Result(const ScriptStep& step, const std::string& call, std::optional<OJson> value) {
    OJson fields = {{"call", call}};
    if (value) fields["value"] = *value;
    if (step.object != 1) fields["object"] = step.object;
    transcript_.Write("result", fields);
  }

  void Call(const ScriptStep& step) {
    Object(step);
    const std::shared_ptr<TPGSIMK> held = objects_[static_cast<std::size_t>(step.object - 1)];
    TPGSIMK& object = *held;
    const std::string& name = step.call;
    const Json& args = step.body;
    try {
      if (name == "TPGIni") {
        std::shared_ptr<ToolPlan> plan;
        if (args.value("toolplan", true)) plan = toolplan_;
        const auto language = args.value("language", std::string());
        const auto mode = static_cast<Integer>(args.value("mode", 0));
        Long value = args.contains("channel")
                         ? object.TPGIni(plan, language, mode,
                                         static_cast<Integer>(args["channel"].get<int>()))
                         : object.TPGIni(plan, language, mode);
        Result(step, name, OJson(value));
      } else if (name == "TPGSKP") {
        Result(step, name, OJson(object.TPGSKP()));
      } else if (name == "TPGSetSKP") {
        object.TPGSetSKP(args.value("value", 0) != 0);
        Result(step, name, std::nullopt);
      } else {
        static const std::map<std::string, void (TPGSIMK::*)()> kPlain = {
            {"TPGCancel", &TPGSIMK::TPGCancel},
            {"TPGCycle_Update", &TPGSIMK::TPGCycle_Update},
            {"TPGStart", &TPGSIMK::TPGStart},
            {"TPGSuspend", &TPGSIMK::TPGSuspend},
            {"TPGSave", &TPGSIMK::TPGSave},
            {"TPGSimStartEnable", &TPGSIMK::TPGSimStartEnable},
            {"TPGMD_Update", &TPGSIMK::TPGMD_Update},
            {"TPGTO_Update", &TPGSIMK::TPGTO_Update}};
        (object.*kPlain.at(name))();
        Result(step, name, std::nullopt);
      }
    } catch (const ScriptError&) {
      throw;
    } catch (...) {
      const Failure f = CurrentFailure();
      OJson fields = {{"call", name}, {"number", f.number()}, {"description", f.description()}};
      if (step.object != 1) fields["object"] = step.object;
      transcript_.Write("raised", fields);
    }
  }

  void RaiseRemote(const ScriptStep& step) {
    auto remote = remotes_[static_cast<std::size_t>(step.object - 1)].lock();
    if (!remote || !remote->EventSink()) return;  // nobody listens
    Raise(step, [&] { RaiseRemoteEvent(*remote->EventSink(), step.call, step.body); });
  }

  void RaiseView(const ScriptStep& step) {
    auto view = views_[static_cast<std::size_t>(step.object - 1)].lock();
    if (!view || !view->EventSink()) return;  // no open view
    Raise(step, [&] { RaiseViewEvent(*view->EventSink(), step.call, step.body); });
  }

  // A failure of a handler goes back to whoever raised the event: here, the transcript.
  template <typename Body>
  void Raise(const ScriptStep& step, Body&& body) {
    try {
      body();
    } catch (const ScriptError&) {
      throw;
    } catch (...) {
      const Failure f = CurrentFailure();
      OJson fields = {
          {"event", step.call}, {"number", f.number()}, {"description", f.description()}};
      if (step.object != 1) fields["object"] = step.object;
      transcript_.Write("handler_failed", fields);
    }
  }

  const ScriptSetup& setup_;
  VirtualLoop loop_;
  Transcript transcript_;
  MemoryFileSystem files_;
  MemoryRegistry registry_;
  ProfileFileStore store_;
  TranscriptRecords records_;
  RecordingProfiles profiles_;
  MemoryTrace trace_;
  RecordingBeeper beeper_;
  FixedLocale locale_;
  Host host_;
  EnvironmentSetup environment_;
  ModuleState module_;
  std::shared_ptr<MemoryToolPlan> toolplan_;
  std::array<RecordingEvents, 2> events_;
  // Shared so that a call in progress keeps its object alive, as a host's reference does.
  std::array<std::shared_ptr<TPGSIMK>, 2> objects_;
  std::array<std::weak_ptr<ScriptedRemote>, 2> remotes_;
  ScriptedMasterDataStore master_data_;
  std::array<std::weak_ptr<StoreMasterDataView>, 2> views_;
  int constructing_view_ = 1;  // the object whose remote event may open a view
  std::shared_ptr<VirtualNc> nc_;
  int constructing_ = 1;
  std::size_t started_ = 0;           // steps started so far; they start in file order
  std::vector<std::size_t> running_;  // steps running now, each inside the one before
  std::optional<ScriptError> fault_;
  bool finished_ = false;
};

}  // namespace

nlohmann::json ReadScript(std::string_view text) {
  // Where the parser is: per open array or object, the index or key of the value in it.
  struct Level {
    bool array = false;
    std::size_t index = 0;
    std::string key;
  };
  std::vector<Level> levels;
  // The first names of the path, "steps[3].set": enough to find the value.
  auto where = [&] {
    std::string path;
    for (std::size_t i = 0; i < levels.size() && i < 3; ++i) {
      if (levels[i].array) {
        path += "[" + std::to_string(levels[i].index) + "]";
      } else {
        path += (path.empty() ? "" : ".") + levels[i].key;
      }
    }
    return path.empty() ? std::string("script") : path;
  };
  const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (levels.size() >= kDeepestScriptNesting) {
          throw ScriptError(where() + ": nested deeper than " +
                            std::to_string(kDeepestScriptNesting) + " levels");
        }
        levels.push_back({event == Json::parse_event_t::array_start, 0, {}});
        break;
      case Json::parse_event_t::key:
        levels.back().key = parsed.get<std::string>();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        levels.pop_back();
        [[fallthrough]];
      case Json::parse_event_t::value:
        if (!levels.empty() && levels.back().array) ++levels.back().index;
        break;
    }
    return true;
  };
  return Json::parse(text.begin(), text.end(), check);
}

void RunScript(const nlohmann::json& script, std::ostream& out, const SessionLimits& limits) {
  const ScriptSetup setup = ParseScript(script, limits);
  Session session(setup, out);
  session.Run();
}

int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    err << "tpgsim script: cannot open " << path << "\n";
    return 2;
  }
  if (!std::filesystem::is_regular_file(status)) {
    err << "tpgsim script: " << path << " is not a regular file\n";
    return 2;
  }
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      err << "tpgsim script: cannot open " << path << "\n";
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {  // the stream buffer reports a failed read so
    err << "tpgsim script: cannot read " << path << "\n";
    return 2;
  }
  try {
    Json script;
    try {
      script = ReadScript(text);
    } catch (const Json::exception& e) {
      err << "tpgsim script: " << path << " is not valid JSON: " << e.what() << "\n";
      return 2;
    }
    RunScript(script, out);
  } catch (const ScriptError& e) {
    out.flush();
    err << "tpgsim script: invalid script: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

}  // namespace tpgsim
