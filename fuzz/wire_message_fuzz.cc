// Feeds arbitrary bytes to the remote protocol's framer and decoder, as a peer's stream:
// every line either decodes or raises ProtocolError, and what decodes encodes again into a
// line that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "transport/wire.h"

namespace {

using namespace tpgsim;

void CheckRoundTrip(const WireMessage& message) {
  if (const auto* call = std::get_if<OperationMessage>(&message)) {
    const auto again = std::get<OperationMessage>(
        DecodeMessage(EncodeOperation(call->op, call->args, call->id, call->file)));
    fuzz::Check(again.op == call->op && again.args == call->args && again.id == call->id &&
                again.file == call->file);
  } else if (const auto* event = std::get_if<EventMessage>(&message)) {
    const auto again =
        std::get<EventMessage>(DecodeMessage(EncodeEvent(event->event, event->args)));
    fuzz::Check(again.event == event->event && again.args == event->args);
  } else if (const auto* hello = std::get_if<HelloRequest>(&message)) {
    fuzz::Check(hello->protocol >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  LineFramer framer;
  // Pieces of the input in the sizes the first byte picks, as reads would deliver them.
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  try {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      framer.Feed(std::string_view(input).substr(at, piece));
      while (auto line = framer.Next()) {
        fuzz::Check(line->find('\n') == std::string::npos);
        try {
          CheckRoundTrip(DecodeMessage(*line));
        } catch (const ProtocolError&) {
        }
      }
    }
  } catch (const ProtocolError&) {
  }
  return 0;
}
