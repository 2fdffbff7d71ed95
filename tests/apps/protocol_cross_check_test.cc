// The protocol files a run writes give, through `tpgsim interpret`, the tool plan of the
// run itself: the same tools and edges, each cutting time within one unit of rounding, and
// (SM) the same lines. In the ST protocol an entry takes the line of the announcement that
// closes its stretch, so lines are compared for SM only. Checked for `tpgsim run` on the
// embedded simulator and for `tpgsim simulate`, on every example program.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ncsim/protocol_writers.h"
#include "support/command_outcome.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TPGSIM_SOURCE_DIR) / "examples";

using testing::Outcome;
using testing::RunTpgsim;

// One entry of a tool plan, as the checks compare them.
struct Entry {
  std::string tool;
  int edge = 0;
  double cut = 0;  // in the tool plan's unit
  std::string line;
};

// The entries of `tpgsim run` or `tpgsim interpret` JSON output.
std::vector<Entry> PlanEntries(const std::string& json) {
  std::vector<Entry> entries;
  const auto document = nlohmann::json::parse(json);
  for (const auto& e : document["entries"]) {
    entries.push_back({e["tool"], e["edge"], e["tool_plan_cutting_time"],
                       e["line"].is_null() ? e["block"].get<std::string>()
                                           : std::to_string(e["line"].get<int>())});
  }
  return entries;
}

class ProtocolCrossCheckTest
    : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
 protected:
  ProtocolCrossCheckTest() {
    fs::copy(kExamples / "panel", panel, fs::copy_options::recursive);
    fs::remove_all(panel / "Add_on" / "sim_contr");
    settings = temp.Put("host.ini",
                        "[drives]\nP=panel\n[registry]\nAppPath=P:\\\n[config]\n"
                        "document=P:\\qtx_cfg.xml\n[masterdata]\nfolder=" TPGSIM_SOURCE_DIR
                        "/examples/masterdata\n[locale]\ndecimal=.\n[remote]\ntimeout_ms=2000\n")
                   .string();
  }

  const std::string name = std::get<0>(GetParam());
  const std::string protocol = std::get<1>(GetParam());

  std::vector<Entry> Interpreted() {
    const Outcome run = RunTpgsim(
        {"interpret", "--settings", settings, "--mode", protocol, "--format", "json", name});
    EXPECT_EQ(run.status, 0) << run.err;
    return PlanEntries(run.out);
  }

  void ExpectSamePlan(const std::vector<Entry>& got, const std::vector<Entry>& want) {
    ASSERT_GT(want.size(), 0u) << name;
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].tool, want[i].tool) << name << " " << i;
      EXPECT_EQ(got[i].edge, want[i].edge) << name << " " << i;
      EXPECT_LE(std::fabs(got[i].cut - want[i].cut), 1.0)
          << name << " " << i << ": " << got[i].cut << " against " << want[i].cut;
      if (protocol == "sm") {
        EXPECT_EQ(got[i].line, want[i].line) << name << " " << i;
      }
    }
  }

  testing::TempFolder temp{"tpgsim-cross"};
  const fs::path panel = temp.path() / "panel";
  std::string settings;
};

TEST_P(ProtocolCrossCheckTest, TheRunsProtocolGivesTheRunsPlan) {
  const Outcome run = RunTpgsim({"run", "--settings", settings, "--speed", "1000", "--limit", "60",
                                 "--protocol", protocol, "--format", "json", name});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("tpgsim run: the " + std::string(protocol == "sm" ? "SM" : "ST") +
                         " protocol files are in P:\\Add_on\\sim_contr"),
            std::string::npos)
      << run.err;
  // Written under their own names only: no temporary file is left.
  for (const auto& file : fs::directory_iterator(panel / "Add_on" / "sim_contr")) {
    EXPECT_EQ(file.path().stem(), name) << file.path();
  }
  ExpectSamePlan(Interpreted(), PlanEntries(run.out));
}

TEST_P(ProtocolCrossCheckTest, TheSimulationsProtocolGivesTheSimulatedPlan) {
  fs::create_directories(panel / "Add_on" / "sim_contr");
  const Outcome simulated =
      RunTpgsim({"simulate", (kExamples / "programs" / "MPF.DIR" / (name + ".MPF")).string(),
                 "--format", "json", "--protocol", protocol, "--protocol-folder",
                 (panel / "Add_on" / "sim_contr").string()});
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  std::vector<Entry> want;
  const auto document = nlohmann::json::parse(simulated.out);
  for (const auto& e : document["entries"]) {
    want.push_back({e["tool"], e["edge"],
                    e["cutting_time"].get<double>() * sim::kPlanUnitsPerSecond,
                    std::to_string(e["line"].get<int>())});
  }
  ExpectSamePlan(Interpreted(), want);
}

INSTANTIATE_TEST_SUITE_P(Examples, ProtocolCrossCheckTest,
                         ::testing::Combine(::testing::Values("MILL1", "TURN1", "NGC_PLATE",
                                                              "NGC_INCH"),
                                            ::testing::Values("sm", "st")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace
}  // namespace tpgsim
