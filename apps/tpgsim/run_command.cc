#include "run_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "component/system_services.h"
#include "embedded_simulator.h"
#include "host/console_text.h"
#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "host_options.h"
#include "ncsim/machine.h"
#include "plan_file.h"
#include "remote/remote_events.h"
#include "remote/start_sequence.h"
#include "run_report.h"
#include "simulate_command.h"
#include "simulator/simulator.h"
#include "tool_plan_export.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "transport/remote_client.h"
#include "util/text.h"
#include "util/utility2.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// The simulator's own figures, unrounded by the component: the cutting time of each tool
// it reported (s) and the main and idle time of its end.
struct RemoteFigures {
  std::vector<double> cutting_seconds;
  std::optional<double> main_seconds;
  std::optional<double> idle_seconds;
};

// A cutting time as the simulator sends it, in hundredths of a second.
double HundredthsOfSecond(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  return in.fail() ? 0.0 : value / 100;
}

// True when the component can take a program end of these times: each scaled to the tool
// plan's unit, and their sum, fit in a Long.
bool TimesFit(Long main, Long idle) {
  try {
    TotalRemoteTime(ScaleRemoteTime(main), ScaleRemoteTime(idle));
    return true;
  } catch (const Failure&) {
    return false;
  }
}

// An answer that refuses a step, in words.
std::string RefusalInWords(const std::string& answer) {
  if (answer == "ProgSelectFALSE") return "the simulator could not select the program";
  if (answer == "SIMProgStartFALSE") return "the simulator could not start the program";
  if (answer == "SIMKRunFALSE") return "the simulator could not run the program";
  if (answer == "ncddeExecuteFALSE") return "the simulator could not take the data over";
  if (answer == "LoadNCProgramFALSE") return "the simulator could not load the cycles";
  return "the simulator refused a step";
}

// Hands every event on to the component and tells the command about answers that refuse a
// step (the component stops its sequence on them without a dialog) and about a program end
// the component cannot take.
class AnswerWatch : public RemoteEventCalls {
 public:
  using Refused = std::function<void(const std::string&)>;
  AnswerWatch(Refused refused, RemoteFigures& figures)
      : refused_(std::move(refused)), figures_(figures) {}
  void SetInner(RemoteSimulationEvents* inner) { inner_ = inner; }

 private:
  void OnRemoteEvent(RemoteEvent event, RemoteArgs& args) override {
    const auto L = [&](std::size_t i) { return std::get<Long>(args.at(i)); };
    const auto S = [&](std::size_t i) { return std::get<std::string>(args.at(i)); };
    std::optional<std::string> refusal;
    switch (event) {
      case RemoteEvent::kOnGetReturn:
        if (S(0).size() > 5 && S(0).ends_with("FALSE")) refusal = RefusalInWords(S(0));
        break;
      case RemoteEvent::kOnEndProgram:
        figures_.main_seconds = L(0);
        figures_.idle_seconds = L(1);
        // The component's handler fails on times whose sum overflows the tool plan's unit,
        // and the run would wait for its limit: it fails now instead.
        if (!TimesFit(L(0), L(1))) {
          refusal = fmt::format(
              "the program's times do not fit the tool plan (main {} s, idle {} s)", L(0), L(1));
        }
        break;
      case RemoteEvent::kOnNewTool:
        figures_.cutting_seconds.push_back(HundredthsOfSecond(S(3)));
        break;
      default:
        break;
    }
    if (inner_ != nullptr) RaiseRemoteEvent(*inner_, event, args);
    if (refusal) refused_(*refusal);
  }

  Refused refused_;
  RemoteFigures& figures_;
  RemoteSimulationEvents* inner_ = nullptr;
};

// The client with the watch between it and the component.
class WatchedRemote : public RemoteOperationCalls {
 public:
  WatchedRemote(std::shared_ptr<RemoteClient> client, AnswerWatch::Refused refused,
                RemoteFigures& figures)
      : client_(std::move(client)), watch_(std::move(refused), figures) {
    client_->SetEventSink(&watch_);
  }
  ~WatchedRemote() override { client_->SetEventSink(nullptr); }
  void SetEventSink(RemoteSimulationEvents* sink) override { watch_.SetInner(sink); }

