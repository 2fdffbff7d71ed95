// The edge index against the rule it stands for: reading the TDF file from its start
// for every lookup.
#include "interpretation/edge_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/memory/memory_file_system.h"
#include "support/faulty_files.h"
#include "support/recording_trace.h"
#include "util/numbers.h"
#include "util/utility2.h"

namespace tpgsim {
namespace {

using namespace std::string_literals;
using testing::FaultyFiles;
using testing::RecordingTrace;

// The TDF file in memory, with fault injection stacked on it.
struct ShakyFiles {
  MemoryFileSystem memory;
  FaultyFiles faulty{memory};
};

constexpr const char* kTdf = R"(C:\Panel\Add_on\sim_contr\PART1.tdf)";

// Fails the n-th error line (counted from 1) with a Failure of its own.
class BrittleTrace : public RecordingTrace {
 public:
  explicit BrittleTrace(int fail_at) : fail_at_(fail_at) {}
  void WriteError(Long source, Long code, const std::string& text) override {
    if (++calls_ == fail_at_) throw Failure(kAutomationError, "Trace full");
    RecordingTrace::WriteError(source, code, text);
  }

 private:
  int fail_at_;
  int calls_ = 0;
};

// The plain rule, in the order a search evaluates it: the reference, then value 1, then
// (on a match) value 2.
EdgeLookup Reread(FileSystem& files, TraceService& trace, const std::string& reference) {
  const std::vector<std::string> separators = {"(", ","};
  EdgeLookup found;
  try {
    const auto reader = files.OpenRead(kTdf);
    for (std::string line; reader->ReadLine(line);) {
      if (line.find("tsim_tool_ref") == std::string::npos) continue;
      const double wanted = StrictValue(reference);
      const double value1 = LeadingValue(StringParser(trace, line, 2, separators));
      if (wanted == value1) {
        found.edge = RoundToInteger(LeadingValue(StringParser(trace, line, 3, separators)));
      }
    }
  } catch (...) {
    found.failure = CurrentFailure();
  }
  return found;
}

std::string Show(const EdgeLookup& found) {
  std::string text = std::to_string(found.edge);
  if (found.failure) {
    text +=
        " after " + std::to_string(found.failure->number()) + " " + found.failure->description();
  }
  return text;
}

const std::string kLong(40000, '9');

struct TdfCase {
  const char* name;
  std::optional<std::string> content;  // none: no such file
  bool unreadable = false;
  int fail_after = -1;  // lines read before the storage fails
};

const TdfCase kCases[] = {
    {"duplicates", "tsim_tool_ref(5,1)\ntsim_tool_ref(6,4)\ntsim_tool_ref(5,3)\n"},
    {"numbers",
     "tsim_tool_ref(5.0,2.5)\ntsim_tool_ref(-0,3.5)\ntsim_tool_ref( 7 ,-4)\n"
     "tsim_tool_ref(1e1,7x)\ntsim_tool_ref(\t2 ,\t9 )\nx tsim_tool_refs(3,8) y\n"},
    {"edge_limits",
     "tsim_tool_ref(1,32767.5)\ntsim_tool_ref(2,-32768.5)\n"
     "tsim_tool_ref(3,32767.4)\ntsim_tool_ref(3,-32768.6)\n"},
    {"edge_out_of_range_after_match",
     "tsim_tool_ref(5,1)\ntsim_tool_ref(5,40000)\ntsim_tool_ref(5,2)\ntsim_tool_ref(6,9)\n"},
    {"edge_failing_before_last_match",
     "tsim_tool_ref(5,1)\ntsim_tool_ref(5,1e999)\ntsim_tool_ref(5,3)\ntsim_tool_ref(9,2)\n"},
    {"value1_failing_after_match",
     "tsim_tool_ref(5,1)\ntsim_tool_ref(1e999,2)\ntsim_tool_ref(5,3)\n"},
    {"value1_failing_first", "tsim_tool_ref(1e400,1)\ntsim_tool_ref(5,3)\n"},
    {"no_reference_lines", "tsim_new_tool(5,1)\nplain text\n\n"},
    {"empty", ""},
    {"crlf_and_no_final_line_feed",
     "tsim_tool_ref(5,1)\r\ntsim_tool_ref(6,2\r\ntsim_tool_ref(7,3)\r\ntsim_tool_ref(5,4)"},
    {"binary_bytes",
     "\xff\0tsim_tool_ref(5,\x01"
     "2)\ntsim_tool_ref(\x80\x81,7)\n\0\0\n"s},
    {"long_lines", "tsim_tool_ref(5,1)\ntsim_tool_ref(" + kLong + ",3)\ntsim_tool_ref(0,4)\n" +
                       "tsim_tool_ref(6," + kLong + ")\ntsim_tool_ref(5,2)\n"},
    {"long_line_then_failing_value1",
     "tsim_tool_ref(" + kLong + ",3)\ntsim_tool_ref(1e999,1)\ntsim_tool_ref(0,4)\n"},
    {"missing", std::nullopt},
    {"unreadable", "tsim_tool_ref(5,1)\n", true},
    {"read_failure_mid_file", "tsim_tool_ref(5,1)\ntsim_tool_ref(5,2)\ntsim_tool_ref(5,3)\n", false,
     2},
    {"read_failure_at_once", "tsim_tool_ref(5,1)\n", false, 0},
};

const char* const kReferences[] = {"5", "5.0", " 5 ", "6", "7",     "10", "0",   "-0", "1", "2",
                                   "3", "9",   "abc", "",  "1e999", "5x", "1e1", "-4", "+3"};

void Seed(ShakyFiles& files, const TdfCase& c) {
  if (!c.content) return;
  if (c.unreadable) {
    files.memory.AddUnreadable(kTdf, *c.content);
  } else {
    files.memory.AddFile(kTdf, *c.content);
  }
  if (c.fail_after >= 0) files.faulty.fail_after[kTdf] = c.fail_after;
}

TEST(EdgeIndex, AnswersEveryLookupAsARereadOfTheFileWould) {
  for (const TdfCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ShakyFiles files;
    Seed(files, c);
    RecordingTrace index_trace;
    EdgeIndex index(files.faulty, index_trace, kTdf);
    // Twice through, so that every answer is also the answer of a repeated lookup.
    for (int round = 0; round < 2; ++round) {
      for (const std::string reference : kReferences) {
        SCOPED_TRACE("reference <" + reference + ">");
        RecordingTrace reread_trace;
        const EdgeLookup want = Reread(files.faulty, reread_trace, reference);
        index_trace.lines.clear();
        const EdgeLookup got = index.Lookup(reference);
        EXPECT_EQ(Show(got), Show(want));
        EXPECT_EQ(index_trace.lines, reread_trace.lines);
      }
    }
  }
}

TEST(EdgeIndex, NamedCasesGiveTheEdgeOfTheLastMatchOrWhatWasFoundBeforeAFailure) {
  const struct {
    const char* file;
    std::string reference;
    std::string edge;
  } cases[] = {
      {"duplicates", "5", "3"},
      {"duplicates", "8", "0"},
      {"numbers", "10", "7"},
      {"edge_limits", "1", "0 after 6 Overflow"},
      {"edge_limits", "2", "-32768"},
      {"edge_out_of_range_after_match", "5", "1 after 6 Overflow"},
      {"edge_out_of_range_after_match", "6", "9"},
      {"value1_failing_after_match", "5", "1 after 6 Overflow"},
      {"no_reference_lines", "abc", "0"},
      {"duplicates", "abc", "0 after 13 Type mismatch"},
      {"crlf_and_no_final_line_feed", "6", "0"},
      {"long_lines", "5", "2"},
      // An overlong line reads as 0 for both values, so it matches reference 0.
      {"long_lines", "0", "0"},
      {"missing", "5", "0 after 53 File not found"},
      {"read_failure_mid_file", "5", "2 after 62 Input past end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " <" + c.reference + ">");
    const TdfCase* tdf = nullptr;
    for (const TdfCase& each : kCases) {
      if (std::string(each.name) == c.file) tdf = &each;
    }
    ASSERT_NE(tdf, nullptr);
    ShakyFiles files;
    Seed(files, *tdf);
    RecordingTrace trace;
    EXPECT_EQ(Show(EdgeIndex(files.faulty, trace, kTdf).Lookup(c.reference)), c.edge);
  }
}

TEST(EdgeIndex, ReadsTheFileAtMostOnceAndOnlyWhenAsked) {
  ShakyFiles files;
  files.memory.AddFile(kTdf, "tsim_tool_ref(5,1)\n");
  RecordingTrace trace;
  { EdgeIndex unused(files.faulty, trace, kTdf); }
  EXPECT_EQ(files.faulty.AllOpens(), 0);
  EdgeIndex index(files.faulty, trace, kTdf);
  for (int i = 0; i < 100; ++i) index.Lookup(std::to_string(i % 7));
  EXPECT_EQ(files.faulty.AllOpens(), 1);

  ShakyFiles none;
  EdgeIndex missing(none.faulty, trace, kTdf);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(missing.Lookup("5").failure);
  EXPECT_EQ(none.faulty.AllOpens(), 1);
}

// A trace service that fails while the value reading reports an overlong line ends the
// search there, with the edge found before that line.
TEST(EdgeIndex, AFailingTraceEndsTheSearchAsInAReread) {
  const std::string content = "tsim_tool_ref(0,1)\ntsim_tool_ref(" + kLong +
                              ",3)\ntsim_tool_ref(0,4)\ntsim_tool_ref(" + kLong + ",5)\n";
  for (int fail_at = 1; fail_at <= 5; ++fail_at) {
    for (const std::string reference : {"0", "7"}) {
      SCOPED_TRACE(std::to_string(fail_at) + " <" + reference + ">");
      ShakyFiles files;
      files.memory.AddFile(kTdf, content);
      BrittleTrace reread_trace(fail_at);
      const EdgeLookup want = Reread(files.faulty, reread_trace, reference);
      BrittleTrace index_trace(fail_at);
      const EdgeLookup got = EdgeIndex(files.faulty, index_trace, kTdf).Lookup(reference);
      EXPECT_EQ(Show(got), Show(want));
      EXPECT_EQ(index_trace.lines, reread_trace.lines);
    }
  }
}

}  // namespace
}  // namespace tpgsim
