#include "simulator/simulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "tpgsim/automation.h"
#include "transport/wire.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// Where taken-over machine data and tool offsets are kept, and where the cycles lie.
constexpr const char* kDataFolder = "DATA";
constexpr const char* kCycleFolder = "CST.DIR";
// How long a run whose next event is still being worked out waits before it asks again.
constexpr int kInterpreterWaitMs = 2;

void CopyInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (!error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) {
    throw Failure(kPathFileAccessError, fmt::format("cannot copy {} into the workpiece: {}",
                                                    from.filename().string(), error.message()));
  }
}

}  // namespace

bool SameToken(std::string_view given, std::string_view expected) {
  // Every byte of `given` is looked at, whatever it holds.
  volatile unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const char want = expected.empty() ? '\0' : expected[i % expected.size()];
    differ = static_cast<unsigned char>(differ | (given[i] ^ want));
  }
  return differ == 0;
}

bool IsLoopbackAddress(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0 || address == "localhost";
}

class Simulator::Session : public LineSession {
 public:
  Session(Simulator& simulator, LinePeer& peer) : sim_(simulator), peer_(peer) {
    const int timeout_ms = sim_.settings_.handshake_timeout_ms;
    peer_.After(timeout_ms, [this, timeout_ms] {
      if (!greeted_) {
        Breach(kWireNoHandshake, fmt::format("no handshake within {} ms", timeout_ms));
      }
    });
  }

  void OnLine(const std::string& line) override {
    WireMessage message;
    try {
      message = DecodeMessage(line);
    } catch (const ProtocolError& e) {
      return Breach(kWireInvalidRequest, e.what());
    }
    if (const auto* hello = std::get_if<HelloRequest>(&message)) return Hello(*hello);
    if (!greeted_) return Breach(kWireNoHandshake, "the first message must be the handshake");
    if (const auto* call = std::get_if<OperationMessage>(&message)) return Operation(*call);
    // A host sends no events and, as the simulator sends no requests, no replies.
    Breach(kWireInvalidRequest, "the host may send only the handshake and operations");
  }

  void OnClosed(const std::string&) override { ++run_; }

 private:
  void Breach(int code, const std::string& why) {
    peer_.Send(EncodeError(std::nullopt, code, why));
    peer_.Close(why);
  }

  void Hello(const HelloRequest& hello) {
    if (greeted_) return Breach(kWireInvalidRequest, "a second handshake");
    if (hello.protocol != kProtocolVersion) {
      peer_.Send(EncodeError(hello.id, kWireRefused,
                             fmt::format("protocol {} is not spoken here; this simulator speaks {}",
                                         hello.protocol, kProtocolVersion)));
      return peer_.Close("wrong protocol version");
    }
    if (sim_.settings_.token && !(hello.token && SameToken(*hello.token, *sim_.settings_.token))) {
      peer_.Send(EncodeError(hello.id, kWireRefused,
                             hello.token ? "wrong access token" : "an access token is required"));
      return peer_.Close("refused the handshake: wrong or missing access token");
    }
    greeted_ = true;
    peer_.Send(EncodeHelloAccepted(hello.id));
  }

  void Answer(const std::string& text) { Event(RemoteEvent::kOnGetReturn, {text}); }
  void Info(const std::string& text) {
    sim_.log_(text);
    Event(RemoteEvent::konInfo, {text});
  }
  void Event(RemoteEvent event, const RemoteArgs& args) { peer_.Send(EncodeEvent(event, args)); }
  static const std::string& Text(const OperationMessage& call, std::size_t i) {
    return std::get<std::string>(call.args.at(i));
  }

  void Operation(const OperationMessage& call) {
    switch (call.op) {
      case RemoteOp::kProgStop:
        ++run_;
        running_ = false;
        return Answer("ProgStopOK");
      case RemoteOp::kProgReset:
        ++run_;
        running_ = false;
        execution_.reset();
        return Answer("ProgResetOK");
      case RemoteOp::kPrepareSimulation:
        return Answer("PrepareSimulationOK");
      case RemoteOp::kSetVDIVariable:
        skip_mode_ = std::get<Long>(call.args.at(0));
        return Answer("SetVDIVariableOK");
      case RemoteOp::kProgSelect:
        return Answer(Select(Text(call, 1), Text(call, 2)) ? "ProgSelectOK" : "ProgSelectFALSE");
      case RemoteOp::kSIMProgStart: {
        const bool started = StartProgram();
        peer_.Send(EncodeResult(*call.id, started));
        return Answer(started ? "SIMProgStartOK" : "SIMProgStartFALSE");
      }
      case RemoteOp::kSIMKRun:
        if (!execution_ || running_) return Answer("SIMKRunFALSE");
        Answer("SIMKRunOK");
        return Run();
      case RemoteOp::kUpdateMachineData:
        return Answer(TakeOver(call) ? "ncddeExecuteOK_MD" : "ncddeExecuteFALSE");
      case RemoteOp::kUpdateToolOffsets:
        return Answer(TakeOver(call) ? "ncddeExecuteOK_TO" : "ncddeExecuteFALSE");
      case RemoteOp::kUpdateCycles:
        cycles_ = Cycles();
        if (cycles_.empty()) return Answer("LoadNCProgramFALSE");
        return NextCycle();
      case RemoteOp::kContinueCycleLoad:
        return NextCycle();
      case RemoteOp::kSetSleepTime:
      case RemoteOp::kSetConnectionParams:
        return;
      case RemoteOp::kSendToolGeometry:
        // The telegram itself is for the trace; the log says what came.
        sim_.log_(fmt::format("the host sent the geometry of its tools ({} bytes)",
                              Text(call, 0).size()));
        return peer_.Send(EncodeResult(*call.id, true));
      case RemoteOp::kSaveSimulation:
        return Event(RemoteEvent::konSaveStatus, {});
    }
  }

