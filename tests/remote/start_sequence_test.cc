// The step table of the remote start sequence and the program path of a run.
#include "remote/start_sequence.h"

#include <gtest/gtest.h>

namespace tpgsim {
namespace {

TEST(RemoteStartSequence, StepsRunWhileWaitingOnlyAtProgramStopAndFinish) {
  std::string waiting, advancing;
  for (Long n = 1; n <= 13; ++n) {
    const RemoteStep* step = FindRemoteStep(n);
    ASSERT_NE(step, nullptr) << n;
    EXPECT_EQ(step->number, n);
    if (step->runs_while_waiting) waiting += std::to_string(n) + " ";
    if (step->advances) advancing += std::to_string(n) + " ";
  }
  EXPECT_EQ(waiting, "8 13 ");
  EXPECT_EQ(advancing, "2 3 5 7 8 10 12 ");
  EXPECT_STREQ(FindRemoteStep(STEP_PREPARE)->name, "STEP_PREPARE");
  EXPECT_STREQ(FindRemoteStep(STEP_FINISHED)->name, "STEP_FINISHED");
  for (Long n : {0, -1, 14, 2147483647}) EXPECT_EQ(FindRemoteStep(n), nullptr) << n;
}

TEST(RemoteStartSequence, ProgramPathIsUpperCaseWithoutTheWorkpieceFolder) {
  const struct {
    const char* full;
    const char* path;
  } kCases[] = {
      {"\\WKS.DIR\\ABC.WPD\\PART1.MPF", "ABC.WPD\\PART1.MPF"},
      {"\\MPF.DIR\\PART1.MPF", "\\MPF.DIR\\PART1.MPF"},
      {"\\wks.dir\\abc.wpd\\part1.mpf", "ABC.WPD\\PART1.MPF"},
      {"\\WKS.DIR\\\\WKS.DIR\\X", "X"},
      {"\\WKS.DIR\\WKS.DIR\\X", "WKS.DIR\\X"},
      {"", ""},
      {"\xe4\\WKS.DIR", "\xe4\\WKS.DIR"},
  };
  for (const auto& c : kCases) EXPECT_EQ(RemoteProgramPath(c.full), c.path) << c.full;
}

}  // namespace
}  // namespace tpgsim
