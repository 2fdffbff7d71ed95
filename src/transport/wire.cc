#include "transport/wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace tpgsim {
namespace {

using nlohmann::json;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64Alphabet[n & 63] : '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw ProtocolError("file data is not base64: bad length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        n <<= 6;
        continue;
      }
      const auto at = kBase64Alphabet.find(c);
      if (at == std::string_view::npos || padding > 0) {
        throw ProtocolError("file data is not base64");
      }
      n = (n << 6) | static_cast<std::uint32_t>(at);
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string Line(const json& message) { return message.dump() + '\n'; }

json Envelope() { return json{{"jsonrpc", "2.0"}}; }

json ValueJson(const RemoteValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return AsUtf8(v);
        } else {
          return v;
        }
      },
      value);
}

json ArgsJson(const RemoteArgs& args) {
  json array = json::array();
  for (const RemoteValue& value : args) array.push_back(ValueJson(value));
  return array;
}

std::int64_t IntegerIn(const json& value, std::int64_t low, std::int64_t high, const char* what) {
  if (!value.is_number_integer()) throw ProtocolError(fmt::format("{} is not an integer", what));
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
    throw ProtocolError(fmt::format("{} is out of range", what));
  }
  const auto n = value.get<std::int64_t>();
  if (n < low || n > high) throw ProtocolError(fmt::format("{} is out of range", what));
  return n;
}

RemoteValue ValueOf(const json& value, char kind, std::size_t index, std::string_view method) {
  const std::string what = fmt::format("parameter {} of {}", index + 1, method);
  switch (kind) {
    case 'L':
      return static_cast<Long>(IntegerIn(value, std::numeric_limits<Long>::min(),
                                         std::numeric_limits<Long>::max(), what.c_str()));
    case 'I':
      return static_cast<Integer>(IntegerIn(value, std::numeric_limits<Integer>::min(),
                                            std::numeric_limits<Integer>::max(), what.c_str()));
    case 'B':
      if (!value.is_boolean()) throw ProtocolError(what + " is not a Boolean");
      return value.get<bool>();
    default:
      if (!value.is_string()) throw ProtocolError(what + " is not a text");
      return value.get<std::string>();
  }
}

RemoteArgs ArgsOf(const json& message, const RemoteMessage& entry, std::size_t extra) {
  const auto params = message.find("params");
  if (params == message.end()) {
    if (entry.kinds.empty()) return {};
    throw ProtocolError(fmt::format("{} has no params", entry.name));
  }
  const std::size_t n = entry.kinds.size();
  if (!params->is_array() || params->size() < n || params->size() > n + extra) {
    throw ProtocolError(fmt::format("{} takes {} parameters in an array", entry.name, n));
  }
  RemoteArgs args;
  for (std::size_t i = 0; i < n; ++i)
    args.push_back(ValueOf((*params)[i], entry.kinds[i], i, entry.name));
  return args;
}

std::optional<std::int64_t> IdOf(const json& message, bool null_allowed) {
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  if (id->is_null() && null_allowed) return std::nullopt;
  return IntegerIn(*id, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max(), "id");
}

std::optional<WireFile> FileOf(const json& message, RemoteOp op) {
  const auto found = message.find("params");
  if (found == message.end()) return std::nullopt;
  const json& params = *found;
  if (params.size() <= Message(op).kinds.size()) return std::nullopt;
  const json& file = params.back();
  if (file.is_null()) return std::nullopt;
  const auto name = file.find("name");
  const auto data = file.find("base64");
  if (!file.is_object() || name == file.end() || !name->is_string() || data == file.end() ||
      !data->is_string()) {
    throw ProtocolError(
        fmt::format("the file of {} is not an object with name and base64", Message(op).name));
  }
  return WireFile{name->get<std::string>(), Base64Decode(data->get<std::string>())};
}

// A key the handshake does not know is refused rather than ignored: a peer that sends one
// expects something this side does not do.
void OnlyKeys(const json& object, std::initializer_list<std::string_view> known,
              std::string_view what) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw ProtocolError(
          fmt::format("{} has an unknown key \"{}\"", what, AsUtf8(key.substr(0, 64))));
    }
  }
}

WireMessage DecodeCall(const json& message, const std::string& method) {
  if (method == "hello") {
    HelloRequest hello;
    const auto id = IdOf(message, false);
    if (!id) throw ProtocolError("hello is a request and needs an id");
    if (*id != 0) throw ProtocolError("the handshake's id is 0");
    hello.id = *id;
    OnlyKeys(message, {"jsonrpc", "id", "method", "params"}, "the handshake");
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) {
      throw ProtocolError("hello takes an object as params");
    }
    OnlyKeys(*params, {"protocol", "token"}, "the handshake's params");
    const auto protocol = params->find("protocol");
    if (protocol == params->end()) throw ProtocolError("hello names no protocol");
    hello.protocol = static_cast<int>(IntegerIn(*protocol, 0, 1 << 30, "protocol"));
    if (const auto token = params->find("token"); token != params->end() && !token->is_null()) {
      if (!token->is_string()) throw ProtocolError("the token is not a text");
      hello.token = token->get<std::string>();
    }
    return hello;
  }
  if (const auto op = FindRemoteMessage<RemoteOp>(kRemoteOperations, method)) {
    const RemoteMessage& entry = Message(*op);
    OperationMessage call{*op, ArgsOf(message, entry, CarriedFileName(*op) ? 1 : 0),
                          IdOf(message, false), std::nullopt};
    if (entry.boolean_result != call.id.has_value()) {
      throw ProtocolError(
          fmt::format(fmt::runtime(entry.boolean_result ? "{} is a request and needs an id"
                                                        : "{} is a notification: no id"),
                      entry.name));
    }
    if (CarriedFileName(*op)) call.file = FileOf(message, *op);
    return call;
  }
  if (const auto event = FindRemoteMessage<RemoteEvent>(kRemoteEvents, method)) {
    if (message.contains("id")) throw ProtocolError(method + " is a notification: no id");
    return EventMessage{*event, ArgsOf(message, Message(*event), 0)};
  }
  throw ProtocolError(fmt::format("unknown method \"{}\"", AsUtf8(method.substr(0, 64))));
}

