// The TraceService contract, run against the in-memory trace and the trace log: error
// lines are always written, and a caller that skips a trace line KeepsTrace says is
// dropped changes nothing that is written. Each implementation traces source 6104.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "host/memory/recording_services.h"
#include "host/real/trace_log.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;

constexpr Long kTraced = 6104;

// What was written, as "E source code text" and "T source text".
class MemoryTraceEnv : public HostRecordSink {
 public:
  TraceService& trace() { return trace_; }
  Lines Written() { return lines_; }

  void Record(const ErrorLineRecord& r) override {
    lines_.push_back("E " + std::to_string(r.source) + " " + std::to_string(r.code) + " " + r.text);
  }
  void Record(const TraceLineRecord& r) override {
    lines_.push_back("T " + std::to_string(r.source) + " " + r.text);
  }
  void Record(const SettingRecord&) override {}
  void Record(const BeepRecord&) override {}

 private:
  Lines lines_;
  MemoryTrace trace_{*this, {kTraced}};
};

class TraceLogEnv {
 public:
  TraceService& trace() { return *log_; }
  // Closes the log and reads it back without the time stamps; call once, at the end.
  Lines Written() {
    log_.reset();
    Lines lines;
    std::istringstream in(folder_.Read("trace.log"));
    for (std::string line; std::getline(in, line);) {
      std::string rest = line.substr(24);  // "YYYY-MM-DD HH:MM:SS.mmm "
      if (rest.starts_with("ERROR ")) lines.push_back("E " + rest.substr(6));
      if (rest.starts_with("TRACE ")) lines.push_back("T " + rest.substr(6));
    }
    return lines;
  }

 private:
  testing::TempFolder folder_{"tpgsim-trace"};
  std::unique_ptr<TraceLog> log_ =
      std::make_unique<TraceLog>(folder_.path() / "trace.log", std::set<Long>{kTraced});
};

template <typename Env>
class TraceContract : public ::testing::Test {};

class TraceNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, MemoryTraceEnv> ? "Memory" : "Log";
  }
};

using TraceEnvs = ::testing::Types<MemoryTraceEnv, TraceLogEnv>;
TYPED_TEST_SUITE(TraceContract, TraceEnvs, TraceNames);

const Long kSources[] = {kTraced, 6101, 6105, 0, -2};

TYPED_TEST(TraceContract, ErrorLinesOfEverySourceAreWrittenInOrderWithTracedLines) {
  TypeParam env;
  TraceService& trace = env.trace();
  Lines want;
  for (const Long source : kSources) {
    trace.WriteError(source, 53, "File not found");
    trace.WriteTrace(kTraced, "after " + std::to_string(source));
    want.push_back("E " + std::to_string(source) + " 53 File not found");
    want.push_back("T 6104 after " + std::to_string(source));
  }
  EXPECT_TRUE(trace.IsTraceEnabled(kTraced));
  EXPECT_EQ(env.Written(), want);
}

TYPED_TEST(TraceContract, AnEnabledSourceIsKept) {
  TypeParam env;
  for (const Long source : kSources) {
    if (env.trace().IsTraceEnabled(source)) {
      EXPECT_TRUE(env.trace().KeepsTrace(source)) << source;
    }
  }
}

// The same calls twice: once every trace line is written, once those KeepsTrace says are
// dropped are skipped (through Trace, which then does not even build their text).
TYPED_TEST(TraceContract, DroppingALineNeverChangesWhatIsWritten) {
  TypeParam every;
  TypeParam skipping;
  int built = 0;
  int kept = 0;
  for (const Long source : kSources) {
    for (TraceService* trace : {&every.trace(), &skipping.trace()}) {
      trace->WriteError(source, 5, "before");
    }
    const std::string text = "line of " + std::to_string(source);
    every.trace().WriteTrace(source, text);
    skipping.trace().Trace(source, [&] {
      ++built;
      return text;
    });
    kept += skipping.trace().KeepsTrace(source) ? 1 : 0;
  }
  EXPECT_EQ(built, kept);
  EXPECT_EQ(skipping.Written(), every.Written());
}

}  // namespace
}  // namespace tpgsim
