// The server side of the remote protocol's transport: one TCP listener that serves one
// peer at a time with lines, on a thread of its own. A second peer waits a moment for the
// slot, then is answered with an error line and closed. What the lines mean is the session's
// business.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/virtual_clock.h"

namespace tpgsim {

// The connected peer as a session sees it; called on the server thread only.
class LinePeer {
 public:
  virtual ~LinePeer() = default;
  // Queues one line (ending in "\n"). Past kMaxQueuedMessages unwritten lines the peer is
  // closed: it reads nothing.
  virtual void Send(std::string line) = 0;
  // Writes what is queued, then closes the connection; the session hears OnClosed.
  virtual void Close(const std::string& reason) = 0;
  // Runs `task` on the server thread after `milliseconds` unless the connection is gone.
  virtual void After(int milliseconds, std::function<void()> task) = 0;
};

// One connection's handler; created per connection, called on the server thread only.
class LineSession {
 public:
  virtual ~LineSession() = default;
  virtual void OnLine(const std::string& line) = 0;
  // The connection is gone (closed by either side, broken, or a line too long).
  virtual void OnClosed(const std::string& reason) = 0;
};

struct LineServerSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  // How long a peer that comes while another is served waits for its slot before it is
  // refused: a peer that has just closed may not have been noticed yet.
  int busy_grace_ms = 500;
  // A shared virtual time: After counts on it, and every line sent holds it until the
  // peer has handled it, every line received until the session has. Null: real time.
  VirtualClock* clock = nullptr;
};

class LineServer {
 public:
  using SessionFactory = std::function<std::unique_ptr<LineSession>(LinePeer&)>;
  using Log = std::function<void(const std::string&)>;  // called on the server thread

  // Binds at once; raises Failure 75 naming the address when it cannot.
  LineServer(const LineServerSettings& settings, SessionFactory sessions, Log log);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  std::uint16_t Port() const;
  // Serves on the server thread until Stop (or destruction).
  void Start();
  void Stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tpgsim
