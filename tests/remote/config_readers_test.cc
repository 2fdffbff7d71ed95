#include <gtest/gtest.h>

#include "component/probe.h"
#include "host/memory/memory_tool_plan.h"
#include "host/xml_config.h"
#include "script/state_fields.h"
#include "support/test_host.h"

namespace tpgsim {
namespace {

using testing::EventLog;
using testing::TestHost;

std::string Settings(const std::string& children, const std::string& element = "Node") {
  return "<" + element + "><Modules><Toolplan><DozororoDuzeration>" + children +
         "</DozororoDuzeration></Toolplan></Modules></" + element + ">";
}

struct ConfigCase {
  const char* name;
  const char* node;  // settings of the tool plan's node N1; nullptr: the node is unknown
  const char* root;
  const char* predecessor;
  Integer tool_mode;
  bool local;
  std::vector<std::string> errors;  // error lines of the readers, in order
};

class ConfigReaders : public ::testing::Test {
 protected:
  void Load(const char* node, const char* root, const char* predecessor) {
    std::vector<std::pair<std::string, std::string>> nodes;
    if (node) nodes.emplace_back("N1", Settings(node));
    t.env.config = XmlConfigDocument::FromFragments(nodes, Settings(root, "Root"),
                                                    Settings(predecessor, "Predecessor"));
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& line : t.trace.lines) {
      if (line[0] == 'E') errors.push_back(line);
    }
    return errors;
  }