 private:
  bool Call(RemoteOp op, RemoteArgs args) override {
    return CallRemoteOperation(*client_, op, args);
  }

  std::shared_ptr<RemoteClient> client_;
  AnswerWatch watch_;
};

// The last part of a program's name or path without its extension, in upper case: how a
// status names the program it is in ("/MPF.DIR/PART1.MPF", "MILL1.MPF", "POCKET").
std::string ProgramStem(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string stem(name);
  for (char& c : stem) c = AsciiUpper(c);
  return stem;
}

// A time in the tool plan's unit as the component writes it ("31,00" or "31.00"), in s.
std::optional<double> ToolPlanText(std::string text) {
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail()) return std::nullopt;
  return value * 0.6;
}

// A dialog code of the component in words, with the code in parentheses.
std::string DialogInWords(const std::string& code) {
  if (code == "749") return "the connection to the simulator is lost (749)";
  if (code == "746") return "the program could not be started (746)";
  if (code == "750") return "the simulator could not take the data over (750)";
  return fmt::format("the component reports {}", VisibleText(code));
}

// The simulator's texts name the remote step they come from; the person reads what it did.
std::string InfoInWords(const std::string& text) {
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"ProgSelect: ", "selecting the program: "},
      {"SIMProgStart: ", "starting the program: "},
      {"SIMKRun: ", "running the program: "},
  };
  for (const auto& [step, words] : kSteps) {
    if (text.starts_with(step)) return std::string(words) + text.substr(step.size());
  }
  return text;
}

// What the person sees while the program runs, and where the run stands.
class RunEvents : public TPGSIMKEvents {
 public:
  RunEvents(std::ostream& err, bool terminal, RealLoop& loop, const std::string& program,
            std::optional<long> total_lines, const RemoteFigures& figures)
      : figures_(figures),
        err_(err),
        terminal_(terminal),
        loop_(loop),
        program_(program),
        main_stem_(ProgramStem(program)),
        total_lines_(total_lines) {}

  bool enabled = false;  // "EnableSimStart" came
  bool ended = false;    // "Programm Ende" came
  std::string failure;   // why the run failed, when it did

  void Fail(const std::string& why) {
    if (failure.empty()) failure = why;
    loop_.Quit();
  }

