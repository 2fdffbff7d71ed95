#include "util/utility2.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/recording_trace.h"

namespace tpgsim {
namespace {

using testing::RecordingTrace;
using Lines = std::vector<std::string>;

const std::string kParameter = "T 6105 Utility2.checkNCName: Parameter=<";

// Fails the n-th WriteTrace, the one failure checkNCName meets in practice.
class FailingTrace : public RecordingTrace {
 public:
  FailingTrace(int fail_at, bool foreign) : fail_at_(fail_at), foreign_(foreign) {}
  void WriteTrace(Long source, const std::string& text) override {
    if (++calls_ == fail_at_) {
      if (foreign_) throw std::runtime_error("trace file gone");
      throw Failure{kAutomationError, "Trace locked"};
    }
    RecordingTrace::WriteTrace(source, text);
  }

 private:
  int fail_at_;
  bool foreign_;
  int calls_ = 0;
};

TEST(CheckNCName, TurnsShortAndFullNamesIntoTheFullPath) {
  const struct {
    std::string name, short_form, path;
  } cases[] = {
      {"PART1", "PART1", R"(\MPF.DIR\PART1.MPF)"},
      {"part1.mpf", "part1", R"(\MPF.DIR\part1.MPF)"},
      {R"(\MPF.DIR\PART1.MPF)", "PART1", R"(\MPF.DIR\PART1.MPF)"},
      {R"(ABC\PART1)", R"(ABC\PART1)", R"(\WKS.DIR\ABC.WPD\PART1.MPF)"},
      {R"(\WKS.DIR\ABC.WPD\PART1.MPF)", R"(ABC\PART1)", R"(\WKS.DIR\ABC.WPD\PART1.MPF)"},
      {R"(WKS.DIR\PART1)", "PART1", R"(\MPF.DIR\PART1.MPF)"},
      {R"(\WKS.DIR\PART1.MPF)", "PART1", R"(\MPF.DIR\PART1.MPF)"},
      {R"(A\B\C)", R"(A\B\C)", R"(\WKS.DIR\A.WPD\B\C.MPF)"},
      {R"(  \mpf.dir\Part1.Mpf  )", "Part1", R"(\MPF.DIR\Part1.MPF)"},
      {R"(\wks.dir\abc.wpd\part1.mpf)", R"(abc\part1)", R"(\WKS.DIR\abc.WPD\part1.MPF)"},
      // Only the first ".WPD" goes; the directory tests run once each, in order.
      {R"(ABC.WPD\X.WPD\P)", R"(ABC\X.WPD\P)", R"(\WKS.DIR\ABC.WPD\X.WPD\P.MPF)"},
      {"MPF.DIRWKS.DIRP", "P", R"(\MPF.DIR\P.MPF)"},
      {R"(\MPF.DIR\WKS.DIR\P)", R"(WKS.DIR\P)", R"(\WKS.DIR\WKS.DIR.WPD\P.MPF)"},
      {"\tPART1", "\tPART1", "\\MPF.DIR\\\tPART1.MPF"},
      {"\\", "", R"(\MPF.DIR\.MPF)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTrace trace;
    EXPECT_EQ(checkNCName(trace, c.name), c.path);
    EXPECT_EQ(trace.lines, (Lines{kParameter + c.name + ">",
                                  "T 6105 Utility2.checkNCName: Gelieferte Namen=<" + c.short_form +
                                      ".MPF>  und  <" + c.path + ">"}));
  }
}

TEST(CheckNCName, ABlankNameGivesAnEmptyTextAfterTheFirstTraceLine) {
  for (const std::string name : {"", "   "}) {
    RecordingTrace trace;
    EXPECT_EQ(checkNCName(trace, name), "");
    EXPECT_EQ(trace.lines, (Lines{kParameter + name + ">"}));
  }
}

TEST(CheckNCName, AFailingTraceGivesTheNameOrTheShortFormBack) {
  const struct {
    int fail_at;
    bool foreign;
    std::string result;
    Lines lines;
  } cases[] = {
      {1,
       false,
       R"( \WKS.DIR\ABC.WPD\P1.MPF )",
       {"E 6105 22 Utility2.checkNCName:Trace locked (440)"}},
      {2,
       false,
       R"(ABC\P1.MPF)",
       {kParameter + R"( \WKS.DIR\ABC.WPD\P1.MPF >)",
        "E 6105 22 Utility2.checkNCName:Trace locked (440)"}},
      {2,
       true,
       R"(ABC\P1.MPF)",
       {kParameter + R"( \WKS.DIR\ABC.WPD\P1.MPF >)",
        "E 6105 22 Utility2.checkNCName:Internal error: trace file gone (51)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    FailingTrace trace(c.fail_at, c.foreign);
    EXPECT_EQ(checkNCName(trace, R"( \WKS.DIR\ABC.WPD\P1.MPF )"), c.result);
    EXPECT_EQ(trace.lines, c.lines);
  }
}

TEST(ExtractNCName, TurnsFullPathsIntoTheShortForm) {
  const struct {
    std::string path, result;
  } cases[] = {
      {R"(\MPF.DIR\PART1.MPF)", "PART1"},
      {R"(\mpf.dir\part1.mpf)", "part1"},
      {R"(  \MPF.DIR\PART1.MPF  )", "PART1"},
      {R"(\WKS.DIR\ABC.WPD\PART1.MPF)", R"(ABC\PART1)"},
      {R"(C:\X\WKS.DIR\ABC.WPD\P.MPF)", R"(ABC\P)"},
      // The program part is whatever follows the path's last backslash.
      {R"(\WKS.DIR\A.WPD\B\C.MPF)", R"(A\C)"},
      {R"(\WKS.DIR\ABC.WPD)", R"(ABC\ABC.WPD)"},
      {R"(WKS.DIRABC.WPD\P.MPF)", R"(WKS.DIRABC.WPD\P)"},
      {"PART1.MPF", "PART1"},
      {"  PART1.MPF  ", "PART1"},
      {"PART1", "PART1"},
      {"X.MPF.OLD", "X.MPF"},
      {" MPF.DIR ", " MPF.DIR "},
      {R"(\MPF.DIR\)", ""},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingTrace trace;
    EXPECT_EQ(extractNCName(trace, c.path), c.result);
    EXPECT_EQ(trace.lines, Lines{});
  }
}

TEST(ExtractNCName, AWorkpiecePathWithoutWorkpieceFailsAndComesBackTrimmed) {
  const struct {
    std::string path, result;
  } cases[] = {
      {R"(\WKS.DIR\PART1.MPF)", R"(\WKS.DIR\PART1.MPF)"},
      {R"(  \wks.dir\PART1.MPF )", R"(\wks.dir\PART1.MPF)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingTrace trace;
    EXPECT_EQ(extractNCName(trace, c.path), c.result);
    EXPECT_EQ(trace.lines,
              Lines{"E 6105 23 Utility2.extractNCName:Invalid procedure call or argument (5)"});
  }
}

TEST(StringParser, ReturnsTheNumberedTokenOfARecordLine) {
  const std::vector<std::string> sm = {",", "(", ")"};
  const std::vector<std::string> st = {","};
  const struct {
    std::string line;
    Long index;
    std::vector<std::string> separators;
    std::string token;
  } cases[] = {
      {"msim_block(1,2,3)", 1, sm, "msim_block"},
      {"msim_block(1,2,3)", 2, sm, "1"},
      {"msim_block(1,2,3)", 4, sm, "3"},
      {"msim_block(1,2,3)", 5, sm, ""},
      {"msim_block(1,2,3)", 0, sm, ""},
      {"msim_block(1,2,3)", -1, sm, ""},
      {"msim_block(1,2,3)", 40000, sm, ""},
      {"tsim_new_tool(1,2,3)", 1, st, "tsim_new_tool(1"},
      {"tsim_new_tool(1,2,3)", 3, st, "3"},
      {"tsim_new_tool(1,2,3)", 4, st, ""},
      {"a,b", 1, st, "a"},
      {"a,b", 2, st, ""},
      {"a,,b)", 2, st, ""},
      {"a,,b)", 3, st, "b"},
      {" x , y )", 1, sm, "x"},
      {" x , y )", 2, sm, "y"},
      {" x , y )", 3, sm, ""},
      {"\tx\t,y", 1, st, "\tx\t"},
      {"x)", 1, st, "x"},
      {"x", 1, st, ""},
      {",", 1, st, ""},
      {",", 2, st, ""},
      {"a,b", 1, {}, "a,"},
      {"a;b,c)", 1, {";,", ""}, "a;b,c"},
      {"a;b,c)", 3, {";", ","}, "c"},
      {"a\xA7"
       "b)",
       2,
       {"\xA7"},
       "b"},
      {"", 1, sm, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " #" + std::to_string(c.index));
    RecordingTrace trace;
    EXPECT_EQ(StringParser(trace, c.line, c.index, c.separators), c.token);
    EXPECT_EQ(trace.lines, Lines{});
  }
}

TEST(StringParser, ALineBeyond32767CharactersFails) {
  RecordingTrace trace;
  const std::string longest = std::string(32764, 'a') + ",b)";
  EXPECT_EQ(StringParser(trace, longest, 2, {","}), "b");
  EXPECT_EQ(trace.lines, Lines{});

  EXPECT_EQ(StringParser(trace, longest + " ", 1, {","}), "");
  EXPECT_EQ(trace.lines, Lines{"E 6105 25 Utility2.StringParser:Overflow (6)"});
}

TEST(GSub, SubtractsTimeTextsAndRoundsTheDecimalText) {
  const struct {
    std::string a, b, result;
  } cases[] = {
      {"12.5", "", "12.5"},
      {"12,5", "2", "10.5"},
      {"3", "3", "0.0"},
      {"2", "3.25", "-1.25"},
      {"", "", "0.0"},
      {"12", "0", "12.0"},
      {"12.345", "0", "12.35"},
      {"-12.345", "0", "-12.35"},
      {"0.004", "0", "0.0"},
      {"0.005", "0", "0.01"},
      {"0", "0.004", "-0.0"},
      {"99.995", "0", "100.0"},
      {"0.1", "0.3", "-0.2"},
      {"1.005", "0", "1.01"},
      {"2.675", "0", "2.68"},
      {"0.125", "0", "0.13"},
      {"1e3", "1,5", "998.5"},
      {" 7 ", "2", "5.0"},
      {"123456789012.345", "0", "123456789012.35"},
      {"1234567890123456789", "0", "1234567890123460000.0"},
      {"1e20", "0", "100000000000000000000.0"},
      {"1e-300", "0", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " - " + c.b);
    RecordingTrace trace;
    EXPECT_EQ(gSub(trace, c.a, c.b), c.result);
    EXPECT_EQ(trace.lines, Lines{});
  }
}

TEST(GSub, ATextThatIsNoNumberGivesAnEmptyTextAndOneErrorLine) {
  const struct {
    std::string a, b, line;
  } cases[] = {
      {"abc", "1", "E 6105 27 Utility2.gSub:Type mismatch (13)"},
      {"1", "x", "E 6105 27 Utility2.gSub:Type mismatch (13)"},
      {"1.2,5", "0", "E 6105 27 Utility2.gSub:Type mismatch (13)"},
      {"  ", "0", "E 6105 27 Utility2.gSub:Type mismatch (13)"},
      {"1e309", "0", "E 6105 27 Utility2.gSub:Overflow (6)"},
      {"1e308", "-1e308", "E 6105 27 Utility2.gSub:Overflow (6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " - " + c.b);
    RecordingTrace trace;
    EXPECT_EQ(gSub(trace, c.a, c.b), "");
    EXPECT_EQ(trace.lines, Lines{c.line});
  }
}

TEST(CutAtApostrophe, CutsAtTheFirstApostropheOrLeavesTheLineAlone) {
  const struct {
    std::string line, result;
  } cases[] = {
      {"'comment", "\n"},
      {"  $TC_DP1[1,1]=120  ' tool type", "$TC_DP1[1,1]=120\n"},
      {"a'b'c", "a\n"},
      {"\tx ' ", "\tx\n"},
      {"no apostrophe  ", "no apostrophe  "},
      {"line\r\n", "line\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CutAtApostrophe(c.line), c.result);
  }
}

TEST(CutAtApostrophe, AnApostropheBeyondPosition32767Fails) {
  EXPECT_EQ(CutAtApostrophe(std::string(32766, 'a') + "'"), std::string(32766, 'a') + "\n");
  try {
    CutAtApostrophe(std::string(32767, 'a') + "'");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), kOverflow);
  }
}

// Knows only file lengths; records which names were asked for.
class LengthOnlyFiles : public FileSystem {
 public:
  std::int64_t FileLength(const std::string& path) override {
    asked.push_back(path);
    if (path == "D:\\broken") throw std::runtime_error("device error");
    if (files.count(path) == 0) throw Failure::FileNotFound();
    return 10;
  }
  bool FolderExists(const std::string&) override { throw Failure::PathFileAccess(); }
  bool FileExists(const std::string&) override { throw Failure::PathFileAccess(); }
  void CreateFolder(const std::string&) override { throw Failure::PathFileAccess(); }
  std::unique_ptr<LineReader> OpenRead(const std::string&) override {
    throw Failure::PathFileAccess();
  }
  std::string ReadFile(const std::string&) override { throw Failure::PathFileAccess(); }
  std::unique_ptr<FileWriter> OpenWrite(const std::string&) override {
    throw Failure::PathFileAccess();
  }
  void WriteFile(const std::string&, std::string_view) override { throw Failure::PathFileAccess(); }
  void DeleteFile(const std::string&) override { throw Failure::PathFileAccess(); }

  std::set<std::string> files = {R"(C:\data\a.txt)", R"(C:\data)", R"(C:\data\)", "\\"};
  std::vector<std::string> asked;
};

TEST(LocalFileExists, AsksForTheLengthWithoutOneTrailingBackslash) {
  const struct {
    std::string path;
    bool exists;
    std::string asked;
  } cases[] = {
      {R"(C:\data\a.txt)", true, R"(C:\data\a.txt)"},
      {R"(C:\data\missing.txt)", false, R"(C:\data\missing.txt)"},
      {R"(C:\data\)", true, R"(C:\data)"},
      {R"(C:\data\\)", true, R"(C:\data\)"},
      {"\\", true, "\\"},
      {"", false, ""},
      {R"(D:\broken)", false, R"(D:\broken)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LengthOnlyFiles files;
    EXPECT_EQ(LocalFileExists(files, c.path), c.exists);
    EXPECT_EQ(files.asked, Lines{c.asked});
  }
}

}  // namespace
}  // namespace tpgsim
