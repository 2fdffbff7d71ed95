// The geometry telegram the remote simulator receives for one tool, built from the XML
// of its master-data record.
#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>

#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// "|" + tool + "|": the telegram of a tool without master data.
std::string TelegramWithoutMasterData(const std::string& tool);

// The telegram of the record below `root`: for each element DataElem with a non-empty
// Index, in document order, "|Schneide|" + Index and the edge's TC_DP and TC_MOP fields,
// then "|TC_TP|" + TC_TP9. nullopt when the record has no such edge element. Failures of
// the value readings are written to `trace` and give empty values.
std::optional<std::string> BuildGeometryTelegram(TraceService& trace, pugi::xml_node root,
                                                 const std::string& tool);

}  // namespace tpgsim
