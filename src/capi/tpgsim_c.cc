// The C interface: every entry point catches everything, so that no exception crosses it,
// and hands out only C types and texts it allocated.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/memory/memory_tool_plan.h"
#include "host/real/real_host.h"
#include "host/xml_config.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"
#include "tpgsim/automation.h"
#include "tpgsim/c/tpgsim.h"
#include "tpgsim/events.h"
#include "tpgsim/module_state.h"
#include "tpgsim/tpgsimk.h"
#include "transport/remote_client.h"

namespace {

using nlohmann::json;
using tpgsim::Failure;
using tpgsim::Long;

thread_local std::string last_message;

// A failure of the call with its message; thrown inside an entry point, caught at its edge.
struct Refusal {
  tpgsim_status status;
  std::string message;
};

tpgsim_status StatusOf(const Failure& failure) {
  switch (failure.number()) {
    case tpgsim::kFileNotFound:
    case tpgsim::kPathNotFound:
      return TPGSIM_NOT_FOUND;
    case tpgsim::kPathFileAccessError:
      return TPGSIM_IO_ERROR;
    case tpgsim::kInvalidArgument:
      return TPGSIM_BAD_INPUT;
    default:
      return TPGSIM_BAD_INPUT;
  }
}

// Runs `body` and turns what it throws into a status and the thread's message.
template <typename Body>
tpgsim_status Guard(Body&& body) {
  try {
    body();
    last_message.clear();
    return TPGSIM_OK;
  } catch (const Refusal& r) {
    last_message = r.message;
    return r.status;
  } catch (const Failure& f) {
    last_message = f.description();
    return StatusOf(f);
  } catch (const std::bad_alloc&) {
    last_message = "out of memory";
    return TPGSIM_INTERNAL;
  } catch (const std::exception& e) {
    last_message = e.what();
    return TPGSIM_INTERNAL;
  } catch (...) {
    last_message = "unknown failure";
    return TPGSIM_INTERNAL;
  }
}

void Need(const void* pointer, const char* what) {
  if (pointer == nullptr) throw Refusal{TPGSIM_INVALID_ARGUMENT, std::string(what) + " is NULL"};
}

char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// JSON takes UTF-8 only; program and tool texts may hold any byte, read here as Latin-1.
std::string Utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Dump(const json& doc) {
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

double Round(double value) { return std::round(value * 1000) / 1000; }

std::string SimulationJson(const tpgsim::sim::Simulation& run, const std::string& name,
                           const tpgsim::sim::Machine& machine) {
  json entries = json::array();
  for (const auto& s : run.plan) {
    entries.push_back({{"tool", Utf8(s.tool)},
                       {"edge", s.edge},
                       {"cutting_time", Round(s.cutting)},
                       {"cut_count", s.cuts},
                       {"line", s.line},
                       {"program", Utf8(s.program)}});
  }
  json warnings = json::array();
  for (const auto& w : run.warnings) warnings.push_back(Utf8(w.Describe()));
  const auto& t = run.totals;
  return Dump({{"program", Utf8(name)},
               {"machine", Utf8(machine.name)},
               {"entries", entries},
               {"main_time", Round(t.main)},
               {"idle_time", Round(t.idle)},
               {"total_time", Round(t.main + t.idle)},
               {"blocks", t.blocks},
               {"warnings", warnings},
               {"alarm", run.alarm ? json(Utf8(run.alarm->Describe())) : json()}});
}

tpgsim_simulate_options OptionsOrDefault(const tpgsim_simulate_options* given) {
  tpgsim_simulate_options options;
  tpgsim_simulate_options_init(&options);
  if (given == nullptr) return options;
  // A caller built against an older header passes a shorter struct: read what it has.
  const size_t size = given->size < sizeof options ? given->size : sizeof options;
  if (size < sizeof(size_t)) throw Refusal{TPGSIM_INVALID_ARGUMENT, "options.size is not set"};
  std::memcpy(&options, given, size);
  options.size = sizeof options;
  return options;
}

json PlanEntries(const tpgsim::MemoryToolPlan& plan) {
  json entries = json::array();
  for (const auto& row : plan.Rows()) {
    entries.push_back({{"tool", Utf8(row.ToolId)},
                       {"edge", row.EdgeNo},
                       {"cut_time", row.CutTime},
                       {"cut_count", row.CutCount},
                       {"line", Utf8(row.LineNo)},
                       {"mon_mode", row.MonMode}});
  }
  return entries;
}

tpgsim::HostSettings SettingsFrom(const char* settings_file) {
  std::optional<std::filesystem::path> file;
  if (settings_file != nullptr) file = settings_file;
  return tpgsim::LoadHostSettings(file, tpgsim::HostLocations::FromProcess());
}

// The real host with the network client as its remote simulation component.
std::unique_ptr<tpgsim::RealHost> MakeHost(const char* settings_file) {
  return std::make_unique<tpgsim::RealHost>(
      SettingsFrom(settings_file), tpgsim::Console{},
      [](tpgsim::Host& host,
         const tpgsim::HostSettings& s) -> std::shared_ptr<tpgsim::VRQTX_SIMK_Remote> {
        tpgsim::RemoteClientSettings client{s.remote_endpoint, s.remote_token, s.remote_timeout_ms,
                                            s.remote_timeout_ms, s.data_path};
        return std::make_shared<tpgsim::RemoteClient>(host.loop, host.trace, host.files, client);
      });
}

// Every event as its name and its arguments, for the C callback.
class CallbackEvents : public tpgsim::TPGSIMKEvents {
 public:
  using Sink = std::function<void(const char* event, const json& arguments)>;
  explicit CallbackEvents(Sink sink) : sink_(std::move(sink)) {}

  void OnEndProgram(Long& main, Long& idle) override {
    Tell("OnEndProgram", {{"Hauptzeit", main}, {"Nebenzeit", idle}});
  }
  void OnWriteDialog(tpgsim::Integer& number, std::string& text) override {
    Tell("OnWriteDialog", {{"DialogNo", number}, {"Dialogtext", Utf8(text)}});
  }
  void OnStartStatus(std::string& info, Long& main, Long& idle, Long& line, std::string& tool,
                     tpgsim::Integer& d) override {
    Tell("OnStartStatus", {{"ProgInfo", Utf8(info)},
                           {"Hauptzeit", main},
                           {"Nebenzeit", idle},
                           {"LineNumber", line},
                           {"ToolIdent", Utf8(tool)},
                           {"DNumber", d}});
  }
  void OnNewTool(Long& no, std::string& tool, Long& edge, std::string& cut_time, Long& cut_count,
                 std::string& line, Long& mon_mode) override {
    Tell("OnNewTool", {{"No", no},
                       {"ToolId", Utf8(tool)},
                       {"EdgeNo", edge},
                       {"CutTime", Utf8(cut_time)},
                       {"CutCount", cut_count},
                       {"LineNo", Utf8(line)},
                       {"MonMode", mon_mode}});
  }
  void OnMDUpdateInProgress(bool& on) override {
    Tell("OnMDUpdateInProgress", {{"InProgress", on}});
  }
  void OnTOUpdateInProgress(bool& on) override {
    Tell("OnTOUpdateInProgress", {{"InProgress", on}});
  }
  void OnCycleUpdateInProgress(bool& on) override {
    Tell("OnCycleUpdateInProgress", {{"InProgress", on}});
  }
  void OnWriteToolPlan(std::shared_ptr<tpgsim::ToolPlan>&) override {
    Tell("OnWriteToolPlan", json::object());
  }
  void onWriteProgress(tpgsim::Integer& value) override {
    Tell("onWriteProgress", {{"ProgressValue", value}});
  }
  void onCutCount(std::string& data) override { Tell("onCutCount", {{"Data", Utf8(data)}}); }
  void onSaveStatus() override { Tell("onSaveStatus", json::object()); }
  void OnSimNewTool() override { Tell("OnSimNewTool", json::object()); }
  void OnInfo(std::string& data) override { Tell("OnInfo", {{"Data", Utf8(data)}}); }

 private:
  void Tell(const char* event, const json& arguments) {
    if (sink_) sink_(event, arguments);
  }
  Sink sink_;
};

}  // namespace

struct tpgsim_component {
  std::unique_ptr<tpgsim::RealHost> real;
  tpgsim::ModuleState module;
  std::unique_ptr<CallbackEvents> events;
  std::unique_ptr<tpgsim::TPGSIMK> object;
  std::shared_ptr<tpgsim::MemoryToolPlan> plan;
  std::unique_ptr<tpgsim::Timer> run_limit;
};

extern "C" {

const char* tpgsim_last_message(void) { return last_message.c_str(); }

const char* tpgsim_status_name(int status) {
  switch (status) {
    case TPGSIM_OK:
      return "TPGSIM_OK";
    case TPGSIM_INVALID_ARGUMENT:
      return "TPGSIM_INVALID_ARGUMENT";
    case TPGSIM_NOT_FOUND:
      return "TPGSIM_NOT_FOUND";
    case TPGSIM_IO_ERROR:
      return "TPGSIM_IO_ERROR";
    case TPGSIM_BAD_INPUT:
      return "TPGSIM_BAD_INPUT";
    case TPGSIM_FAILED:
      return "TPGSIM_FAILED";
    case TPGSIM_INTERNAL:
      return "TPGSIM_INTERNAL";
  }
  return "?";
}

void tpgsim_free(char* text) { std::free(text); }

const char* tpgsim_version(void) { return TPGSIM_VERSION; }

int tpgsim_version_number(void) {
  return TPGSIM_VERSION_MAJOR * 10000 + TPGSIM_VERSION_MINOR * 100 + TPGSIM_VERSION_PATCH;
}

void tpgsim_simulate_options_init(tpgsim_simulate_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

tpgsim_status tpgsim_simulate_file(const char* path, const tpgsim_simulate_options* given,
                                   char** plan_json) {
  if (plan_json != nullptr) *plan_json = nullptr;
  return Guard([&] {
    Need(path, "path");
    Need(plan_json, "plan_json");
    const tpgsim_simulate_options options = OptionsOrDefault(given);
    const tpgsim::sim::Machine machine = options.machine != nullptr
                                             ? tpgsim::sim::LoadMachine(options.machine)
                                             : tpgsim::sim::MachineForProgram(path);
    std::ifstream program(path, std::ios::binary);
    if (!program) {
      throw Refusal{std::filesystem::exists(path) ? TPGSIM_IO_ERROR : TPGSIM_NOT_FOUND,
                    std::string("cannot read ") + path};
    }
    const std::string name =
        options.name != nullptr ? options.name : std::filesystem::path(path).stem().string();
    auto subprograms = tpgsim::sim::FolderProgramSource::ForProgram(path);
    tpgsim::sim::SimulationOptions run_options;
    run_options.skip = options.skip != 0;
    const auto run =
        tpgsim::sim::Simulate(program, name, subprograms, machine, nullptr, run_options);
    *plan_json = Copy(SimulationJson(run, name, machine));
  });
}

tpgsim_status tpgsim_simulate_text(const char* text, const tpgsim_simulate_options* given,
                                   char** plan_json) {
  if (plan_json != nullptr) *plan_json = nullptr;
  return Guard([&] {
    Need(text, "text");
    Need(plan_json, "plan_json");
    const tpgsim_simulate_options options = OptionsOrDefault(given);
    const tpgsim::sim::Machine machine = options.machine != nullptr
                                             ? tpgsim::sim::LoadMachine(options.machine)
                                             : tpgsim::sim::DefaultMachine();
    const std::string name = options.name != nullptr ? options.name : "PROGRAM";
    std::istringstream program{std::string(text)};
    tpgsim::sim::SimulationOptions run_options;
    run_options.skip = options.skip != 0;
    tpgsim::sim::MemoryProgramSource none;
    std::unique_ptr<tpgsim::sim::FolderProgramSource> folder;
    tpgsim::sim::ProgramSource* subprograms = &none;
    if (options.subprograms != nullptr) {
      if (!std::filesystem::is_directory(options.subprograms)) {
        throw Refusal{TPGSIM_NOT_FOUND, std::string("no folder ") + options.subprograms};
      }
      folder = std::make_unique<tpgsim::sim::FolderProgramSource>(
          std::vector<std::filesystem::path>{options.subprograms});
      subprograms = folder.get();
    }
    const auto run =
        tpgsim::sim::Simulate(program, name, *subprograms, machine, nullptr, run_options);
    *plan_json = Copy(SimulationJson(run, name, machine));
  });
}

tpgsim_status tpgsim_interpret(const char* settings_file, const char* program, const char* mode,
                               char** plan_json) {
  if (plan_json != nullptr) *plan_json = nullptr;
  return Guard([&] {
    Need(program, "program");
    Need(mode, "mode");
    Need(plan_json, "plan_json");
    const std::string kind = mode;
    if (kind != "SM" && kind != "ST") {
      throw Refusal{TPGSIM_INVALID_ARGUMENT, "mode must be \"SM\" or \"ST\""};
    }
    auto real = MakeHost(settings_file);
    tpgsim::ModuleState module;
    auto plan =
        std::make_shared<tpgsim::MemoryToolPlan>("interpret", program, tpgsim::MakeIdNode("N1"));
    json dialogs = json::array();
    std::string dialog_text;
    CallbackEvents events([&](const char* event, const json& arguments) {
      if (std::strcmp(event, "OnWriteDialog") != 0) return;
      dialogs.push_back({{"number", arguments["DialogNo"]}, {"text", arguments["Dialogtext"]}});
      if (dialog_text.empty()) dialog_text = arguments["Dialogtext"].get<std::string>();
    });
    Long result = 0;
    {
      tpgsim::TPGSIMK component(real->host(), module, events);
      result = component.TPGIni(plan, "", kind == "SM" ? 10 : 11);
    }
    if (result != 0) {
      throw Refusal{TPGSIM_FAILED, dialog_text.empty() ? "TPGIni returned " + std::to_string(result)
                                                       : dialog_text};
    }
    *plan_json = Copy(
        Dump({{"program", Utf8(program)}, {"entries", PlanEntries(*plan)}, {"dialogs", dialogs}}));
  });
}

tpgsim_status tpgsim_component_create(const char* settings_file, tpgsim_event_callback callback,
                                      void* user, tpgsim_component** component) {
  if (component != nullptr) *component = nullptr;
  return Guard([&] {
    Need(component, "component");
    auto made = std::make_unique<tpgsim_component>();
    made->real = MakeHost(settings_file);
    made->events = std::make_unique<CallbackEvents>(
        [callback, user](const char* event, const json& arguments) {
          if (callback == nullptr) return;
          const std::string text = Dump(arguments);
          callback(user, event, text.c_str());
        });
    made->object =
        std::make_unique<tpgsim::TPGSIMK>(made->real->host(), made->module, *made->events);
    made->run_limit = made->real->loop().CreateTimer();
    *component = made.release();
  });
}

void tpgsim_component_destroy(tpgsim_component* component) {
  if (component == nullptr) return;
  try {
    if (component->run_limit) component->run_limit->Shutdown();
    component->object.reset();
  } catch (...) {
    // Ending never fails the caller; what the component raises on its way out is lost.
  }
  delete component;
}

tpgsim_status tpgsim_component_ini(tpgsim_component* component, const char* program,
                                   const char* language, int mode, int channel, long* result) {
  return Guard([&] {
    Need(component, "component");
    Need(program, "program");
    component->plan =
        std::make_shared<tpgsim::MemoryToolPlan>("component", program, tpgsim::MakeIdNode("N1"));
    const Long value = component->object->TPGIni(component->plan, language ? language : "",
                                                 static_cast<tpgsim::Integer>(mode),
                                                 static_cast<tpgsim::Integer>(channel));
    if (result != nullptr) *result = static_cast<long>(value);
  });
}

tpgsim_status tpgsim_component_call(tpgsim_component* component, int operation) {
  return Guard([&] {
    Need(component, "component");
    tpgsim::TPGSIMK& c = *component->object;
    try {
      switch (operation) {
        case TPGSIM_TPG_CANCEL:
          return c.TPGCancel();
        case TPGSIM_TPG_CYCLE_UPDATE:
          return c.TPGCycle_Update();
        case TPGSIM_TPG_START:
          return c.TPGStart();
        case TPGSIM_TPG_SUSPEND:
          return c.TPGSuspend();
        case TPGSIM_TPG_SAVE:
          return c.TPGSave();
        case TPGSIM_TPG_SIM_START_ENABLE:
          return c.TPGSimStartEnable();
        case TPGSIM_TPG_MD_UPDATE:
          return c.TPGMD_Update();
        case TPGSIM_TPG_TO_UPDATE:
          return c.TPGTO_Update();
      }
    } catch (const Failure& f) {
      throw Refusal{TPGSIM_FAILED, std::to_string(f.number()) + ": " + f.description()};
    }
    throw Refusal{TPGSIM_INVALID_ARGUMENT, "no operation " + std::to_string(operation)};
  });
}

tpgsim_status tpgsim_component_skp(tpgsim_component* component, int* skp) {
  return Guard([&] {
    Need(component, "component");
    Need(skp, "skp");
    *skp = component->object->TPGSKP() ? 1 : 0;
  });
}

tpgsim_status tpgsim_component_set_skp(tpgsim_component* component, int skp) {
  return Guard([&] {
    Need(component, "component");
    component->object->TPGSetSKP(skp != 0);
  });
}

tpgsim_status tpgsim_component_run(tpgsim_component* component, long milliseconds) {
  return Guard([&] {
    Need(component, "component");
    if (milliseconds < 0) throw Refusal{TPGSIM_INVALID_ARGUMENT, "milliseconds is negative"};
    tpgsim::RealLoop& loop = component->real->loop();
    component->run_limit->SetInterval(static_cast<Long>(milliseconds));
    component->run_limit->SetOnTimer([&loop] { loop.Quit(); });
    component->run_limit->SetEnabled(true);
    loop.Run();
    component->run_limit->SetEnabled(false);
  });
}

tpgsim_status tpgsim_component_stop(tpgsim_component* component) {
  return Guard([&] {
    Need(component, "component");
    component->real->loop().Quit();
  });
}

tpgsim_status tpgsim_component_plan(tpgsim_component* component, char** plan_json) {
  if (plan_json != nullptr) *plan_json = nullptr;
  return Guard([&] {
    Need(component, "component");
    Need(plan_json, "plan_json");
    if (!component->plan) throw Refusal{TPGSIM_INVALID_ARGUMENT, "no tpgsim_component_ini yet"};
    *plan_json = Copy(Dump({{"program", Utf8(component->plan->ProgramName())},
                            {"entries", PlanEntries(*component->plan)},
                            {"main_time", component->module.g_MainTime},
                            {"idle_time", component->module.g_IdleTime}}));
  });
}

}  // extern "C"