  void OnWriteDialog(Integer& no, std::string& text) override {
    if (no == 20 && text == "EnableSimStart") {
      enabled = true;
      return loop_.Quit();
    }
    if (no == 20) {
      line_ = VisibleText(Shortened(text, 40));
      return Show();
    }
    // The drain says "Focus On Grid" and then "Programm Ende" once the queue is empty; the
    // program-end event alone says "Programm Ende" while tools still wait in the queue.
    const bool drained = focus_on_grid_;
    focus_on_grid_ = no == 13;
    if (no == 7 && text == "Programm Ende") {
      if (!drained) return;
      ended = true;
      ClearBar();
      return loop_.Quit();
    }
    if (no == 21 && (text == "711" || text == "748")) return;
    if (no == 13) return;
    ClearBar();
    if (no == 99) {
      err_ << "simulator alarm: " << VisibleText(text) << '\n' << std::flush;
      return Fail(fmt::format("the simulator stopped the program: {}", VisibleText(text)));
    }
    if (no == 23 || (no == 21 && text == "746")) {
      err_ << DialogInWords(text) << '\n' << std::flush;
      return Fail(DialogInWords(text));
    }
    if (no == 21) {
      err_ << DialogInWords(text) << '\n' << std::flush;
    } else if (no == 3) {
      err_ << "the program was reset\n" << std::flush;
    } else if (!text.empty()) {
      err_ << "message: " << VisibleText(text) << '\n' << std::flush;
    }
  }
  void OnStartStatus(std::string& info, Long& main, Long& idle, Long& line, std::string& tool,
                     Integer& d) override {
    // A subprogram's lines are its own: the main program's line stays where it called it.
    const std::string stem = ProgramStem(info);
    if (info.empty() || stem == main_stem_) {
      main_line_ = line;
      sub_.clear();
    } else {
      sub_ = VisibleText(Shortened(stem, 40));
      sub_line_ = line;
    }
    ended_program_ = tool == "PROGEND";
    if (ended_program_) {
      tool_ = "program end";
    } else if (!tool.empty()) {
      tool_ = fmt::format("tool {} edge {}", VisibleText(Shortened(tool)), d);
    }
    time_ = main + idle;
    Show();
  }
  void OnNewTool(Long& no, std::string& id, Long& edge, std::string& cut, Long&, std::string& line,
                 Long&) override {
    ClearBar();
    // The simulator's own figure where it came with the tool, else the plan's rounded one.
    const std::optional<double> seconds =
        no >= 1 && static_cast<std::size_t>(no) <= figures_.cutting_seconds.size()
            ? std::optional<double>(figures_.cutting_seconds[static_cast<std::size_t>(no - 1)])
            : ToolPlanText(cut);
    const std::string at = !line.empty() && (line[0] == 'N' || line[0] == 'n')
                               ? fmt::format("block {}", VisibleText(line))
                               : fmt::format("line {}", VisibleText(line));
    err_ << fmt::format("tool {}: {} edge {}, cutting time {}, at {}\n", no, VisibleText(id), edge,
                        seconds ? fmt::format("{} ({:.2f} s)", MinutesSeconds(*seconds), *seconds)
                                : VisibleText(cut),
                        at)
         << std::flush;
    Show();
  }
  void OnInfo(std::string& data) override {
    ClearBar();
    err_ << "simulator: " << VisibleText(InfoInWords(data)) << '\n' << std::flush;
    if (data.starts_with(kProtocolNotWritten)) protocol_failed = true;
  }

  bool protocol_failed = false;  // the simulator could not write the protocol files

 private:
  void Show() {
    std::string where = fmt::format("{} line {}", VisibleText(Shortened(program_, 40)), main_line_);
    if (total_lines_) where += fmt::format("/{}", *total_lines_);
    if (!sub_.empty()) where += fmt::format(" > {} line {}", sub_, sub_line_);
    const double simulated = FromToolPlanUnit(time_);
    std::string status =
        fmt::format("{}  {}  {} simulated", where, tool_, MinutesSeconds(simulated));
    // The time left, estimated from the share of the main program's lines done so far.
    if (total_lines_ && main_line_ > 0 && main_line_ < *total_lines_ && simulated > 0 &&
        !ended_program_) {
      const double left = simulated * static_cast<double>(*total_lines_ - main_line_) / main_line_;
      status += fmt::format(", about {} left", MinutesSeconds(left));
    }
    if (!terminal_) {
      if (status != shown_) err_ << status << '\n' << std::flush;
      shown_ = status;
      return;
    }
    std::string bar;
    if (total_lines_ && *total_lines_ > 0) {
      const long width = 30;
      const long filled = std::clamp<long>(main_line_ * width / *total_lines_, 0, width);
      bar = fmt::format("[{}{}] ", std::string(filled, '#'), std::string(width - filled, '.'));
    }
    err_ << "\r\x1b[K" << bar << status << "  " << line_ << std::flush;
    bar_shown_ = true;
  }
  void ClearBar() {
    if (bar_shown_) err_ << "\r\x1b[K" << std::flush;
    bar_shown_ = false;
  }

  const RemoteFigures& figures_;
  std::ostream& err_;
  const bool terminal_;
  RealLoop& loop_;
  const std::string program_;
  const std::string main_stem_;
  const std::optional<long> total_lines_;
  Long main_line_ = 0;
  std::string sub_;  // the subprogram the last status was in; empty: the main program
  Long sub_line_ = 0;
  std::string tool_ = "no tool yet";
  bool ended_program_ = false;
  std::string line_;
  Long time_ = 0;
  std::string shown_;
  bool bar_shown_ = false;
  bool focus_on_grid_ = false;
};

