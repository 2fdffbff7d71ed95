// The reference simulator behind the remote protocol: serves one host at a time from an
// NC program store, answering every operation as the component expects and playing a
// program's run as timed events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "simulator/program_execution.h"
#include "simulator/program_store.h"
#include "transport/line_server.h"

namespace tpgsim {

struct SimulatorSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;            // 0: a free port
  std::optional<std::string> token;  // required of every host when set
  std::filesystem::path store;
  double speed = 1.0;  // simulated milliseconds per real millisecond
  // A host that has not completed the handshake by then is refused, so that a connection
  // that says nothing cannot hold the one host slot.
  int handshake_timeout_ms = 3000;
  // A virtual time shared with the host: the run's events fall due on it (milliseconds of
  // it in place of real ones) and it stands still while the next event is worked out.
  VirtualClock* clock = nullptr;
};

// `given` equals `expected`, compared in a time that does not depend on where they differ
// (only on their lengths), so that a peer cannot find the token byte by byte.
bool SameToken(std::string_view given, std::string_view expected);

// True for 127.0.0.0/8 and ::1.
bool IsLoopbackAddress(const std::string& address);

// Everything the simulator serves from; one per process or test, used by the server thread.
class Simulator {
 public:
  using Log = std::function<void(const std::string&)>;
  // Raises Failure with a message for the person: a store that is not a folder, an address
  // other than loopback without a token (5), an address it cannot listen on.
  Simulator(SimulatorSettings settings, Log log,
            std::unique_ptr<ProgramRunner> runner = std::make_unique<ProgramStoreRunner>());
  ~Simulator();

  std::uint16_t Port() const { return server_->Port(); }
  void Start() { server_->Start(); }
  void Stop() { server_->Stop(); }

 private:
  class Session;

  SimulatorSettings settings_;
  Log log_;
  ProgramStore store_;
  std::unique_ptr<ProgramRunner> runner_;
  std::unique_ptr<LineServer> server_;
};

}  // namespace tpgsim
