// The command-line host's trace service: lines appended to one log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "host/real/native_files.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// One log line without its line feed: "YYYY-MM-DD HH:MM:SS.mmm ERROR <source> <code> <text>"
// when an error code is given, else "... TRACE <source> <text>". CR and LF in the text
// become spaces, so that one call is one line; other bytes pass unchanged.
std::string LogLine(std::int64_t local_milliseconds, Long source, std::optional<Long> error_code,
                    std::string_view text);

// Error lines are always written and flushed at once; trace lines only for the enabled
// sources, buffered until destruction at the latest. Thread-safe.
class TraceLog : public TraceService {
 public:
  // Opens `file` for appending, creating it and its folders; anything but a regular file
  // (a FIFO, a device) is refused. A log that cannot be opened does not fail: its lines
  // are then dropped. `mirror`, when set, also receives every
  // error line and must outlive the log.
  TraceLog(const std::filesystem::path& file, std::set<Long> enabled_sources,
           std::ostream* mirror = nullptr);
  ~TraceLog() override;

  void WriteError(Long source, Long code, const std::string& text) override;
  bool IsTraceEnabled(Long source) override;
  void WriteTrace(Long source, const std::string& text) override;
  bool KeepsTrace(Long source) override;

  bool IsOpen() const { return file_ != nullptr; }
  // Why the file could not be opened; empty when it is open.
  const std::string& Problem() const { return problem_; }

 private:
  std::mutex mutex_;
  FilePtr file_;
  const std::set<Long> enabled_;
  std::ostream* const mirror_;
  std::string problem_;
};

}  // namespace tpgsim
