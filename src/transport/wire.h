// The remote protocol's messages: JSON-RPC 2.0, one message per line, built over the table
// of the remote component's operations and events (docs/remote-protocol.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "tpgsim/host/remote_messages.h"

namespace tpgsim {

inline constexpr int kProtocolVersion = 1;
// The longest message, its "\n" not counted.
inline constexpr std::size_t kMaxMessageBytes = 4 << 20;
// Requests of one client that may await their reply at once (timed-out ones included).
inline constexpr std::size_t kMaxAwaitingReplies = 8;
// Messages the simulator may have queued for a host that does not read them.
inline constexpr std::size_t kMaxQueuedMessages = 4096;

// Error codes of a JSON-RPC error reply.
enum WireErrorCode : int {
  kWireParseError = -32700,
  kWireInvalidRequest = -32600,
  kWireMethodNotFound = -32601,
  kWireInvalidParams = -32602,
  kWireRefused = -32000,     // the handshake is refused: wrong version or token
  kWireBusy = -32001,        // the simulator serves another host
  kWireNoHandshake = -32002  // a request before the handshake
};

// A message that breaks the protocol; the connection that carries it is closed.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file of the data folder carried by UpdateMachineData and UpdateToolOffsets.
struct WireFile {
  std::string name;
  std::string bytes;
  bool operator==(const WireFile&) const = default;
};

struct HelloRequest {
  std::int64_t id = 0;
  int protocol = 0;
  std::optional<std::string> token;
};
// An operation: a request when it has an id (the two with a result), else a notification.
struct OperationMessage {
  RemoteOp op{};
  RemoteArgs args;
  std::optional<std::int64_t> id;
  std::optional<WireFile> file;  // only for the operations that carry one
};
struct EventMessage {
  RemoteEvent event{};
  RemoteArgs args;
};
// A reply: `result` for success (a Boolean, or the handshake's object as text), else the error.
struct ReplyMessage {
  std::optional<std::int64_t> id;  // null when the peer could not tell
  std::optional<bool> result;
  bool hello = false;                 // the handshake's result object
  std::optional<int> hello_protocol;  // its "protocol", when it is a whole number
  std::optional<int> error_code;
  std::string error_message;
};

using WireMessage = std::variant<HelloRequest, OperationMessage, EventMessage, ReplyMessage>;

// The file name an operation carries ("Initial.ini", "to_ini.ini"), or nullptr.
const char* CarriedFileName(RemoteOp op);

// One line (without its "\n"). Raises ProtocolError naming what is wrong: not JSON, not
// JSON-RPC 2.0, an unknown method, parameters that do not match the table's kinds (count,
// type, range), a line longer than kMaxMessageBytes.
WireMessage DecodeMessage(std::string_view line);

// Each returns one line ending in "\n". Texts must be UTF-8; bytes that are not are taken
// as Latin-1 characters.
std::string EncodeHello(std::int64_t id, const std::optional<std::string>& token);
std::string EncodeHelloAccepted(std::int64_t id);
std::string EncodeOperation(RemoteOp op, const RemoteArgs& args, std::optional<std::int64_t> id,
                            const std::optional<WireFile>& file = std::nullopt);
std::string EncodeEvent(RemoteEvent event, const RemoteArgs& args);
std::string EncodeResult(std::int64_t id, bool result);
std::string EncodeError(std::optional<std::int64_t> id, int code, std::string_view message);

// Splits a byte stream into lines; a "\r" before the "\n" is dropped.
class LineFramer {
 public:
  // Appends bytes; raises ProtocolError once the unfinished line is longer than the limit.
  void Feed(std::string_view bytes);
  // The next complete line, if any.
  std::optional<std::string> Next();
  bool Partial() const { return !pending_.empty(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::string pending_;
};

}  // namespace tpgsim