// Calls `expired` on the loop thread once `seconds` of real time have passed, unless stopped.
class LimitWatch {
 public:
  LimitWatch(RealLoop& loop, int seconds, std::function<void()> expired)
      : thread_([this, &loop, seconds, expired = std::move(expired)] {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopped_; }))
            return;
          lock.unlock();
          loop.PostHeld([stopped = stopped_flag_, expired] {
            if (!stopped->load()) expired();
          });
        }) {}
  ~LimitWatch() { Stop(); }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stopped_flag_->store(true);
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Read by a task that may run after this object is gone.
  std::shared_ptr<std::atomic<bool>> stopped_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

// After a failed run the tools already reported still wait in the component's queue,
// which its drain empties one entry per tick: let it run until a while passes without one,
// but never past the run's limit.
void DrainRest(RealLoop& loop, MemoryToolPlan& plan,
               std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto left = [&] {
    return duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  };
  if (left() <= 0) return;
  auto pause = loop.CreateTimer();
  pause->SetInterval(static_cast<Long>(std::min<long long>(500, left())));
  pause->SetOnTimer([&] { loop.Quit(); });
  pause->SetEnabled(true);
  for (int i = 0; i < 10000 && left() > 0; ++i) {
    const std::size_t before = plan.Rows().size();
    pause->SetInterval(static_cast<Long>(std::clamp<long long>(left(), 1, 500)));
    loop.Run();
    if (plan.Rows().size() == before) break;
  }
  pause->Shutdown();
}

}  // namespace
void AddRunOptions(CLI::App& command, RunOptions& options) {
  command
      .add_option("PROGRAM", options.program,
                  "the NC program: a program file (./part.mpf, /abs/PLATE3.MPF) or a program of "
                  "the store (PART1, FLANGE\\FLANGE)")
      ->required();
  AddHostOptions(command, options.settings, options.drives);
  command
      .add_option("--panel", options.panel,
                  "the operator-panel folder; --protocol writes into DIR/Add_on/sim_contr")
      ->check(CLI::ExistingDirectory);
  command
      .add_option("--format", options.format,
                  "how to print the tool plan: table, json, csv, or html (a report with the "
                  "timeline and toolpath; the embedded simulator only)")
      ->check(CLI::IsMember({"table", "json", "csv", "html"}));
  command.add_option("--output", options.output, "writes the tool plan to FILE")->type_name("FILE");
  command.add_option("--connect", options.connect, "uses the simulator running at HOST:PORT")
      ->type_name("HOST:PORT")
      ->check([](const std::string& text) {
        return ParseEndpoint(text) ? std::string() : "\"" + text + "\" is not HOST:PORT";
      });
  command
      .add_option("--store", options.store,
                  "the embedded simulator's program store (default: the examples'; for a program "
                  "file the store it lies in, else its own folder)")
      ->check(CLI::ExistingDirectory);
  command
      .add_option("--machine", options.machine,
                  "the embedded simulator's machine file for programs without their own")
      ->check(CLI::ExistingFile);
  command
      .add_option("--protocol", options.protocol,
                  "the embedded simulator also writes the sm or st protocol files into the "
                  "add-on folder's sim_contr")
      ->check(CLI::IsMember({"sm", "st"}, CLI::ignore_case));
  command.add_flag("--realtime", options.realtime,
                   "paces the embedded simulator in real time (default: virtual time, as fast as "
                   "it computes)");
  command
      .add_option("--speed", options.speed,
                  "paces the run (implies --realtime): a recorded run at N times its own time, an "
                  "interpreted program at 1000 N times its machining time (0.001: real time)")
      ->default_str("1")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->each([&options](const std::string&) { options.realtime = true; });
  command.add_option("--limit", options.limit_s, "seconds a run may take at most")
      ->check(CLI::Range(1, 86400));
  command.add_flag("--trace", options.trace,
                   "also shows the trace lines of sources 6104 and 6201 on standard error");
  AddOverrideOptions(command, options.feed_override, options.rapid_override);
}

