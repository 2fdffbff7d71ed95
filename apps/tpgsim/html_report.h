// A simulation shown to a person: one self-contained HTML page (the plan, a timeline of the
// run, the toolpath in top and side views) or the toolpath alone as SVG. Nothing in either
// reaches the network: no external script, style sheet or font.
#pragma once

#include <ostream>

#include "report_data.h"

namespace tpgsim {

// The page; every text from the program or the machine file is escaped.
void WriteHtmlReport(const ReportData& data, std::ostream& out);

// The toolpath in the top view (X right, Y up) as an SVG document, coloured by tool,
// rapids dashed.
void WriteSvgToolpath(const ReportData& data, std::ostream& out);

// The colour of tool `index` (1-based; 0 is "no tool"), as "#rrggbb".
const char* ToolColour(std::size_t index);

}  // namespace tpgsim
