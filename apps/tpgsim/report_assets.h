// The hand-written style, page skeleton and script of the HTML report.
#pragma once

namespace tpgsim {

extern const char* const kReportStyle;
extern const char* const kReportBody;
extern const char* const kReportScript;

}  // namespace tpgsim