int RunProgram(const RunOptions& options, const HostLocations& where, Console console,
               std::ostream& out) {
  std::ostream& err = *console.err;
  const bool html = options.format == "html";
  const auto format = html ? std::optional<ToolPlanFormat>(ToolPlanFormat::kTable)
                           : ParseToolPlanFormat(options.format);
  if (!format) {
    err << "tpgsim run: --format must be table, json, csv or html\n";
    return 2;
  }
  if (html && !options.connect.empty()) {
    err << "tpgsim run: --format html needs the program file, which only the embedded "
           "simulator has; run it with tpgsim report on this side\n";
    return 2;
  }
  const auto protocol = sim::ParseProtocolKind(options.protocol);
  if (!protocol) {
    err << "tpgsim run: --protocol must be sm or st\n";
    return 2;
  }
  if (!options.connect.empty() && (*protocol != ProtocolKind::kNone || !options.machine.empty())) {
    err << "tpgsim run: --machine and --protocol set up the embedded simulator; give the "
           "simulator at "
        << options.connect << " its own\n";
    return 2;
  }
  if (!options.connect.empty() && IsProgramFile(options.program)) {
    err << "tpgsim run: " << options.program
        << " is a program file, which runs on the embedded simulator; with --connect give a "
           "program of that simulator's store\n";
    return 2;
  }
  std::unique_ptr<ScratchFolder> host_folder;  // the host of a run without settings
  std::unique_ptr<EmbeddedSimulator> simulator;
  std::unique_ptr<RealHost> real;
  std::string program = options.program;  // as the component names it
  std::string protocol_folder;            // the component's folder the protocol files go into
  std::function<void(const std::string&)> refused = [](const std::string&) {};
  RemoteFigures figures;
  try {
    HostSettings settings;
    std::error_code error;
    const auto user_settings = where.SettingsFile();
    if (options.settings.empty() && !(user_settings && fs::exists(*user_settings, error))) {
      // No settings anywhere: the run brings its own host, in a folder of its own.
      host_folder = std::make_unique<ScratchFolder>("tpgsim-run");
      settings = EmbeddedRunSettings(host_folder->path(), options.panel.empty());
      for (const std::string& drive : options.drives) {
        const auto [letter, folder] = ParseDriveAssignment(drive, fs::current_path());
        settings.drives[letter] = {folder, false};
      }
    } else {
      settings = CommandHostSettings(options.settings, options.drives, where);
    }
    if (!options.panel.empty()) UsePanelFolder(settings, options.panel);
    if (options.trace) settings.trace_echoed.insert({kSourceComponent, kSourceRemoteAnswers});
    if (!options.connect.empty()) {
      const auto endpoint = ParseEndpoint(options.connect);
      if (!endpoint) throw Failure(kInvalidArgument, options.connect + " is not HOST:PORT");
      settings.remote_endpoint = *endpoint;
    } else {
      // Unpaced, the loop and the simulator share one virtual time.
      simulator = std::make_unique<EmbeddedSimulator>(EmbeddedSimulatorOptions{
          options.program, options.store, options.machine, options.speed, !options.realtime,
          options.feed_override, options.rapid_override});
      program = simulator->program();
      if (*protocol != ProtocolKind::kNone && simulator->HasRecordedRun()) {
        throw Failure(kInvalidArgument,
                      fmt::format("{} has a recorded run ({}), which writes no protocol files",
                                  options.program,
                                  RecordingOf(*simulator->program_file()).filename().string()));
      }
      settings.virtual_clock = simulator->clock();
      settings.remote_endpoint = simulator->endpoint();
      settings.remote_token.reset();
    }
    real = std::make_unique<RealHost>(
        settings, console,
        [&refused, &figures](Host& host,
                             const HostSettings& s) -> std::shared_ptr<VRQTX_SIMK_Remote> {
          RemoteClientSettings client{s.remote_endpoint,   s.remote_token, s.remote_timeout_ms,
                                      s.remote_timeout_ms, s.data_path,    s.virtual_clock};
          return std::make_shared<WatchedRemote>(
              std::make_shared<RemoteClient>(host.loop, host.trace, host.files, client),
              [&refused](const std::string& answer) { refused(answer); }, figures);
        });
    if (*protocol != ProtocolKind::kNone) {
      // Where the component looks for them: the add-on folder's "sim_contr".
      protocol_folder = AddOnFolder(real->host()) + "\\sim_contr";
      const auto native = real->NativePath(protocol_folder);
      if (!native) {
        throw Failure(kPathFileAccessError,
                      fmt::format("the protocol folder {} lies on no drive", protocol_folder));
      }
      std::error_code error;
      fs::create_directories(*native, error);
      if (error) {
        throw Failure(kPathFileAccessError,
                      fmt::format("cannot make the protocol folder {} ({}): {}", protocol_folder,
                                  native->string(), error.message()));
      }
      simulator->WriteProtocols(*protocol, *native);
    }
  } catch (const std::exception& e) {
    err << "tpgsim run: " << e.what() << '\n';
    return 2;
  }
  ModuleState module;
  auto plan = std::make_shared<MemoryToolPlan>("run " + options.program, program, MakeIdNode("N1"));
  RunEvents events(err, console.err_is_terminal, real->loop(), program,
                   simulator ? simulator->ProgramLines() : std::nullopt, figures);
  refused = [&events](const std::string& why) { events.Fail(why); };
  // The limit is real time, in virtual time too: a long program is no failure. It bounds
  // the whole command, the drain after a failure included.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.limit_s);
  LimitWatch limit(real->loop(), options.limit_s, [&] {
    events.Fail(fmt::format("the program did not end within {} s", options.limit_s));
  });
  {
    TPGSIMK component(real->host(), module, events);
    const Long ini = component.TPGIni(plan, "", 0);
    if (ini != 0) events.Fail(fmt::format("the component could not be set up ({})", ini));
    if (events.failure.empty()) {
      component.TPGSimStartEnable();
      if (events.enabled) {
        // A settings error: the run cannot begin.
        err << "tpgsim run: the configuration document selects the local simulation; tpgsim "
               "run needs <Simulation Remote=\"1\"/> (or run it without --settings)\n";
        return 2;
      } else {
        real->loop().Run();
      }
    }
    if (events.failure.empty() && events.enabled) {
      component.TPGStart();
      real->loop().Run();
    }
    limit.Stop();
    if (!events.failure.empty()) DrainRest(real->loop(), *plan, deadline);
  }
  ToolPlanTotals totals{
      "run", module.g_MainTime, module.g_IdleTime, figures.main_seconds, figures.idle_seconds, {}};
  if (figures.cutting_seconds.size() == plan->Rows().size())
    totals.cutting_seconds = figures.cutting_seconds;
  std::string text;
  if (html) {
    try {
      if (!simulator || !simulator->program_file()) {
        throw Failure(kFileNotFound, "the program file is not in the simulator's store");
      }
      text = RunReportHtml(ToolPlanReport(*plan, totals),
                           {*simulator->program_file(), options.machine, options.feed_override,
                            options.rapid_override});
    } catch (const Failure& f) {
      err << "tpgsim run: the report cannot be made: " << f.description() << '\n';
      return 2;
    }
  } else {
    text = ExportToolPlan(*plan, *format, totals);
  }
  if (events.failure.empty() && events.protocol_failed) {
    events.failure = "the simulator could not write the protocol files";
  }
  const int status = events.failure.empty() ? 0 : 1;
  if (status != 0) {
    err << "tpgsim run: " << options.program << " failed: " << events.failure << '\n';
    if (plan->Rows().empty()) {
      err << "tpgsim run: no tool was reported before the failure\n";
      return status;
    }
    const std::size_t tools = plan->Rows().size();
    err << fmt::format("tpgsim run: the tool plan holds the {} {} reported before the failure{}\n",
                       tools, tools == 1 ? "tool" : "tools",
                       options.output.empty() ? "" : " (in " + options.output + ")");
  } else if (*protocol != ProtocolKind::kNone) {
    const auto native = real->NativePath(protocol_folder);
    err << fmt::format("tpgsim run: the {} protocol files are in {} ({})\n",
                       *protocol == ProtocolKind::kSm ? "SM" : "ST", protocol_folder,
                       native ? native->string() : std::string("?"));
  }
  if (options.output.empty()) {
    out << text << std::flush;
  } else {
    try {
      WritePlanFile(options.output, text);
    } catch (const Failure& f) {
      err << "tpgsim run: " << f.description() << '\n';
      return 2;
    }
  }
  return status;
}

