#include "transport/wire.h"

#include <gtest/gtest.h>

#include <string>

namespace tpgsim {
namespace {

std::string Breach(const std::string& line) {
  try {
    DecodeMessage(line);
  } catch (const ProtocolError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(WireTest, EveryOperationAndEventRoundTripsWithItsKinds) {
  auto sample = [](std::string_view kinds) {
    RemoteArgs args;
    for (char k : kinds) {
      if (k == 'L') args.emplace_back(Long{-2147483647 - 1});
      if (k == 'I') args.emplace_back(Integer{32767});
      if (k == 'S') args.emplace_back(std::string("N10 \"x\" \xc3\xa4"));
      if (k == 'B') args.emplace_back(true);
    }
    return args;
  };
  for (std::size_t i = 0; i < kRemoteOperations.size(); ++i) {
    const auto op = static_cast<RemoteOp>(i);
    const RemoteArgs args = sample(Message(op).kinds);
    const std::optional<std::int64_t> id =
        Message(op).boolean_result ? std::optional<std::int64_t>(7) : std::nullopt;
    const auto decoded = std::get<OperationMessage>(DecodeMessage(EncodeOperation(op, args, id)));
    EXPECT_EQ(decoded.op, op);
    EXPECT_EQ(decoded.args, args) << Message(op).name;
    EXPECT_EQ(decoded.id, id);
  }
  for (std::size_t i = 0; i < kRemoteEvents.size(); ++i) {
    const auto event = static_cast<RemoteEvent>(i);
    const RemoteArgs args = sample(Message(event).kinds);
    const auto decoded = std::get<EventMessage>(DecodeMessage(EncodeEvent(event, args)));
    EXPECT_EQ(decoded.event, event);
    EXPECT_EQ(decoded.args, args) << Message(event).name;
  }
}

TEST(WireTest, TheUpdatesCarryTheirFileByteForByte) {
  const std::string bytes("CHANDATA(1)\r\n$MN_X=1\xff\x00\n", 23);
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const WireFile file{"Initial.ini", bytes.substr(0, length)};
    const auto decoded = std::get<OperationMessage>(
        DecodeMessage(EncodeOperation(RemoteOp::kUpdateMachineData, {}, std::nullopt, file)));
    EXPECT_EQ(decoded.file, file);
  }
  const auto none = std::get<OperationMessage>(
      DecodeMessage(EncodeOperation(RemoteOp::kUpdateToolOffsets, {}, std::nullopt)));
  EXPECT_EQ(none.file, std::nullopt);
  EXPECT_STREQ(CarriedFileName(RemoteOp::kUpdateToolOffsets), "to_ini.ini");
  EXPECT_EQ(CarriedFileName(RemoteOp::kSIMKRun), nullptr);
}

TEST(WireTest, TextsThatAreNotUtf8GoAsLatin1) {
  const auto decoded = std::get<EventMessage>(
      DecodeMessage(EncodeEvent(RemoteEvent::kOnCurrentLine, {std::string("N10 \xe4")})));
  EXPECT_EQ(std::get<std::string>(decoded.args[0]), "N10 \xc3\xa4");
}

TEST(WireTest, HandshakeAndReplies) {
  const auto hello = std::get<HelloRequest>(DecodeMessage(EncodeHello(0, std::string("t"))));
  EXPECT_EQ(hello.protocol, kProtocolVersion);
  EXPECT_EQ(hello.token, "t");
  EXPECT_EQ(std::get<HelloRequest>(DecodeMessage(EncodeHello(0, std::nullopt))).token,
            std::nullopt);
  EXPECT_TRUE(std::get<ReplyMessage>(DecodeMessage(EncodeHelloAccepted(0))).hello);
  const auto result = std::get<ReplyMessage>(DecodeMessage(EncodeResult(5, false)));
  EXPECT_EQ(result.id, 5);
  EXPECT_EQ(result.result, false);
  const auto error =
      std::get<ReplyMessage>(DecodeMessage(EncodeError(std::nullopt, -32001, "busy")));
  EXPECT_EQ(error.id, std::nullopt);
  EXPECT_EQ(error.error_code, -32001);
  EXPECT_EQ(error.error_message, "busy");
}

TEST(WireTest, MessagesThatBreakTheProtocolSayWhy) {
  const struct {
    const char* line;
    const char* why;
  } kCases[] = {
      {"", "a message is not JSON"},
      {"{\"jsonrpc\":\"2.0\",", "a message is not JSON"},
      {"[1]", "a message is not a JSON object"},
      {"{\"method\":\"SIMKRun\"}", "a message is not JSON-RPC 2.0 (\"jsonrpc\": \"2.0\" missing)"},
      {"{\"jsonrpc\":\"1.0\",\"method\":\"SIMKRun\"}",
       "a message is not JSON-RPC 2.0 (\"jsonrpc\": \"2.0\" missing)"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"Format\"}", "unknown method \"Format\""},
      {"{\"jsonrpc\":\"2.0\",\"method\":7}", "a method is not a text"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"SIMProgStart\",\"params\":[1]}",
       "SIMProgStart is a request and needs an id"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"SIMKRun\"}", "SIMKRun is a notification: no id"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"SIMProgStart\",\"params\":[32768]}",
       "parameter 1 of SIMProgStart is out of range"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnEndProgram\",\"params\":[1,2147483648]}",
       "parameter 2 of OnEndProgram is out of range"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnEndProgram\",\"params\":[1,1.5]}",
       "parameter 2 of OnEndProgram is not an integer"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnEndProgram\",\"params\":[1]}",
       "OnEndProgram takes 2 parameters in an array"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnCurrentLine\",\"params\":{\"Line\":\"x\"}}",
       "OnCurrentLine takes 1 parameters in an array"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnCurrentLine\",\"params\":[5]}",
       "parameter 1 of OnCurrentLine is not a text"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnAcceptConnection\",\"params\":[1]}",
       "parameter 1 of OnAcceptConnection is not a Boolean"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"OnCurrentLine\"}", "OnCurrentLine has no params"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"onInfo\",\"params\":[\"x\"]}",
       "onInfo is a notification: no id"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"UpdateMachineData\",\"params\":[{\"name\":\"a\"}]}",
       "the file of UpdateMachineData is not an object with name and base64"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"UpdateMachineData\",\"params\":[{\"name\":\"a\","
       "\"base64\":\"abc\"}]}",
       "file data is not base64: bad length"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"UpdateMachineData\",\"params\":[{\"name\":\"a\","
       "\"base64\":\"a=bc\"}]}",
       "file data is not base64"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"UpdateMachineData\"}", "(accepted)"},  // no file
      {"{\"jsonrpc\":\"2.0\",\"method\":\"hello\",\"params\":{\"protocol\":1}}",
       "hello is a request and needs an id"},
      {"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"hello\",\"params\":{}}",
       "hello names no protocol"},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"hello\",\"params\":{\"protocol\":1}}",
       "the handshake's id is 0"},
      {"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"hello\",\"params\":{\"protocol\":1,"
       "\"tokn\":\"x\"}}",
       "the handshake's params has an unknown key \"tokn\""},
      {"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"hello\",\"params\":{\"protocol\":1,"
       "\"token\":5}}",
       "the token is not a text"},
      {"{\"jsonrpc\":\"2.0\",\"result\":true}", "a reply needs an id"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1}", "a reply has either result or error"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":true,\"error\":{}}",
       "a reply has either result or error"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"yes\"}",
       "a result is a Boolean or the handshake's object"},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":true}", "a result needs an id"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":true}", "id is not an integer"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1}}",
       "an error is an object with code and message"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Breach(c.line), c.why) << c.line;
}