  bool Select(const std::string& program, const std::string& workpiece) {
    try {
      const fs::path from = sim_.store_.Resolve(program);
      const fs::path to = sim_.store_.ResolveWorkpiece(workpiece);
      std::error_code error;
      if (!fs::is_regular_file(from, error)) {
        throw Failure(kFileNotFound,
                      fmt::format("{} is not in the program store", AsUtf8(program)));
      }
      CopyInto(from, to);
      for (const fs::path& companion : sim_.runner_->Companions(from)) {
        const fs::path there = to.parent_path() / companion.filename();
        // A link in the workpiece's place would carry the copy elsewhere: it is replaced.
        if (fs::is_symlink(there, error)) fs::remove(there, error);
        if (fs::exists(companion, error)) {
          CopyInto(companion, there);
        } else {
          // A companion left from an earlier selection would run in place of this program.
          fs::remove(there, error);
        }
      }
      selected_ = to;
      execution_.reset();
      return true;
    } catch (const Failure& f) {
      Info(fmt::format("ProgSelect: {}", f.description()));
      selected_.reset();
      return false;
    }
  }

  bool StartProgram() {
    if (!selected_) {
      Info("SIMProgStart: no program is selected");
      return false;
    }
    try {
      execution_.reset();  // the run before ends first, with its interpreter
      execution_ = sim_.runner_->Open(*selected_, RunConditions{skip_mode_ != 0});
      running_ = false;
      seen_tools_.clear();
      return true;
    } catch (const Failure& f) {
      Info(fmt::format("SIMProgStart: {}", f.description()));
      return false;
    }
  }

  void Run() {
    running_ = true;
    Play(++run_, 0);
  }

  // Sends the next event when its time has come, then schedules the one after it.
  void Play(unsigned run, std::int64_t now_ms) {
    if (run != run_ || !execution_) return;
    if (VirtualClock* clock = sim_.settings_.clock) {
      // The time stands still meanwhile: this task holds it.
      while (!execution_->Ready()) {
        clock->Hold();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        clock->Release();
      }
    }
    if (!execution_->Ready()) {
      return peer_.After(kInterpreterWaitMs, [this, run, now_ms] { Play(run, now_ms); });
    }
    auto next = execution_->Next();
    if (!next) {
      running_ = false;
      execution_.reset();
      return;
    }
    const auto wait = static_cast<int>(
        std::clamp<double>(std::llround((next->at_ms - now_ms) / sim_.settings_.speed), 0, 1e9));
    peer_.After(wait, [this, run, event = std::move(*next)] {
      if (run != run_) return;
      if (event.event == RemoteEvent::kOnNewTool) {
        const std::string& tool = std::get<std::string>(event.args.at(1));
        if (seen_tools_.insert(tool).second) {
          Event(RemoteEvent::kOnGetMasterdataFromView, {tool});
        }
      }
      Event(event.event, event.args);
      Play(run, event.at_ms);
    });
  }

  bool TakeOver(const OperationMessage& call) {
    const char* name = CarriedFileName(call.op);
    if (!call.file || call.file->name != name) {
      Info(fmt::format("{}: the host sent no {}", Message(call.op).name, name));
      return false;
    }
    const fs::path to = sim_.store_.Root() / kDataFolder / name;
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << call.file->bytes;
    out.close();
    if (!out) {
      Info(fmt::format("{}: cannot write {}", Message(call.op).name, to.string()));
      return false;
    }
    sim_.log_(fmt::format("took over {} ({} bytes)", name, call.file->bytes.size()));
    return true;
  }

  std::vector<std::string> Cycles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(sim_.store_.Root() / kCycleFolder, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void NextCycle() {
    if (cycles_.empty()) return;
    sim_.log_(fmt::format("cycle loaded: {}", cycles_.front()));
    cycles_.erase(cycles_.begin());
    Answer("CycleLoadedOK");
  }

  Simulator& sim_;
  LinePeer& peer_;
  bool greeted_ = false;
  Long skip_mode_ = 0;
  std::optional<fs::path> selected_;
  std::unique_ptr<ProgramExecution> execution_;
  bool running_ = false;
  unsigned run_ = 0;  // moves on at every stop, reset and new run, so old timers do nothing
  std::set<std::string> seen_tools_;
  std::vector<std::string> cycles_;
};

Simulator::Simulator(SimulatorSettings settings, Log log, std::unique_ptr<ProgramRunner> runner)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      store_(settings_.store),
      runner_(std::move(runner)) {
  if (!IsLoopbackAddress(settings_.address) && !settings_.token) {
    throw Failure(kInvalidArgument,
                  fmt::format("listening on {} (not loopback) needs an access token (--token)",
                              settings_.address));
  }
  if (!(settings_.speed > 0)) throw Failure(kInvalidArgument, "the speed must be above 0");
  if (settings_.handshake_timeout_ms <= 0) {
    throw Failure(kInvalidArgument, "the handshake time-out must be above 0");
  }
  if (settings_.address == "localhost") settings_.address = "127.0.0.1";
  server_ = std::make_unique<LineServer>(
      LineServerSettings{settings_.address, settings_.port, 500, settings_.clock},
      [this](LinePeer& peer) { return std::make_unique<Session>(*this, peer); }, log_);
}

Simulator::~Simulator() { server_->Stop(); }

}  // namespace tpgsim