void AddSimulatorOptions(CLI::App& command, SimulatorOptions& options) {
  command
      .add_option("--listen", options.listen,
                  "the address and port to listen on (port 0: any free one)")
      ->type_name("ADDRESS:PORT");
  command.add_option("--token", options.token,
                     "the access token every host must give (required off loopback)");
  command.add_option("--store", options.store, "the NC program store (default: the examples')")
      ->check(CLI::ExistingDirectory);
  command
      .add_option("--machine", options.machine, "the machine file for programs without their own")
      ->check(CLI::ExistingFile);
  command.add_option("--protocol", options.protocol, "also write the sm or st protocol files")
      ->check(CLI::IsMember({"sm", "st"}, CLI::ignore_case));
  command
      .add_option("--protocol-folder", options.protocol_folder, "the folder of the protocol files")
      ->check(CLI::ExistingDirectory);
  command
      .add_option("--speed", options.speed,
                  "the pace: a recorded run at N times its own time, an interpreted program at "
                  "1000 N times its machining time (0.001: real time)")
      ->check(CLI::PositiveNumber);
  AddOverrideOptions(command, options.feed_override, options.rapid_override);
}

int RunSimulator(const SimulatorOptions& options, std::ostream& err,
                 const std::atomic<bool>& stop) {
  // Port 0 asks for any free port; the one taken is shown.
  const bool any_port = options.listen.ends_with(":0");
  auto endpoint = ParseEndpoint(any_port ? options.listen.substr(0, options.listen.size() - 1) + "1"
                                         : options.listen);
  if (endpoint && any_port) endpoint->port = 0;
  if (!endpoint) {
    err << "tpgsim simulator: --listen \"" << options.listen << "\" is not ADDRESS:PORT\n";
    return 2;
  }
  const auto protocol = sim::ParseProtocolKind(options.protocol);
  if (!protocol || (*protocol == ProtocolKind::kNone) != options.protocol_folder.empty()) {
    err << "tpgsim simulator: --protocol (sm or st) and --protocol-folder go together\n";
    return 2;
  }
  SimulatorSettings settings;
  settings.address = endpoint->host;
  settings.port = endpoint->port;
  if (!options.token.empty()) settings.token = options.token;
  settings.speed = options.speed;
  std::unique_ptr<ScratchStore> examples;
  std::unique_ptr<Simulator> simulator;
  auto log = std::make_shared<std::mutex>();
  try {
    if (options.store.empty()) examples = std::make_unique<ScratchStore>(ExampleProgramStore());
    settings.store = examples ? examples->path() : fs::path(options.store);
    InterpreterSettings interpreter =
        Interpreter(options.machine, options.feed_override, options.rapid_override);
    interpreter.protocol = *protocol;
    if (*protocol != ProtocolKind::kNone)
      interpreter.protocol_folder = fs::absolute(options.protocol_folder);
    simulator = std::make_unique<Simulator>(
        settings,
        [&err, log](const std::string& line) {
          std::lock_guard lock(*log);
          err << "tpgsim simulator: " << VisibleText(line) << '\n' << std::flush;
        },
        std::make_unique<ProgramStoreRunner>(std::move(interpreter)));
  } catch (const std::exception& e) {
    err << "tpgsim simulator: " << e.what() << '\n';
    return 2;
  }
  simulator->Start();
  {
    std::lock_guard lock(*log);
    err << fmt::format("tpgsim simulator: listening on {} with the program store {}\n",
                       Endpoint{settings.address, simulator->Port()}.Text(),
                       examples ? fmt::format("{} (a copy of the examples' store, removed when "
                                              "the simulator stops)",
                                              settings.store.string())
                                : settings.store.string())
        << std::flush;
  }
  while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  simulator->Stop();
  return 0;
}

}  // namespace tpgsim