// Lines of exactly `length` bytes before their "\n".
std::string LineOf(std::size_t length) {
  std::string prefix = R"({"jsonrpc":"2.0","method":"onInfo","params":[")";
  std::string suffix = R"("]})";
  return prefix + std::string(length - prefix.size() - suffix.size(), 'x') + suffix;
}

TEST(WireTest, TheLongestMessageIsTheLimitAndNotAByteMore) {
  for (std::size_t length : {kMaxMessageBytes - 1, kMaxMessageBytes}) {
    LineFramer framer;
    framer.Feed(LineOf(length) + "\n");
    const auto line = framer.Next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), length);
    EXPECT_NO_THROW(DecodeMessage(*line));
  }
  LineFramer framer;
  const std::string over = LineOf(kMaxMessageBytes + 1);
  EXPECT_NO_THROW(framer.Feed(std::string_view(over).substr(0, kMaxMessageBytes)));
  EXPECT_THROW(framer.Feed(std::string_view(over).substr(kMaxMessageBytes)), ProtocolError);
  EXPECT_EQ(Breach(over), "a message is longer than 4194304 bytes");
}

TEST(WireTest, TheFramerJoinsPiecesAndDropsTheCarriageReturn) {
  LineFramer framer;
  const std::string bytes = "ab\r\ncd\n\nef";
  for (char c : bytes) framer.Feed(std::string_view(&c, 1));
  EXPECT_EQ(framer.Next(), "ab");
  EXPECT_EQ(framer.Next(), "cd");
  EXPECT_EQ(framer.Next(), "");
  EXPECT_EQ(framer.Next(), std::nullopt);
  EXPECT_TRUE(framer.Partial());
  framer.Feed("\n");
  EXPECT_EQ(framer.Next(), "ef");
  EXPECT_FALSE(framer.Partial());
}

}  // namespace
}  // namespace tpgsim
