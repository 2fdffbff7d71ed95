// Records of the SM and ST protocols with their values at the positions the interpreters
// read, and zeros elsewhere; each is one line's text, without its line feed.
#pragma once

#include <string>

namespace tpgsim::testing::records {

// An SM tool change: value 2 the edge, 12 the tool's name, 13 the program line.
inline std::string SmTool(const std::string& edge, const std::string& id, const std::string& line) {
  return "msim_tool(0," + edge + ",0,0,0,0,0,0,0,0,0," + id + "," + line + ")";
}
// An SM block: value 7 the time.
inline std::string SmBlock(const std::string& time) {
  return "msim_block(1,0,0,0,0,0," + time + ",0)";
}
inline const std::string kSmEnd = "msim_terminate()";

// An ST tool announcement: value 1 the reference into the TDF file, 2 the tool's name, 14
// the program line.
inline std::string StTool(const std::string& ref, const std::string& id, const std::string& line) {
  return "tsim_new_tool(1," + ref + "," + id + ",0,0,0,0,0,0,0,0,0,0,0," + line + ")";
}
inline const std::string kStActivate = "tsim_activate_tool(1)";
// An ST block: its last value the time.
inline std::string StBlock(const std::string& time) { return "tsim_block(1,0," + time + ")"; }
inline const std::string kStEnd = "tsim_terminate()";

}  // namespace tpgsim::testing::records
