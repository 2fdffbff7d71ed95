#include "transport/line_server.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "tpgsim/automation.h"
#include "transport/wire.h"

namespace tpgsim {
namespace {

using asio::ip::tcp;

}  // namespace

class LineServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(const LineServerSettings& settings, SessionFactory sessions, Log log)
      : clock_(settings.clock),
        sessions_(std::move(sessions)),
        log_(std::move(log)),
        busy_grace_ms_(settings.busy_grace_ms),
        acceptor_(io_),
        grace_(io_) {
    asio::error_code error;
    const auto address = asio::ip::make_address(settings.address, error);
    if (error) {
      throw Failure(kInvalidArgument,
                    fmt::format("\"{}\" is not an IP address to listen on", settings.address));
    }
    const tcp::endpoint endpoint(address, settings.port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      throw Failure(kPathFileAccessError,
                    fmt::format("cannot listen on {}:{}: {}", settings.address, settings.port,
                                error.message()));
    }
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  void Start() {
    Accept();
    thread_ = std::thread([self = shared_from_this()] { self->io_.run(); });
  }

  void Stop();

 private:
  class Connection;

  void Accept() {
    acceptor_.async_accept(
        [self = shared_from_this()](const asio::error_code& error, tcp::socket socket) {
          if (error) {
            if (error == asio::error::operation_aborted) return;
            self->log_(fmt::format("accept failed: {}", error.message()));
          } else if (self->connection_ && self->waiting_) {
            self->Refuse(std::move(socket));
          } else if (self->connection_) {
            self->Wait(std::move(socket));
          } else {
            self->Open(std::move(socket));
          }
          self->Accept();
        });
  }

  void Refuse(tcp::socket socket) {
    asio::error_code ignored;
    const auto from = socket.remote_endpoint(ignored);
    log_(fmt::format("refused a second host from {}: the simulator serves one host at a time",
                     from.address().to_string()));
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    auto line = std::make_shared<std::string>(
        EncodeError(std::nullopt, kWireBusy, "the simulator serves another host"));
    asio::async_write(*held, asio::buffer(*line),
                      [held, line](const asio::error_code&, std::size_t) {
                        asio::error_code ignored;
                        held->shutdown(tcp::socket::shutdown_both, ignored);
                        held->close(ignored);
                      });
  }

  // Holds a peer that came while another is served until that one leaves or the grace
  // time is over.
  void Wait(tcp::socket socket) {
    waiting_.emplace(std::move(socket));
    grace_.expires_after(std::chrono::milliseconds(busy_grace_ms_));
    grace_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || !self->waiting_) return;
      tcp::socket socket = std::move(*self->waiting_);
      self->waiting_.reset();
      self->Refuse(std::move(socket));
    });
  }

  // The slot is free: the waiting peer takes it.
  void SlotFreed() {
    if (connection_ || !waiting_) return;
    grace_.cancel();
    tcp::socket socket = std::move(*waiting_);
    waiting_.reset();
    Open(std::move(socket));
  }

  void Open(tcp::socket socket);

  VirtualClock* const clock_;
  asio::io_context io_;
  SessionFactory sessions_;
  Log log_;
  const int busy_grace_ms_;
  tcp::acceptor acceptor_;
  std::optional<tcp::socket> waiting_;
  asio::steady_timer grace_;
  std::thread thread_;
  std::shared_ptr<Connection> connection_;
};

