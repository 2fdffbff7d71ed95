// The machine parameters of the machining-time model, read from a TOML file or taken from
// the embedded default machine.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tpgsim::sim {

// Every speed in mm/min as the machine tables give them, accelerations in mm/s², times in s.
struct Machine {
  std::string name = "default";
  std::array<double, 3> rapid{};  // X, Y, Z rapid rate, mm/min; also each axis' speed limit
  std::array<double, 3> accel{};  // X, Y, Z acceleration, mm/s²
  double max_feed = 0;            // path feed limit, mm/min
  double junction_deviation = 0;  // mm, the G64 corner tolerance when no P is given
  double arc_accel_factor = 1;    // share of A spent along arcs
  double blend_accel_factor = 1;  // share of A spent in blended (G64) blocks
  double arc_tolerance = 0;       // mm an arc's end may lie off its circle
  double tool_change_time = 0;    // s per M6
  bool tool_change_on_t = false;  // T changes the tool at once (no M6 needed)
  double spindle_ramp = 0;        // rpm/s
  bool spindle_wait = true;       // the control waits until the spindle reaches speed
};

// The machine file text of the embedded default machine (documented in docs/time-model.md).
std::string_view DefaultMachineText();
// The embedded default machine.
const Machine& DefaultMachine();

// Reads a machine file's text; keys left out keep the default machine's values. Raises
// Failure 5 "<origin>: line N: ..." for a syntax error, an unknown key, a value of the
// wrong type or a value that is not positive.
Machine ParseMachine(std::string_view text, std::string_view origin);
// Reads a machine file; Failure 53 when it cannot be read, else as ParseMachine. Messages
// name the file as `shown`, or by its path when that is empty.
Machine LoadMachine(const std::filesystem::path& file, std::string_view shown = {});

// "<program>.toml" beside `program`: the program's own machine file.
std::filesystem::path MachineFileOf(const std::filesystem::path& program);
// The machine of `program`: its own machine file when one lies beside it, else `fallback`
// when given, else the default machine. Files are named by their file names alone in
// messages. Raises as LoadMachine.
Machine MachineForProgram(const std::filesystem::path& program,
                          const std::filesystem::path* fallback = nullptr);

}  // namespace tpgsim::sim
