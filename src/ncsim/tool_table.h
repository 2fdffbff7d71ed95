// The tool-table text file of RS274/NGC controls: one tool a line, words such as
// "T1 P1 D10.0 Z+25.0 ;comment". The lengths are in the machine's unit; the table holds
// them in mm.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tpgsim::sim {

struct ToolEntry {
  std::int32_t tool = 0;
  std::int32_t pocket = 0;
  // Offsets along X Y Z A B C U V W (linear ones in mm, angles as written).
  std::array<double, 9> offset{};
  double diameter = 0;  // mm
  double front_angle = 0;
  double back_angle = 0;
  std::int32_t orientation = 0;  // lathe tool orientation, 0-9
  std::string comment;
  std::int32_t line = 0;  // of the file
};

class ToolTable {
 public:
  // `unit` is mm per unit of the file's lengths (25.4 for a table in inches). Raises Failure
  // naming `origin` and the line for a word it does not know, a bad number, a tool
  // number given twice or a line without T.
  static ToolTable Parse(std::string_view text, std::string_view origin, double unit = 1);
  static ToolTable Load(const std::filesystem::path& file, double unit = 1);

  const ToolEntry* Find(std::int32_t tool) const;
  // Half the diameter, mm; 0 for a tool the table does not hold.
  double Radius(std::int32_t tool) const;
  const std::map<std::int32_t, ToolEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::map<std::int32_t, ToolEntry> entries_;
};

}  // namespace tpgsim::sim
