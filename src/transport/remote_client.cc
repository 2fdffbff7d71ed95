#include "transport/remote_client.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "tpgsim/trace_sources.h"
#include "transport/wire.h"

namespace tpgsim {
namespace {

using asio::ip::tcp;

constexpr Long kCodeLinkLost = 749;
constexpr Long kCodeNoReply = 41;
constexpr Long kCodeNotSent = 42;
constexpr Long kCodeRefused = 43;
constexpr Long kCodeHandler = 44;

// Events posted to the loop and not yet handled there: past kMostPosted the reader stops
// taking lines from the simulator (TCP then holds the simulator back) until the loop has
// handled half of them. While a request awaits its reply the reader goes on, as the reply
// may come after the events, but past kMostHeld the simulator floods the host.
constexpr std::size_t kMostPosted = 1024;
constexpr std::size_t kMostHeld = 65536;

// Events of a run: after the run's OnEndProgram and until the next SIMKRun they are
// ignored, so that nothing late changes the result.
bool IsRunEvent(RemoteEvent event) {
  switch (event) {
    case RemoteEvent::kOnAcceptConnection:
    case RemoteEvent::kOnGetReturn:
    case RemoteEvent::konSaveStatus:
      return false;
    default:
      return true;
  }
}

struct Outcome {
  bool result = false;
  std::string problem;  // why the result is false without the simulator saying so
};

}  // namespace

struct RemoteClient::SinkBox {
  RemoteSimulationEvents* sink = nullptr;  // loop thread only
};

// Everything here but the public calls runs on the I/O thread.
class RemoteClient::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(MessageLoop& loop, TraceService& trace, std::shared_ptr<SinkBox> sink,
       const RemoteClientSettings& settings)
      : loop_(loop),
        trace_(trace),
        sink_(std::move(sink)),
        settings_(settings),
        endpoint_(settings.endpoint),
        work_(asio::make_work_guard(io_)),
        socket_(io_),
        resolver_(io_),
        deadline_(io_) {}

  void Start() {
    Hold();  // taken over by the first Connect
    thread_ = std::thread([self = shared_from_this()] { self->io_.run(); });
    asio::post(io_, [self = shared_from_this()] {
      self->connect_held_ = true;
      self->Connect();
    });
  }

  void Stop() {
    asio::post(io_, [self = shared_from_this()] {
      self->Close();
      self->work_.reset();
    });
    if (thread_.joinable()) thread_.join();
  }

  bool Ready() const { return ready_.load(); }

  void Notify(RemoteOp op, std::string line) {
    Hold();
    asio::post(io_, [self = shared_from_this(), op, line = std::move(line)]() mutable {
      if (op == RemoteOp::kSIMKRun) self->run_ended_ = false;
      self->Enqueue(std::move(line));
    });
  }

