// Feeds arbitrary record XML to the geometry telegram: the first line is the tool name, the
// rest the record. No record may crash the builder, and a telegram always has its frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "host/master_data_view.h"
#include "remote/geometry_telegram.h"

namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tpgsim;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto parts = fuzz::Split(input, '\n', 2);
  const std::string tool = parts[0];
  const std::string xml = parts.size() > 1 ? parts[1] : "";
  fuzz::CountingTrace trace;
  std::shared_ptr<ToolMasterData> record;
  try {
    record = ParseMasterData("fuzz", xml);
  } catch (const Failure&) {
    return 0;
  }
  const pugi::xml_node root = record->XmlNode();
  fuzz::Check(static_cast<bool>(root));
  const std::optional<std::string> telegram = BuildGeometryTelegram(trace, root, tool);
  const std::size_t edges = root.select_nodes(".//DataElem[@Index!='']").size();
  fuzz::Check(telegram.has_value() == (edges > 0));
  if (!telegram) return 0;
  fuzz::Check(telegram->rfind("|" + tool + "|Schneide|", 0) == 0);
  fuzz::Check(Count(*telegram, "|TC_DP|") >= 13 * edges);
  fuzz::Check(Count(*telegram, "|TC_MOP|") >= 6 * edges);
  fuzz::Check(telegram->find("|TC_TP|") != std::string::npos);
  return 0;
}
