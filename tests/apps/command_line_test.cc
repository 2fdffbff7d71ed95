// The tpgsim command line as main runs it: usage errors and output that cannot be written.
#include "command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/failing_stream.h"
#include "tpgsim/version.h"

namespace tpgsim {
namespace {

TEST(CommandLine, UsageErrorsExitWith2Everywhere) {
  const std::vector<std::string> kCases[] = {
      {},
      {"script"},
      {"script", "a.json", "b.json"},
      {"bogus"},
      {"--nope"},
      {"interpret"},
      {"interpret", "PART1"},
      {"interpret", "PART1", "--mode", "XY"},
      {"update"},
      {"update", "xx"},
      {"update", "md", "--nope"},
      {"update", "md", "to"},
  };
  for (const auto& args : kCases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCommandLine(args, out, err, false), 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(err.str().empty()) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, HelpExitsWith0) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"interpret", "--help"},
        std::vector<std::string>{"update", "--help"}}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCommandLine(args, out, err, false), 0);
    EXPECT_NE(out.str().find("Usage:"), std::string::npos) << out.str();
  }
}

TEST(CommandLine, VersionShowsTheProjectVersion) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCommandLine({"--version"}, out, err, false), 0);
  EXPECT_EQ(out.str(), "tpgsim " TPGSIM_VERSION "\n");
}

TEST(CommandLine, ATranscriptThatCannotBeWrittenExitsWith2) {
  const std::string script =
      (std::filesystem::path(TPGSIM_SOURCE_DIR) / "examples" / "sessions" / "lifecycle.json")
          .string();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCommandLine({"script", script}, out, err, false), 0) << err.str();
  testing::FailingStream full;
  EXPECT_EQ(RunCommandLine({"script", script}, full, err, false), 2);
  EXPECT_NE(err.str().find("tpgsim script: cannot write the transcript to standard output\n"),
            std::string::npos)
      << err.str();
}

// Every command's help names its exit statuses, shows its defaults and one value name per
// kind (no check's own name such as "TEXT:FILE" or "INT in [1 - 86400]").
TEST(CommandLine, EveryHelpShowsDefaultsValueNamesAndExitStatuses) {
  for (const char* command :
       {"script", "interpret", "run", "simulator", "update", "simulate", "calibrate", "report"}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCommandLine({command, "--help"}, out, err, false), 0) << command;
    const std::string help = out.str();
    EXPECT_NE(help.find("\nExit status: 0 "), std::string::npos) << help;
    for (const char* mixed : {"TEXT:", "INT:", "FLOAT:", "PCT:", " in ["}) {
      EXPECT_EQ(help.find(mixed), std::string::npos) << mixed << " in " << help;
    }
  }
  std::ostringstream out;
  std::ostringstream err;
  RunCommandLine({"run", "--help"}, out, err, false);
  for (const char* shown : {"--format {table,json,csv,html}=table", "--limit N=600", "--speed N=1",
                            "--output FILE", "--store DIR", "--settings FILE"}) {
    EXPECT_NE(out.str().find(shown), std::string::npos) << shown << " in " << out.str();
  }
}

}  // namespace
}  // namespace tpgsim