WireMessage DecodeReply(const json& message) {
  ReplyMessage reply;
  if (!message.contains("id")) throw ProtocolError("a reply needs an id");
  reply.id = IdOf(message, true);
  const auto result = message.find("result");
  const auto error = message.find("error");
  if ((result == message.end()) == (error == message.end())) {
    throw ProtocolError("a reply has either result or error");
  }
  if (result != message.end()) {
    if (result->is_boolean()) {
      reply.result = result->get<bool>();
    } else if (result->is_object()) {
      reply.hello = true;
      if (const auto protocol = result->find("protocol");
          protocol != result->end() && protocol->is_number_integer()) {
        reply.hello_protocol = static_cast<int>(IntegerIn(*protocol, 0, 1 << 30, "protocol"));
      }
    } else {
      throw ProtocolError("a result is a Boolean or the handshake's object");
    }
    if (!reply.id) throw ProtocolError("a result needs an id");
    return reply;
  }
  const auto code = error->is_object() ? error->find("code") : error->end();
  const auto text = error->is_object() ? error->find("message") : error->end();
  if (code == error->end() || text == error->end() || !text->is_string()) {
    throw ProtocolError("an error is an object with code and message");
  }
  reply.error_code = static_cast<int>(IntegerIn(*code, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max(), "error code"));
  reply.error_message = text->get<std::string>();
  return reply;
}

}  // namespace

const char* CarriedFileName(RemoteOp op) {
  switch (op) {
    case RemoteOp::kUpdateMachineData:
      return "Initial.ini";
    case RemoteOp::kUpdateToolOffsets:
      return "to_ini.ini";
    default:
      return nullptr;
  }
}

WireMessage DecodeMessage(std::string_view line) {
  if (line.size() > kMaxMessageBytes) {
    throw ProtocolError(fmt::format("a message is longer than {} bytes", kMaxMessageBytes));
  }
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded()) throw ProtocolError("a message is not JSON");
  if (!message.is_object()) throw ProtocolError("a message is not a JSON object");
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    throw ProtocolError("a message is not JSON-RPC 2.0 (\"jsonrpc\": \"2.0\" missing)");
  }
  try {
    const auto method = message.find("method");
    if (method != message.end()) {
      if (!method->is_string()) throw ProtocolError("a method is not a text");
      return DecodeCall(message, method->get<std::string>());
    }
    return DecodeReply(message);
  } catch (const json::exception& e) {
    // A shape the checks above missed must still only close the connection.
    throw ProtocolError(fmt::format("a message has an unexpected shape: {}", e.what()));
  }
}

std::string EncodeHello(std::int64_t id, const std::optional<std::string>& token) {
  json message = Envelope();
  message["id"] = id;
  message["method"] = "hello";
  message["params"] = {{"protocol", kProtocolVersion}};
  if (token) message["params"]["token"] = AsUtf8(*token);
  return Line(message);
}

std::string EncodeHelloAccepted(std::int64_t id) {
  json message = Envelope();
  message["id"] = id;
  message["result"] = {{"protocol", kProtocolVersion}, {"server", "tpgsim simulator"}};
  return Line(message);
}

std::string EncodeOperation(RemoteOp op, const RemoteArgs& args, std::optional<std::int64_t> id,
                            const std::optional<WireFile>& file) {
  json message = Envelope();
  if (id) message["id"] = *id;
  message["method"] = Message(op).name;
  message["params"] = ArgsJson(args);
  if (CarriedFileName(op)) {
    message["params"].push_back(
        file ? json{{"name", AsUtf8(file->name)}, {"base64", Base64Encode(file->bytes)}}
             : json(nullptr));
  }
  return Line(message);
}

std::string EncodeEvent(RemoteEvent event, const RemoteArgs& args) {
  json message = Envelope();
  message["method"] = Message(event).name;
  message["params"] = ArgsJson(args);
  return Line(message);
}

std::string EncodeResult(std::int64_t id, bool result) {
  json message = Envelope();
  message["id"] = id;
  message["result"] = result;
  return Line(message);
}

std::string EncodeError(std::optional<std::int64_t> id, int code, std::string_view text) {
  json message = Envelope();
  message["id"] = id ? json(*id) : json(nullptr);
  message["error"] = {{"code", code}, {"message", AsUtf8(text)}};
  return Line(message);
}

void LineFramer::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (pending_.size() + piece.size() > kMaxMessageBytes) {
      pending_.clear();
      throw ProtocolError(fmt::format("a message is longer than {} bytes", kMaxMessageBytes));
    }
    pending_.append(piece);
    if (end == std::string_view::npos) return;
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    buffer_.append(pending_);
    buffer_ += '\n';
    pending_.clear();
    bytes.remove_prefix(end + 1);
  }
}

std::optional<std::string> LineFramer::Next() {
  if (scanned_ >= buffer_.size()) {
    buffer_.clear();
    scanned_ = 0;
    return std::nullopt;
  }
  const auto end = buffer_.find('\n', scanned_);
  std::string line = buffer_.substr(scanned_, end - scanned_);
  scanned_ = end + 1;
  return line;
}

}  // namespace tpgsim
