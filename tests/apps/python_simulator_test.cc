// The Python example simulator, written from docs/remote-protocol.md alone, plays a
// recorded run for `tpgsim run --connect` (loopback only).
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "command_line.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

TEST(PythonSimulatorTest, PlaysTheRecordedRunForTpgsimRun) {
  if (std::system("python3 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  testing::TempFolder temp{"tpgsim-python"};
  fs::copy(fs::path(TPGSIM_SOURCE_DIR) / "examples" / "panel", temp.path() / "panel",
           fs::copy_options::recursive);
  temp.Put("host.ini",
           "[drives]\nP=panel\n[registry]\nAppPath=P:\\\n[config]\n"
           "document=P:\\qtx_cfg.xml\n[masterdata]\nfolder=" TPGSIM_SOURCE_DIR
           "/examples/masterdata\n[locale]\ndecimal=.\n");
  const std::string command =
      "python3 " TPGSIM_SOURCE_DIR
      "/examples/python/simulator.py --port 0 --speed 50 --run " TPGSIM_SOURCE_DIR
      "/tests/apps/fixtures/PART1.run";
  FILE* simulator = ::popen(command.c_str(), "r");
  ASSERT_NE(simulator, nullptr);
  char first[64] = {};
  ASSERT_NE(::fgets(first, sizeof first, simulator), nullptr);  // "listening on PORT"
  const std::string port = std::string(first).substr(std::string("listening on ").size());
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine(
      {"run", "PART1", "--settings", (temp.path() / "host.ini").string(), "--connect",
       "127.0.0.1:" + port.substr(0, port.find('\n')), "--format", "csv", "--limit", "20"},
      out, err, false);
  EXPECT_EQ(status, 0) << err.str();
  const std::string csv = out.str();
  EXPECT_NE(csv.find("\r\nentry,1,FACEMILL_D63,1,42.500,71,1,,N20,,,0\r\n"
                     "entry,2,CENTER_DRILL,1,8.200,14,4,,N100,,,0\r\n"
                     "entry,3,DRILL_D8.5,1,21.600,36,4,,N180,,,0\r\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(::pclose(simulator), 0);  // it exits once the host is gone
}

}  // namespace
}  // namespace tpgsim
