#include "remote/geometry_telegram.h"

#include "remote/xml_dom_helper.h"

namespace tpgsim {
namespace {

constexpr int kEdgeParameters[] = {3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 21, 22, 23};
constexpr int kMonitoringParameters[] = {1, 2, 3, 4, 11, 13};

}  // namespace

std::string TelegramWithoutMasterData(const std::string& tool) { return "|" + tool + "|"; }

std::optional<std::string> BuildGeometryTelegram(TraceService& trace, pugi::xml_node root,
                                                 const std::string& tool) {
  if (!root) throw Failure::ObjectNotSet();
  const pugi::xpath_node_set edges = root.select_nodes(".//DataElem[@Index!='']");
  if (edges.empty()) return std::nullopt;
  std::string telegram = "|" + tool;
  for (const pugi::xpath_node& selected : edges) {
    const pugi::xml_node edge = selected.node();
    telegram += "|Schneide|" + getXMLAttrib(trace, edge, "Index", "");
    for (int k : kEdgeParameters) {
      const std::string name = "TC_DP" + std::to_string(k);
      telegram += "|TC_DP|" + std::to_string(k) + "|" +
                  getXMLNodeTypedValue(trace, edge, "TC_DP/" + name, "");
    }
    for (int k : kMonitoringParameters) {
      const std::string name = "TC_MOP" + std::to_string(k);
      telegram += "|TC_MOP|" + std::to_string(k) + "|" +
                  getXMLNodeTypedValue(trace, edge, "TC_MOP/" + name, "");
    }
  }
  telegram += "|TC_TP|" + getXMLNodeTypedValue(trace, root, "//DataElem/TC_TP/TC_TP9", "");
  return telegram;
}

}  // namespace tpgsim