class LineServer::Impl::Connection : public LinePeer,
                                     public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  void Begin() {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    const auto from = socket_.remote_endpoint(ignored);
    server_.log_(fmt::format("a host connected from {}", from.address().to_string()));
    session_ = server_.sessions_(*this);
    Read();
  }

  void Send(std::string line) override {
    if (closing_ || open_ == false) return;
    if (out_.size() >= kMaxQueuedMessages) {
      return Drop(fmt::format("the host reads nothing: {} messages wait", out_.size()));
    }
    if (server_.clock_ != nullptr) server_.clock_->Hold();
    out_.push_back(std::move(line));
    if (out_.size() == 1) Write();
  }

  void Close(const std::string& reason) override {
    if (closing_ || !open_) return;
    closing_ = true;
    reason_ = reason;
    if (out_.empty()) Drop(reason_);
  }

  void After(int milliseconds, std::function<void()> task) override {
    if (VirtualClock* clock = server_.clock_) {
      std::weak_ptr<Connection> weak = shared_from_this();
      clock->At(clock->Now() + milliseconds,
                [server = server_.shared_from_this(), weak, clock, task = std::move(task)] {
                  asio::post(server->io_, [weak, clock, task] {
                    auto self = weak.lock();
                    if (self && self->open_ && !self->closing_) task();
                    clock->Release();
                  });
                });
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(server_.io_);
    std::erase_if(timers_, [](const auto& t) { return t.expired(); });
    timers_.push_back(timer);
    timer->expires_after(std::chrono::milliseconds(milliseconds));
    timer->async_wait(
        [self = shared_from_this(), timer, task = std::move(task)](const asio::error_code& error) {
          if (!error && self->open_ && !self->closing_) task();
        });
  }

  // Ends the connection at once; the session hears why.
  void Drop(const std::string& reason) {
    if (!open_) return;
    open_ = false;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    for (const auto& t : timers_) {
      if (auto timer = t.lock()) timer->cancel();
    }
    server_.log_(fmt::format("the host is gone: {}", reason));
    if (session_) session_->OnClosed(reason);
    auto self = shared_from_this();  // keeps this alive to the end of the call
    if (server_.connection_ == self) {
      server_.connection_.reset();
      asio::post(server_.io_, [server = server_.shared_from_this()] { server->SlotFreed(); });
    }
  }

 private:
  void Write() {
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (!self->open_) return;
                        if (error) {
                          return self->Drop(fmt::format("writing failed: {}", error.message()));
                        }
                        self->out_.pop_front();
                        if (!self->out_.empty()) return self->Write();
                        if (self->closing_) self->Drop(self->reason_);
                      });
  }

  void Read() {
    socket_.async_read_some(
        asio::buffer(buffer_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t n) {
          if (!self->open_ || self->closing_) return;
          if (error) {
            return self->Drop(error == asio::error::eof
                                  ? std::string(self->framer_.Partial()
                                                    ? "the host closed the connection in the "
                                                      "middle of a message"
                                                    : "the host closed the connection")
                                  : fmt::format("reading failed: {}", error.message()));
          }
          try {
            self->framer_.Feed(std::string_view(self->buffer_.data(), n));
          } catch (const ProtocolError& e) {
            self->Send(EncodeError(std::nullopt, kWireInvalidRequest, e.what()));
            return self->Close(e.what());
          }
          while (auto line = self->framer_.Next()) {
            self->session_->OnLine(*line);
            if (self->server_.clock_ != nullptr) self->server_.clock_->Release();
            if (!self->open_ || self->closing_) return;
          }
          self->Read();
        });
  }

  Impl& server_;
  tcp::socket socket_;
  std::unique_ptr<LineSession> session_;
  std::array<char, 65536> buffer_{};
  LineFramer framer_;
  std::deque<std::string> out_;
  std::vector<std::weak_ptr<asio::steady_timer>> timers_;
  bool open_ = true;
  bool closing_ = false;
  std::string reason_;
};

// Once only, and only when serving: a task posted to a loop that no longer runs would keep
// this object alive through its own queue.
void LineServer::Impl::Stop() {
  if (!thread_.joinable()) return;
  asio::post(io_, [self = shared_from_this()] {
    asio::error_code ignored;
    self->acceptor_.close(ignored);
    self->grace_.cancel();
    if (self->waiting_) self->waiting_->close(ignored);
    self->waiting_.reset();
    if (self->connection_) self->connection_->Drop("the simulator stops");
  });
  if (thread_.joinable()) thread_.join();
}

void LineServer::Impl::Open(tcp::socket socket) {
  connection_ = std::make_shared<Connection>(*this, std::move(socket));
  connection_->Begin();
}

LineServer::LineServer(const LineServerSettings& settings, SessionFactory sessions, Log log)
    : impl_(std::make_shared<Impl>(settings, std::move(sessions), std::move(log))) {}

LineServer::~LineServer() { Stop(); }

std::uint16_t LineServer::Port() const { return impl_->Port(); }

void LineServer::Start() { impl_->Start(); }

void LineServer::Stop() {
  if (impl_) impl_->Stop();
}

}  // namespace tpgsim
