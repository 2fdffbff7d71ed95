// The protocol files a simulation writes give, through `tpgsim interpret`, the tool plan
// of the simulation itself: the same tools and edges, each cutting time within one unit of
// rounding, and (SM) the same lines. In the ST protocol an entry takes the line of the
// announcement that closes its stretch, so lines are compared for SM only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "interpret_command.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TPGSIM_SOURCE_DIR) / "examples";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome Tpgsim(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine(args, out, err, false);
  return {status, out.str(), err.str()};
}

class ProtocolCrossCheckTest : public ::testing::TestWithParam<const char*> {
 protected:
  ProtocolCrossCheckTest() {
    fs::copy(kExamples / "panel", panel, fs::copy_options::recursive);
    temp.Put("config/tpgsim/host.ini", "[locale]\ndecimal=.\n");
    where.xdg_data_home = (temp.path() / "data").string();
    where.xdg_config_home = (temp.path() / "config").string();
  }

  void Check(const std::string& protocol) {
    const std::string name = GetParam();
    std::ifstream file(kExamples / "programs" / "expected" / (name + ".json"));
    const std::string machine = nlohmann::json::parse(file)["machine_file"];
    std::vector<std::string> args = {
        "simulate",          (kExamples / "programs" / "MPF.DIR" / (name + ".MPF")).string(),
        "--format",          "json",
        "--protocol",        protocol,
        "--protocol-folder", (panel / "Add_on" / "sim_contr").string()};
    if (!machine.empty()) {
      args.insert(args.end(), {"--machine", (kExamples / "programs" / machine).string()});
    }
    const Outcome simulated = Tpgsim(args);
    ASSERT_EQ(simulated.status, 0) << simulated.err;
    const auto plan = nlohmann::json::parse(simulated.out)["entries"];
    const Outcome interpreted =
        Interpret({"--format", "json", "--panel", panel.string(), "--mode", protocol, name});
    ASSERT_EQ(interpreted.status, 0) << interpreted.err;
    const auto entries = nlohmann::json::parse(interpreted.out)["entries"];
    ASSERT_EQ(entries.size(), plan.size()) << interpreted.out;
    ASSERT_GT(plan.size(), 0u);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(entries[i]["ToolId"], plan[i]["tool"]) << name << " " << i;
      EXPECT_EQ(entries[i]["EdgeNo"], plan[i]["edge"]) << name << " " << i;
      EXPECT_LE(
          std::fabs(entries[i]["CutTime"].get<double>() - plan[i]["cutting_time"].get<double>()),
          1.0)
          << name << " " << i;
      if (protocol == "sm") {
        EXPECT_EQ(entries[i]["LineNo"], std::to_string(plan[i]["line"].get<int>()))
            << name << " " << i;
      }
    }
  }

  Outcome Interpret(std::vector<std::string> args) {
    CLI::App app{"interpret"};
    InterpretOptions options;
    AddInterpretOptions(app, options);
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    app.parse(args);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunInterpret(options, where, {&err, false}, out);
    return {status, out.str(), err.str()};
  }

  testing::TempFolder temp{"tpgsim-cross"};
  HostLocations where;
  const fs::path panel = temp.path() / "panel";
};

TEST_P(ProtocolCrossCheckTest, SmProtocolGivesTheSimulatedPlan) { Check("sm"); }
TEST_P(ProtocolCrossCheckTest, StProtocolGivesTheSimulatedPlan) { Check("st"); }

INSTANTIATE_TEST_SUITE_P(Examples, ProtocolCrossCheckTest,
                         ::testing::Values("MILL1", "TURN1", "NGC_PLATE", "NGC_INCH"));

}  // namespace
}  // namespace tpgsim
