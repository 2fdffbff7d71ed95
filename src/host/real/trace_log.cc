#include "host/real/trace_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "host/real/real_loop.h"

namespace tpgsim {
namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// 0001-01-01 and 9999-12-31T23:59:59.999, the range a four-digit year can show.
constexpr std::int64_t kFirstMillisecond = -62'135'596'800'000;
constexpr std::int64_t kLastMillisecond = 253'402'300'799'999;

std::string Timestamp(std::int64_t local_milliseconds) {
  using namespace std::chrono;
  local_milliseconds = std::clamp(local_milliseconds, kFirstMillisecond, kLastMillisecond);
  std::int64_t day = local_milliseconds / kMillisecondsPerDay;
  std::int64_t in_day = local_milliseconds % kMillisecondsPerDay;
  if (in_day < 0) {
    --day;
    in_day += kMillisecondsPerDay;
  }
  year_month_day date{sys_days{days{day}}};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     in_day / 3'600'000, in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

}  // namespace

std::string LogLine(std::int64_t local_milliseconds, Long source, std::optional<Long> error_code,
                    std::string_view text) {
  std::string line = Timestamp(local_milliseconds);
  if (error_code) {
    line += fmt::format(" ERROR {} {} ", source, *error_code);
  } else {
    line += fmt::format(" TRACE {} ", source);
  }
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  return line;
}

TraceLog::TraceLog(const std::filesystem::path& file, std::set<Long> enabled_sources,
                   std::ostream* mirror)
    : enabled_(std::move(enabled_sources)), mirror_(mirror) {
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  std::string why;
  file_ = OpenRegular(file, NativeOpen::kAppend, &why);
  if (!file_) {
    problem_ = fmt::format("cannot open the trace log {}: {}", file.string(),
                           error ? error.message() : why);
  }
}

TraceLog::~TraceLog() = default;  // closing flushes

void TraceLog::WriteError(Long source, Long code, const std::string& text) {
  std::string line = LogLine(LocalMillisecondsNow(), source, code, text) + '\n';
  std::lock_guard lock(mutex_);
  if (file_) {
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
  }
  if (mirror_ != nullptr)
    mirror_->write(line.data(), static_cast<std::streamsize>(line.size())).flush();
}

bool TraceLog::IsTraceEnabled(Long source) { return enabled_.count(source) > 0; }

void TraceLog::WriteTrace(Long source, const std::string& text) {
  if (!IsTraceEnabled(source)) return;
  std::string line = LogLine(LocalMillisecondsNow(), source, std::nullopt, text) + '\n';
  std::lock_guard lock(mutex_);
  if (file_) std::fwrite(line.data(), 1, line.size(), file_.get());
}

bool TraceLog::KeepsTrace(Long source) { return IsTraceEnabled(source); }

}  // namespace tpgsim
