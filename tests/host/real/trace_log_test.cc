/*
 * Checks how a log line is formatted and how TraceLog distributes lines between its file and an
 * optional mirror stream. LogLine is tested as a plain function with fixed times. The TraceLog
 * tests write through the object and read the file back without timestamps, since those depend on
 * the clock. Errors are written whatever the source, while traces need their source in the set
 * given to the constructor.
 */
#include "host/real/trace_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fifo.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

// A line with a code is an ERROR line and one without is a TRACE line; there is no separate field
// for the kind.
struct LineCase {
  std::int64_t local_milliseconds;
  Long source;
  std::optional<Long> code;
  std::string text;
  std::string expected;
};

TEST(LogLineTest, FormatsTimeKindSourceCodeAndText) {
  // Times before 1970 round down, so -1 ms is the last millisecond of 1969, and times out of range
  // stop at the years 1 and 9999. CR and LF each become one blank, which keeps an entry on one
  // line, so "\r\n" gives two. The explicit length of 3 keeps the NUL inside the text.
  static const LineCase kCases[] = {
      {0, 7, std::nullopt, "hello", "1970-01-01 00:00:00.000 TRACE 7 hello"},
      {1'767'600'000'123, 3, 53, "File not found",
       "2026-01-05 08:00:00.123 ERROR 3 53 File not found"},
      {951'868'799'999, -2, -1, "", "2000-02-29 23:59:59.999 ERROR -2 -1 "},
      {-1, 0, std::nullopt, "x", "1969-12-31 23:59:59.999 TRACE 0 x"},
      {0, 1, std::nullopt, "a\r\nb\nc\rd", "1970-01-01 00:00:00.000 TRACE 1 a  b c d"},
      {0, 1, 5, std::string("\xE4\0\t", 3),
       "1970-01-01 00:00:00.000 ERROR 1 5 " + std::string("\xE4\0\t", 3)},
      {std::numeric_limits<std::int64_t>::max(), 1, std::nullopt, "far",
       "9999-12-31 23:59:59.999 TRACE 1 far"},
      {std::numeric_limits<std::int64_t>::min(), 1, std::nullopt, "early",
       "0001-01-01 00:00:00.000 TRACE 1 early"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LogLine(c.local_milliseconds, c.source, c.code, c.text), c.expected);
  }
}

// A log file in a fresh folder that does not exist yet.
class TraceLogTest : public ::testing::Test {
 protected:
  // The file's lines without their timestamps.
  std::vector<std::string> Lines() {
    static const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      // A line without a valid timestamp is kept with a leading "?", so it makes the comparison
      // fail instead of vanishing.
      lines.push_back(std::regex_match(line, match, kStamp) ? match[1].str() : "?" + line);
    }
    return lines;
  }
  // Gives a braced list a type, which EXPECT_EQ cannot deduce by itself.
  static std::vector<std::string> Expect(std::initializer_list<std::string> lines) { return lines; }

  testing::TempFolder temp_{"tpgsim-trace"};
  // Neither "fresh" nor "logs" exists yet, so opening the log has to create both.
  const std::filesystem::path file_ = temp_.path() / "fresh" / "logs" / "trace.log";
};

TEST_F(TraceLogTest, WritesErrorsAlwaysAndTracesOfEnabledSources) {
  {
    TraceLog log(file_, {2, 4});
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(log.Problem(), "");
    log.WriteError(1, 53, "File not found");
    log.WriteTrace(1, "dropped");
    log.WriteTrace(2, "kept\r\nas one line");
    log.Trace(4, [] { return std::string("built"); });
    // Source 3 is not enabled, so the function must not be called at all; if it were, its
    // exception would fail the test.
    log.Trace(3, []() -> std::string { throw std::logic_error("text built for nobody"); });
  }
  EXPECT_EQ(Lines(),
            Expect({"ERROR 1 53 File not found", "TRACE 2 kept  as one line", "TRACE 4 built"}));
}

TEST_F(TraceLogTest, AnswersWhichSourcesAreTraced) {
  TraceLog log(file_, {-5, 0, 7});
  for (Long source : {-5, 0, 7}) {
    EXPECT_TRUE(log.IsTraceEnabled(source)) << source;
    EXPECT_TRUE(log.KeepsTrace(source)) << source;
  }
  // These are close neighbours of the enabled numbers, which shows that membership counts and not
  // a range.
  for (Long source : {-4, 1, 8}) {
    EXPECT_FALSE(log.IsTraceEnabled(source)) << source;
    EXPECT_FALSE(log.KeepsTrace(source)) << source;
  }
}

TEST_F(TraceLogTest, AppendsToAnExistingLogAndFlushesErrorsAtOnce) {
  { TraceLog(file_, {}).WriteError(1, 5, "first run"); }
  TraceLog log(file_, {});
  log.WriteError(2, 6, "second run");
  // The second log is still open here, so its error line must already be in the file.
  EXPECT_EQ(Lines(), Expect({"ERROR 1 5 first run", "ERROR 2 6 second run"}));
}

TEST_F(TraceLogTest, MirrorReceivesErrorLinesOnly) {
  std::ostringstream mirror;
  TraceLog log(file_, {1}, &mirror);
  log.WriteTrace(1, "trace");
  log.WriteError(1, 76, "Path not found");
  EXPECT_TRUE(std::regex_match(mirror.str(), std::regex(R"([-0-9]{10} [:.0-9]{12} )"
                                                        R"(ERROR 1 76 Path not found\n)")))
      << mirror.str();
}

// A log that fails to open does not throw: the reason is kept in Problem, and errors still reach
// the mirror.
TEST_F(TraceLogTest, LogThatCannotBeOpenedStillMirrorsErrors) {
  std::filesystem::create_directories(file_);  // a folder where the file should be
  std::ostringstream mirror;
  TraceLog log(file_, {1}, &mirror);
  EXPECT_FALSE(log.IsOpen());
  EXPECT_NE(log.Problem().find(file_.string()), std::string::npos) << log.Problem();
  log.WriteTrace(1, "nowhere");
  log.WriteError(1, 75, "Path/File access error");
  EXPECT_NE(mirror.str().find("ERROR 1 75 Path/File access error\n"), std::string::npos);
}

TEST_F(TraceLogTest, AFifoOrADeviceIsRefusedAsTheLog) {
  std::filesystem::create_directories(file_.parent_path());
  // Opening a FIFO for writing normally blocks until a reader appears, so the file's kind has to
  // be checked rather than found out by opening it.
  testing::TestFifo fifo(file_);
  const struct {
    std::filesystem::path file;
    const char* kind;
  } kCases[] = {{file_, "a FIFO"}, {"/dev/null", "a character device"}};
  for (const auto& c : kCases) {
    std::ostringstream mirror;
    TraceLog log(c.file, {1}, &mirror);
    EXPECT_FALSE(log.IsOpen()) << c.file;
    EXPECT_EQ(log.Problem(), "cannot open the trace log " + c.file.string() + ": it is " + c.kind +
                                 ", not a regular file");
    log.WriteError(1, 75, "still shown");
    EXPECT_NE(mirror.str().find("ERROR 1 75 still shown\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tpgsim
