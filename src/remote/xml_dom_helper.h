// The two XML readings of the master-data exchange. Both trap their failures: they write
// one error line (source 1003) and return an empty text.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// The typed value, as text, of the node's first match of `xpath` (of the node itself for
// an empty `xpath`); `def` for an empty node or when nothing matches.
std::string getXMLNodeTypedValue(TraceService& trace, pugi::xml_node node, const std::string& xpath,
                                 const std::string& def);

// The value of the node's attribute `name`; `def` for an empty node, a node without any
// attribute, or a missing attribute. An empty `name` takes the node itself as the
// attribute, which an element is not: the failure line and "".
std::string getXMLAttrib(TraceService& trace, pugi::xml_node node, const std::string& name,
                         const std::string& def);

}  // namespace tpgsim