  std::future<Outcome> Request(RemoteOp op, RemoteArgs args) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    Hold();
    asio::post(io_, [self = shared_from_this(), op, args = std::move(args), promise] {
      if (self->awaiting_.size() >= kMaxAwaitingReplies) {
        self->Release();
        promise->set_value({false, fmt::format("not sent: {} requests await their reply",
                                               self->awaiting_.size())});
        return;
      }
      const std::int64_t id = self->next_id_++;
      self->awaiting_[id] = promise;
      self->Enqueue(EncodeOperation(op, args, id));
      // Its reply may lie behind events the reader holds back.
      if (self->paused_.exchange(false)) self->Pump(self->generation_);
    });
    return future;
  }

  void Reconnect(Endpoint endpoint) {
    Hold();
    asio::post(io_, [self = shared_from_this(), endpoint = std::move(endpoint)] {
      self->endpoint_ = endpoint;
      self->Close();
      self->Connect();
      self->Release();
    });
  }

 private:
  enum class State { kDisconnected, kConnecting, kHandshaking, kReady };

  void Connect() {
    if (state_ != State::kDisconnected) return;
    state_ = State::kConnecting;
    // Connecting takes no virtual time: it holds it until the handshake's end.
    if (!connect_held_) Hold();
    connect_held_ = true;
    const unsigned generation = ++generation_;
    Arm(generation, settings_.connect_timeout_ms, [this] {
      return fmt::format(fmt::runtime(state_ == State::kConnecting
                                          ? "cannot connect to the simulator at {} within {} ms"
                                          : "the simulator at {} did not answer the handshake "
                                            "within {} ms"),
                         endpoint_.Text(), settings_.connect_timeout_ms);
    });
    resolver_.async_resolve(
        endpoint_.host, std::to_string(endpoint_.port),
        [self = shared_from_this(), generation](const asio::error_code& error,
                                                tcp::resolver::results_type results) {
          if (generation != self->generation_) return;
          if (error)
            return self->Fail(fmt::format("cannot find the simulator host {}: {}",
                                          self->endpoint_.host, error.message()));
          asio::async_connect(
              self->socket_, results,
              [self, generation](const asio::error_code& error, const tcp::endpoint&) {
                if (generation != self->generation_) return;
                if (error) {
                  return self->Fail(fmt::format("cannot connect to the simulator at {}: {}",
                                                self->endpoint_.Text(), error.message()));
                }
                self->state_ = State::kHandshaking;
                self->socket_.set_option(tcp::no_delay(true));
                self->Hold();
                self->out_.push_front(EncodeHello(0, self->settings_.token));
                self->Write(generation);
                self->Read(generation);
              });
        });
  }

  template <typename Reason>
  void Arm(unsigned generation, int milliseconds, Reason reason) {
    deadline_.expires_after(std::chrono::milliseconds(milliseconds));
    deadline_.async_wait(
        [self = shared_from_this(), generation, reason](const asio::error_code& e) {
          if (e || generation != self->generation_ || self->state_ == State::kReady) return;
          self->Fail(reason());
        });
  }

  void Enqueue(std::string line) {
    if (state_ == State::kReady) {
      out_.push_back(std::move(line));
      if (out_.size() == 1) Write(generation_);
      return;
    }
    pending_.push_back(std::move(line));
    Connect();
  }

  void Write(unsigned generation) {
    asio::async_write(
        socket_, asio::buffer(out_.front()),
        [self = shared_from_this(), generation](const asio::error_code& error, std::size_t) {
          if (generation != self->generation_) return;
          if (error) {
            return self->Fail(
                fmt::format("the connection to the simulator broke: {}", error.message()));
          }
          self->out_.pop_front();
          if (!self->out_.empty()) self->Write(generation);
        });
  }

  void Read(unsigned generation) {
    socket_.async_read_some(
        asio::buffer(buffer_),
        [self = shared_from_this(), generation](const asio::error_code& error, std::size_t n) {
          if (generation != self->generation_) return;
          if (error) {
            if (error == asio::error::eof) {
              return self->Fail(self->framer_.Partial()
                                    ? "the simulator closed the connection in the middle of a "
                                      "message"
                                    : "the simulator closed the connection");
            }
            return self->Fail(
                fmt::format("the connection to the simulator broke: {}", error.message()));
          }
          try {
            self->framer_.Feed(std::string_view(self->buffer_.data(), n));
          } catch (const ProtocolError& e) {
            return self->Fail(fmt::format("the simulator broke the protocol: {}", e.what()));
          }
          self->Pump(generation);
        });
  }

  // Handles the lines read so far, then reads on; holds back while the loop has many events
  // to handle (Resume goes on).
  void Pump(unsigned generation) {
    try {
      for (;;) {
        if (awaiting_.empty() && posted_.load() >= kMostPosted) {
          paused_ = true;
          // The loop may have caught up before it could see the pause.
          if (posted_.load() > kMostPosted / 2 || !paused_.exchange(false)) return;
        }
        const auto line = framer_.Next();
        if (!line) break;
        {
          // The line's time, held since the simulator sent it, ends with its handling.
          struct Handled {
            Core& core;
            ~Handled() { core.Release(); }
          } handled{*this};
          Handle(*line);
        }
        if (generation != generation_) return;
      }
    } catch (const ProtocolError& e) {
      return Fail(fmt::format("the simulator broke the protocol: {}", e.what()));
    }
    Read(generation);
  }

  // Loop thread: an event was handled there.
  static void Handled(const std::weak_ptr<Core>& weak) {
    auto self = weak.lock();
    if (!self) return;
    if (self->posted_.fetch_sub(1) - 1 <= kMostPosted / 2 && self->paused_.load()) {
      asio::post(self->io_, [weak] {
        auto core = weak.lock();
        if (core && core->paused_.exchange(false)) core->Pump(core->generation_);
      });
    }
  }

  void Handle(const std::string& line) {
    const WireMessage message = DecodeMessage(line);
    if (const auto* reply = std::get_if<ReplyMessage>(&message)) return HandleReply(*reply);
    if (const auto* event = std::get_if<EventMessage>(&message)) {
      if (state_ != State::kReady) throw ProtocolError("an event before the handshake's answer");
      if (run_ended_ && IsRunEvent(event->event)) return Ignore(event->event);
      if (posted_.load() >= kMostHeld) {
        throw ProtocolError(fmt::format("{} events wait for the host", kMostHeld));
      }
      if (event->event == RemoteEvent::kOnEndProgram) run_ended_ = true;
      return Raise(event->event, event->args);
    }
    throw ProtocolError("the simulator sent a request");
  }

  void HandleReply(const ReplyMessage& reply) {
    if (state_ == State::kHandshaking) {
      if (reply.id != 0) throw ProtocolError("a reply before the handshake's answer");
      if (reply.error_code) {
        return Fail(fmt::format("the simulator refused the handshake: {}", reply.error_message));
      }
      if (!reply.hello) throw ProtocolError("the handshake's answer is not an object");
      if (reply.hello_protocol != kProtocolVersion) {
        return Fail(fmt::format(
            "the simulator at {} speaks protocol {}; this host speaks {}", endpoint_.Text(),
            reply.hello_protocol ? std::to_string(*reply.hello_protocol) : std::string("(none)"),
            kProtocolVersion));
      }
      state_ = State::kReady;
      ready_ = true;
      deadline_.cancel();
      Raise(RemoteEvent::kOnAcceptConnection, {true});
      for (auto& line : pending_) out_.push_back(std::move(line));
      pending_.clear();
      if (!out_.empty()) Write(generation_);
      EndConnectHold();
      return;
    }
    if (!reply.id) {
      throw ProtocolError(fmt::format("an error reply without id: {}", reply.error_message));
    }
    const auto waiter = awaiting_.find(*reply.id);
    if (waiter == awaiting_.end()) {
      throw ProtocolError(fmt::format("a reply to request {}, which was never sent", *reply.id));
    }
    if (reply.hello) throw ProtocolError("a handshake answer to an operation");
    waiter->second->set_value(
        reply.result ? Outcome{*reply.result, {}}
                     : Outcome{false, fmt::format("the simulator answered with error {}: {}",
                                                  *reply.error_code, reply.error_message)});
    awaiting_.erase(waiter);
  }

  void Ignore(RemoteEvent event) {
    loop_.Post([&trace = trace_, event] {
      trace.Trace(kSourceRemoteAnswers, [&] {
        return fmt::format("VRQTX_SIMK_Remote: {} after the program's end is ignored",
                           Message(event).name);
      });
    });
  }

  void Raise(RemoteEvent event, RemoteArgs args) {
    posted_.fetch_add(1);
    PostHeld([box = sink_, &trace = trace_, event, args = std::move(args),
              weak = weak_from_this()]() mutable {
      struct Done {
        const std::weak_ptr<Core>& core;
        ~Done() { Handled(core); }
      } done{weak};
      if (box->sink == nullptr) return;
      try {
        RaiseRemoteEvent(*box->sink, event, args);
      } catch (const std::exception& e) {
        trace.WriteError(kSourceRemoteAnswers, kCodeHandler,
                         fmt::format("VRQTX_SIMK_Remote: the handler of {} failed: {}",
                                     Message(event).name, e.what()));
      }
    });
  }

  void Hold() {
    if (settings_.clock != nullptr) settings_.clock->Hold();
  }
  void Release() {
    if (settings_.clock != nullptr) settings_.clock->Release();
  }
  // A task for the loop with the virtual time held until it has run.
  void PostHeld(std::function<void()> task) {
    if (settings_.clock == nullptr) return loop_.Post(std::move(task));
    settings_.clock->Hold();
    // Once the task runs, the loop's own hold keeps the time; a handler that sleeps lets
    // it move.
    loop_.Post([clock = settings_.clock, task = std::move(task)] {
      clock->Release();
      task();
    });
  }

  // The connection is gone: every awaited reply counts as false, the host hears "749".
  void Fail(const std::string& reason) {
    if (state_ == State::kDisconnected) return;
    Close(reason);
    PostHeld([&trace = trace_, reason] {
      trace.WriteError(kSourceRemoteAnswers, kCodeLinkLost, "VRQTX_SIMK_Remote: " + reason);
    });
    Raise(RemoteEvent::kOnRunError, {std::string("749")});
  }

  void Close(const std::string& reason = "the connection was closed") {
    ++generation_;
    state_ = State::kDisconnected;
    ready_ = false;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    resolver_.cancel();
    deadline_.cancel();
    framer_ = LineFramer();
    paused_ = false;
    run_ended_ = false;
    out_.clear();
    pending_.clear();
    for (auto& [id, promise] : awaiting_) promise->set_value({false, reason});
    awaiting_.clear();
    EndConnectHold();
  }

  void EndConnectHold() {
    if (connect_held_) Release();
    connect_held_ = false;
  }

  MessageLoop& loop_;
  TraceService& trace_;
  const std::shared_ptr<SinkBox> sink_;
  const RemoteClientSettings settings_;
  Endpoint endpoint_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::socket socket_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  std::thread thread_;

  State state_ = State::kDisconnected;
  bool connect_held_ = false;
  std::atomic<bool> ready_ = false;
  unsigned generation_ = 0;
  std::array<char, 65536> buffer_{};
  LineFramer framer_;
  std::deque<std::string> out_;          // being written, front first
  std::deque<std::string> pending_;      // waiting for the handshake
  std::int64_t next_id_ = 1;             // 0 is the handshake
  bool run_ended_ = false;               // OnEndProgram came; no SIMKRun since
  std::atomic<bool> paused_ = false;     // the reader holds back for the loop
  std::atomic<std::size_t> posted_ = 0;  // events posted to the loop, not yet handled
  std::map<std::int64_t, std::shared_ptr<std::promise<Outcome>>> awaiting_;
};