  TestHost t;
  ModuleState module;
  EventLog events;
  std::shared_ptr<MemoryToolPlan> plan =
      std::make_shared<MemoryToolPlan>("TP", "PART1", MakeIdNode("N1"));
};

TEST_F(ConfigReaders, ResolveToolModeAndSimulationPlace) {
  const std::string e35 =
      "E 6101 35 GetTPGSimToolsFromCFG: Kein Eintrag für TPGSimTools in qtx_cfg gefunden!";
  const std::string e32 =
      "E 6101 32 IsSimulationLocal: Kein Eintrag für Simulation in qtx_cfg gefunden!";
  static const std::vector<ConfigCase> kCases = {
      {"node wins over root",
       "<TPGSimTools>2</TPGSimTools><Simulation Remote=\"0\"/>",
       "<TPGSimTools>1</TPGSimTools><Simulation Remote=\"1\"/>",
       "",
       2,
       true,
       {}},
      {"unknown node falls back to root",
       nullptr,
       "<TPGSimTools>1</TPGSimTools>"
       "<Simulation Remote=\"1\"/>",
       "",
       1,
       false,
       {}},
      {"missing everywhere", "", "", "", 0, false, {e35}},
      {"typed value",
       "<TPGSimTools dt:dt=\"i2\">2</TPGSimTools><Simulation Remote=\"\"/>",
       "",
       "",
       2,
       true,
       {}},
      {"out of range is stored as 0", "<TPGSimTools>-1</TPGSimTools>", "", "", 0, false, {}},
      {"three is out of range too", "<TPGSimTools>3</TPGSimTools>", "", "", 0, false, {}},
      {"half rounds to even", "<TPGSimTools>2.5</TPGSimTools>", "", "", 2, false, {}},
      {"Remote 1 means remote", "<Simulation Remote=\"1\"/>", "", "", 0, false, {e35}},
      {"Remote yes means local", "<Simulation Remote=\"yes\"/>", "", "", 0, true, {e35}},
      {"Remote with a blank means local", "<Simulation Remote=\" 1\"/>", "", "", 0, true, {e35}},
      {"no Remote attribute", "<TPGSimTools>1</TPGSimTools><Simulation/>", "", "", 1, false, {e32}},
      {"node element hides the root one",
       "<Simulation/>",
       "<Simulation Remote=\"0\"/>",
       "",
       0,
       false,
       {e35, e32}},
      {"predecessor decides last", nullptr, "", "<Simulation Remote=\"0\"/>", 0, true, {e35}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    t.trace.lines.clear();
    Load(c.node, c.root, c.predecessor);
    TPGSIMK object(t.host, module, events);
    EXPECT_EQ(object.TPGIni(plan, "", 0), 0);
    const auto state = DumpState(object);
    EXPECT_EQ(state["g_TPGSimTools"], c.tool_mode);
    EXPECT_EQ(state["m_SimLocal"], c.local);
    EXPECT_EQ(Errors(), c.errors);
  }
}

TEST_F(ConfigReaders, TraceTheThreeLevelsOfTheSimulationLookup) {
  Load(nullptr, "", "<Simulation Remote=\"1\"/>");
  TPGSIMK object(t.host, module, events);
  object.TPGIni(plan, "", 0);
  const std::vector<std::string> expected = {
      "T 6101 GetTPGSimToolsFromCFG durchlaufen",
      "E 6101 35 GetTPGSimToolsFromCFG: Kein Eintrag für TPGSimTools in qtx_cfg gefunden!",
      "T 6101 IsSimulationLocal durchlaufen",
      "T 6101 IsSimulationLocal: Node nicht gefunden -> RootNodeLocal verwenden",
      "T 6101 IsSimulationLocal: Node nicht gefunden -> Node des Vorgängers verwenden"};
  EXPECT_EQ(t.trace.lines, expected);
}

TEST_F(ConfigReaders, NamedSettingAndConnectionParameters) {
  Load("<TPGSleeptime dt:dt=\"r8\">1.50</TPGSleeptime>",
       "<ConnectionParams>host:4711</ConnectionParams>", "");
  TPGSIMK object(t.host, module, events);
  module.g_ToolPlan = plan;
  t.trace.lines.clear();
  EXPECT_EQ(TPGSIMKProbe::SettingFromCFG(object, "TPGSleeptime"), "1.5");
  EXPECT_EQ(TPGSIMKProbe::SettingFromCFG(object, "Other"), "-1");
  EXPECT_EQ(TPGSIMKProbe::ConnectionParamsFromCFG(object), "host:4711");
  const std::vector<std::string> expected = {
      "T 6101 TPGSettingFromCFG durchlaufen",
      "T 6101 TPGSettingFromCFG durchlaufen",
      "E 6101 38 TPGSettingFromCFG: Toolplan/DozororoDuzeration/Other nicht in qtx_cfg gefunden!",
      "T 6101 GetConnectionParamsFromCFG durchlaufen",
      "T 6101 GetConnectionParamsFromCFG: g_ToolPlan.Node.NodeId=N1",
      "T 6101 GetConnectionParamsFromCFG: Node nicht gefunden -> RootNodeLocal verwenden"};
  EXPECT_EQ(t.trace.lines, expected);
}

TEST_F(ConfigReaders, ReadersFailSoftWithoutAToolPlanOrDocument) {
  TPGSIMK object(t.host, module, events);  // no configuration document at all
  t.trace.lines.clear();
  EXPECT_EQ(TPGSIMKProbe::SettingFromCFG(object, "TPGSleeptime"), "");
  EXPECT_EQ(TPGSIMKProbe::ConnectionParamsFromCFG(object), "");
  Load("", "", "");
  EXPECT_EQ(TPGSIMKProbe::ConnectionParamsFromCFG(object), "");  // no tool plan yet
  const std::vector<std::string> errors = {
      "E 6101 39 TPGSettingFromCFG: Kein Eintrag für TPGSleeptime in QTX-Konfiguration gefunden!",
      "E 6101 32 GetConnectionParamsFromCFG: Kein Eintrag für ConnectionParams in qtx_cfg "
      "gefunden!",
      "E 6101 32 GetConnectionParamsFromCFG: Kein Eintrag für ConnectionParams in qtx_cfg "
      "gefunden!"};
  EXPECT_EQ(Errors(), errors);
}

TEST_F(ConfigReaders, MissingConnectionParametersNameAllThreeLevels) {
  Load("", "", "");
  TPGSIMK object(t.host, module, events);
  module.g_ToolPlan = plan;
  t.trace.lines.clear();
  EXPECT_EQ(TPGSIMKProbe::ConnectionParamsFromCFG(object), "");
  const std::vector<std::string> errors = {
      "E 6101 37 GetConnectionParamsFromCFG: Node nicht gefunden -> Node des Vorgängers verwenden",
      "E 6101 33 GetConnectionParamsFromCFG: Toolplan/DozororoDuzeration/ConnectionParams nicht "
      "in qtx_cfg gefunden!"};
  EXPECT_EQ(Errors(), errors);
}

}  // namespace
}  // namespace tpgsim
