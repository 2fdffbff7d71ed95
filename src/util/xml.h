// XML value readings over pugixml: XPath selection and typed element values.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

// The first node that an XPath 1.0 query selects below `context`, or an empty node.
// A query that does not compile raises Failure 5.
pugi::xml_node SelectSingleNode(pugi::xml_node context, const std::string& xpath);

// The element's typed value: its text, or, when it declares a data type in its "dt:dt"
// attribute, that text read as the type (int, i1..i8, ui1..ui8, r4, r8, float, number,
// boolean, string). A text that does not read as its type raises Failure 13.
Variant NodeTypedValue(pugi::xml_node element);

}  // namespace tpgsim