RemoteClient::RemoteClient(MessageLoop& loop, TraceService& trace, FileSystem& files,
                           RemoteClientSettings settings)
    : loop_(loop),
      trace_(trace),
      files_(files),
      settings_(std::move(settings)),
      sink_(std::make_shared<SinkBox>()),
      core_(std::make_shared<Core>(loop, trace, sink_, settings_)) {
  core_->Start();
}

RemoteClient::~RemoteClient() {
  sink_->sink = nullptr;
  core_->Stop();
}

void RemoteClient::SetEventSink(RemoteSimulationEvents* sink) { sink_->sink = sink; }

Endpoint RemoteClient::CurrentEndpoint() const { return settings_.endpoint; }

bool RemoteClient::Call(RemoteOp op, RemoteArgs args) {
  const RemoteMessage& entry = Message(op);
  if (op == RemoteOp::kSetConnectionParams) {
    const std::string& text = std::get<std::string>(args.at(0));
    if (text.empty()) return false;
    const auto endpoint = ParseEndpoint(text);
    if (!endpoint) {
      throw Failure(kInvalidArgument,
                    fmt::format("SetConnectionParams: \"{}\" is not HOST:PORT", text));
    }
    if (*endpoint != settings_.endpoint) {
      settings_.endpoint = *endpoint;
      core_->Reconnect(*endpoint);
    }
    return false;
  }
  if (const char* name = CarriedFileName(op)) {
    std::optional<WireFile> file;
    const std::string path = settings_.data_path + "\\" + name;
    try {
      if (files_.FileExists(path)) file = WireFile{name, files_.ReadFile(path)};
    } catch (const Failure& f) {
      trace_.WriteError(kSourceRemoteAnswers, kCodeNotSent,
                        fmt::format("VRQTX_SIMK_Remote: {} cannot read {}: {}", entry.name, path,
                                    f.description()));
    }
    core_->Notify(op, EncodeOperation(op, args, std::nullopt, file));
    return false;
  }
  if (!entry.boolean_result) {
    core_->Notify(op, EncodeOperation(op, args, std::nullopt));
    return false;
  }
  const int wait_ms =
      settings_.reply_timeout_ms + (core_->Ready() ? 0 : settings_.connect_timeout_ms);
  std::future<Outcome> reply = core_->Request(op, std::move(args));
  if (reply.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
    trace_.WriteError(
        kSourceRemoteAnswers, kCodeNoReply,
        fmt::format("VRQTX_SIMK_Remote: {} had no reply within {} ms: false", entry.name, wait_ms));
    return false;
  }
  const Outcome outcome = reply.get();
  if (!outcome.problem.empty()) {
    trace_.WriteError(kSourceRemoteAnswers, kCodeRefused,
                      fmt::format("VRQTX_SIMK_Remote: {}: {}: false", entry.name, outcome.problem));
  }
  return outcome.result;
}

}  // namespace tpgsim
