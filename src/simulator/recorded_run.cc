#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "simulator/program_execution.h"
#include "tpgsim/automation.h"
#include "transport/wire.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

class Recording : public ProgramExecution {
 public:
  explicit Recording(std::vector<TimedEvent> events) : events_(std::move(events)) {}
  std::optional<TimedEvent> Next() override {
    if (next_ == events_.size()) return std::nullopt;
    return events_[next_++];
  }

 private:
  std::vector<TimedEvent> events_;
  std::size_t next_ = 0;
};

TimedEvent ParseLine(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos)
    throw Failure(kInvalidArgument, "expected TIME EVENT [PARAMS]");
  std::int64_t at = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + blank, at);
  if (error != std::errc() || end != line.data() + blank || at < 0) {
    throw Failure(kInvalidArgument, "the time is not a number of milliseconds");
  }
  line.remove_prefix(blank + 1);
  line = Trim(line, kSpacesTabs);
  const auto open = line.find('[');
  if (open == std::string_view::npos) throw Failure(kInvalidArgument, "the parameters are missing");
  const std::string name(Trim(line.substr(0, open), kSpacesTabs));
  if (!FindRemoteMessage<RemoteEvent>(kRemoteEvents, name)) {
    throw Failure(kInvalidArgument, fmt::format("\"{}\" is not an event", AsUtf8(name)));
  }
  const std::string message =
      fmt::format(R"({{"jsonrpc":"2.0","method":"{}","params":{}}})", name, line.substr(open));
  try {
    auto event = std::get<EventMessage>(DecodeMessage(message));
    return {at, event.event, std::move(event.args)};
  } catch (const ProtocolError& e) {
    throw Failure(kInvalidArgument, e.what());
  }
}

}  // namespace

fs::path RecordingOf(const fs::path& program) {
  fs::path recording = program;
  recording.replace_extension(".run");
  return recording;
}

std::vector<TimedEvent> ParseRecordedRun(const std::string& text, const std::string& origin) {
  std::vector<TimedEvent> events;
  std::istringstream in(text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string_view line = Trim(raw, kSpacesTabsCr);
    if (line.empty() || line.front() == '#') continue;
    try {
      TimedEvent event = ParseLine(line);
      if (!events.empty() && event.at_ms < events.back().at_ms) {
        throw Failure(kInvalidArgument, "the time goes back");
      }
      events.push_back(std::move(event));
    } catch (const Failure& f) {
      throw Failure(kInvalidArgument,
                    fmt::format("{}, line {}: {}", origin, number, f.description()));
    }
  }
  if (events.empty() || events.back().event != RemoteEvent::kOnEndProgram) {
    throw Failure(kInvalidArgument, fmt::format("{}: the last event is not OnEndProgram", origin));
  }
  return events;
}

std::unique_ptr<ProgramExecution> RecordedRunner::Open(const fs::path& program,
                                                       const RunConditions&) {
  const fs::path recording = RecordingOf(program);
  std::ifstream in(recording, std::ios::binary);
  if (!in) {
    throw Failure(kFileNotFound,
                  fmt::format("{} has no recorded run ({} is missing)", program.filename().string(),
                              recording.filename().string()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_unique<Recording>(ParseRecordedRun(text.str(), recording.filename().string()));
}

std::vector<fs::path> RecordedRunner::Companions(const fs::path& program) {
  return {RecordingOf(program)};
}

}  // namespace tpgsim
