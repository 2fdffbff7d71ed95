#include "script/script_runner.h"

#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "component/probe.h"
#include "component/system_services.h"
#include "host/master_data_view.h"
#include "host/memory_tool_plan.h"
#include "host/profile_file_store.h"
#include "host/registry_stores.h"
#include "host/scripted/memory_file_system.h"
#include "host/scripted/scripted_master_data.h"
#include "host/scripted/scripted_remote.h"
#include "host/scripted/virtual_loop.h"
#include "host/virtual_nc_link.h"
#include "host/xml_config.h"
#include "script/script_setup.h"
#include "script/scripted_services.h"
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
        profiles_(store_, transcript_),
        trace_(transcript_, setup.trace_enabled),
        beeper_(transcript_),
        locale_(setup.decimal),
        host_{files_,  registry_, profiles_, trace_, loop_, loop_, beeper_,
              locale_, {},        {},        {},     {},    {}},
        events_{RecordingEvents(transcript_, 1), RecordingEvents(transcript_, 2)},
        master_data_(setup.masterdata) {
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
          loop_, setup_.remote, [this, object](const std::string& op, const OJson& args) {
            OJson fields = {{"op", op}, {"args", args}};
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

  void Run() {
    const auto& steps = setup_.steps;
    if (steps.empty() || steps.front().action != "create" || steps.front().object != 1) {
      Construct(1);
    }
    if (!steps.empty()) Schedule(0);
    loop_.RunUntil(setup_.until_ms);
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
    for (auto& object : objects_) object.reset();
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
    for (const auto& folder : setup_.folders) files_.AddFolder(folder);
    for (const auto& [path, content] : setup_.files) files_.AddFile(path, content);
    for (const auto& path : setup_.unreadable) files_.AddUnreadable(path);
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

  // Steps are chained: a step schedules its successor when it starts, so the successor
  // also runs inside the yields of a step that waits.
  void Schedule(std::size_t index) {
    const ScriptStep& step = setup_.steps[index];
    loop_.PostAt(step.at, [this, index] {
      if (index + 1 < setup_.steps.size()) Schedule(index + 1);
      RunStep(setup_.steps[index]);
    });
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
      OJson record = TPGSIMKProbe::Dump(Object(step));
      if (step.object != 1) record["object"] = step.object;
      transcript_.Write("state", record);
    } else if (step.action == "set") {
      try {
        TPGSIMKProbe::Set(Object(step), step.body);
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
            {"TPGCancel", &TPGSIMK::TPGCancel}, {"TPGCycle_Update", &TPGSIMK::TPGCycle_Update},
            {"TPGStart", &TPGSIMK::TPGStart},   {"TPGSuspend", &TPGSIMK::TPGSuspend},
            {"TPGSave", &TPGSIMK::TPGSave},     {"TPGSimStartEnable", &TPGSIMK::TPGSimStartEnable}};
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
  RecordingProfiles profiles_;
  TranscriptTrace trace_;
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
};

}  // namespace

void RunScript(const nlohmann::json& script, std::ostream& out) {
  const ScriptSetup setup = ParseScript(script);
  Session session(setup, out);
  session.Run();
}

int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "tpgsim script: cannot open " << path << "\n";
    return 2;
  }
  Json script;
  try {
    script = Json::parse(in);
  } catch (const Json::exception& e) {
    err << "tpgsim script: " << path << " is not valid JSON: " << e.what() << "\n";
    return 2;
  }
  try {
    RunScript(script, out);
  } catch (const ScriptError& e) {
    out.flush();
    err << "tpgsim script: invalid script: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

}  // namespace tpgsim
