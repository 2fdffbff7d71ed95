// Readers of the tool-plan-generation settings in the host's configuration document.
#include <optional>

#include "component/fields.h"
#include "tpgsim/tpgsimk.h"
#include "tpgsim/trace_sources.h"
#include "util/numbers.h"
#include "util/xml.h"

namespace tpgsim {
namespace {

const std::string kSettingsPath = "Modules/Toolplan/DozororoDuzeration/";

// The element X below the tool plan's own node, or an empty node when that node is
// unknown to the document or has no such element.
pugi::xml_node UnderToolPlanNode(ConfigDocument& cfg, ToolPlan& plan, const std::string& x,
                                 std::optional<std::string>* node_id_found) {
  const std::string id = Deref(plan.Node()).NodeId();
  std::shared_ptr<ConfigNode> node = cfg.GetNodeById(id);
  if (!node) return {};
  if (node_id_found) *node_id_found = id;
  return SelectSingleNode(node->xmlElement(), "child::" + kSettingsPath + x);
}

pugi::xml_node UnderNode(const std::shared_ptr<ConfigNode>& node, const std::string& x) {
  return SelectSingleNode(Deref(node).xmlElement(), kSettingsPath + x);
}

}  // namespace

Variant TPGSIMK::GetTPGSimToolsFromCFG() {
  Trace().WriteTrace(kSourceNcAccess, "GetTPGSimToolsFromCFG durchlaufen");
  try {
    f_->m_cfg = Deref(f_->m_HostEnvironment).Configuration();
    ConfigDocument& cfg = Deref(f_->m_cfg);
    pugi::xml_node element =
        UnderToolPlanNode(cfg, Deref(module_.g_ToolPlan), "TPGSimTools", nullptr);
    if (!element) element = UnderNode(cfg.RootNodeLocal(), "TPGSimTools");
    if (element) return NodeTypedValue(element);
  } catch (...) {
  }
  Trace().WriteError(kSourceNcAccess, 35,
                     "GetTPGSimToolsFromCFG: Kein Eintrag für TPGSimTools in qtx_cfg gefunden!");
  return std::int64_t{-1};
}

bool TPGSIMK::IsSimulationLocal() {
  Trace().WriteTrace(kSourceNcAccess, "IsSimulationLocal durchlaufen");
  try {
    f_->m_cfg = Deref(f_->m_HostEnvironment).Configuration();
    ConfigDocument& cfg = Deref(f_->m_cfg);
    std::optional<std::string> id;
    pugi::xml_node element = UnderToolPlanNode(cfg, Deref(module_.g_ToolPlan), "Simulation", &id);
    if (id) Trace().WriteTrace(kSourceNcAccess, "IsSimulationLocal: g_ToolPlan.Node.NodeId=" + *id);
    if (!element) {
      Trace().WriteTrace(kSourceNcAccess,
                         "IsSimulationLocal: Node nicht gefunden -> RootNodeLocal verwenden");
      element = UnderNode(cfg.RootNodeLocal(), "Simulation");
    }
    if (!element) {
      Trace().WriteTrace(kSourceNcAccess,
                         "IsSimulationLocal: Node nicht gefunden -> Node des Vorgängers verwenden");
      element = UnderNode(cfg.PredecessorNode(), "Simulation");
    }
    if (!element) {
      Trace().WriteTrace(kSourceNcAccess,
                         "IsSimulationLocal: ... Toolplan/DozororoDuzeration/Simulation nicht in "
                         "qtx_cfg gefunden!");
      return false;
    }
    pugi::xml_attribute remote = element.attribute("Remote");
    if (!remote) throw Failure::ObjectNotSet();
    return std::string(remote.value()) != "1";
  } catch (...) {
  }
  Trace().WriteError(kSourceNcAccess, 32,
                     "IsSimulationLocal: Kein Eintrag für Simulation in qtx_cfg gefunden!");
  return false;
}

std::string TPGSIMK::TPGSettingFromCFG(const std::string& name) {
  Trace().WriteTrace(kSourceNcAccess, "TPGSettingFromCFG durchlaufen");
  try {
    f_->m_cfg = Deref(f_->m_HostEnvironment).Configuration();
    ConfigDocument& cfg = Deref(f_->m_cfg);
    pugi::xml_node element = UnderToolPlanNode(cfg, Deref(module_.g_ToolPlan), name, nullptr);
    if (!element) element = UnderNode(cfg.RootNodeLocal(), name);
    if (element) return VariantToText(NodeTypedValue(element));
    Trace().WriteError(
        kSourceNcAccess, 38,
        "TPGSettingFromCFG: Toolplan/DozororoDuzeration/" + name + " nicht in qtx_cfg gefunden!");
    return "-1";
  } catch (...) {
  }
  Trace().WriteError(
      kSourceNcAccess, 39,
      "TPGSettingFromCFG: Kein Eintrag für " + name + " in QTX-Konfiguration gefunden!");
  return "";
}

std::string TPGSIMK::GetConnectionParamsFromCFG() {
  Trace().WriteTrace(kSourceNcAccess, "GetConnectionParamsFromCFG durchlaufen");
  try {
    f_->m_cfg = Deref(f_->m_HostEnvironment).Configuration();
    ConfigDocument& cfg = Deref(f_->m_cfg);
    std::optional<std::string> id;
    pugi::xml_node element =
        UnderToolPlanNode(cfg, Deref(module_.g_ToolPlan), "ConnectionParams", &id);
    if (id) {
      Trace().WriteTrace(kSourceNcAccess,
                         "GetConnectionParamsFromCFG: g_ToolPlan.Node.NodeId=" + *id);
    }
    if (!element) {
      Trace().WriteTrace(
          kSourceNcAccess,
          "GetConnectionParamsFromCFG: Node nicht gefunden -> RootNodeLocal verwenden");
      element = UnderNode(cfg.RootNodeLocal(), "ConnectionParams");
    }
    if (!element) {
      Trace().WriteError(
          kSourceNcAccess, 37,
          "GetConnectionParamsFromCFG: Node nicht gefunden -> Node des Vorgängers verwenden");
      element = UnderNode(cfg.PredecessorNode(), "ConnectionParams");
    }
    if (!element) {
      Trace().WriteError(kSourceNcAccess, 33,
                         "GetConnectionParamsFromCFG: Toolplan/DozororoDuzeration/ConnectionParams "
                         "nicht in qtx_cfg gefunden!");
      return "";
    }
    return VariantToText(NodeTypedValue(element));
  } catch (...) {
  }
  Trace().WriteError(
      kSourceNcAccess, 32,
      "GetConnectionParamsFromCFG: Kein Eintrag für ConnectionParams in qtx_cfg gefunden!");
  return "";
}

}  // namespace tpgsim
