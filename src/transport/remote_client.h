// The remote simulation component over TCP: the remote protocol's client. Its I/O runs on
// a thread of its own; every event, answer and connection problem is posted to the host's
// message loop, so the sink is only ever called on the loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tpgsim/host/file_system.h"
#include "tpgsim/host/message_loop.h"
#include "tpgsim/host/remote_messages.h"
#include "tpgsim/host/trace_service.h"
#include "util/endpoint.h"
#include "util/virtual_clock.h"

namespace tpgsim {

inline constexpr std::uint16_t kDefaultSimulatorPort = 47110;

struct RemoteClientSettings {
  Endpoint endpoint{"127.0.0.1", kDefaultSimulatorPort};
  std::optional<std::string> token;
  // How long SIMProgStart and SendToolGeometry wait for their reply, and connecting with
  // the handshake for its answer.
  int reply_timeout_ms = 5000;
  int connect_timeout_ms = 5000;
  // The data folder as a component path: UpdateMachineData and UpdateToolOffsets send its
  // "Initial.ini" and "to_ini.ini".
  std::string data_path;
  // A shared virtual time (the embedded simulator's): every line in flight holds it, from
  // its sending to its handling, and so does each task posted for a received line until it
  // runs. Null:
  // real time only.
  VirtualClock* clock = nullptr;
};

// Connects when it is created and again on the first request after a lost connection.
// A lost or refused connection is written as an error line (source 6201, code 749) and
// raised as OnRunError "749". Operations are called on the loop thread only.
class RemoteClient : public RemoteOperationCalls {
 public:
  RemoteClient(MessageLoop& loop, TraceService& trace, FileSystem& files,
               RemoteClientSettings settings);
  ~RemoteClient() override;
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  void SetEventSink(RemoteSimulationEvents* sink) override;
  // Loop thread: the endpoint connected to now or next.
  Endpoint CurrentEndpoint() const;

 protected:
  // SetConnectionParams raises Failure 5 for a text that is not "HOST:PORT" (an empty text
  // keeps the parameters).
  bool Call(RemoteOp op, RemoteArgs args) override;

 private:
  class Core;
  struct SinkBox;

  MessageLoop& loop_;
  TraceService& trace_;
  FileSystem& files_;
  RemoteClientSettings settings_;
  std::shared_ptr<SinkBox> sink_;
  std::shared_ptr<Core> core_;
};

}  // namespace tpgsim
