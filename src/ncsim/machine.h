// The machine parameters of the machining-time model, read from a TOML file or taken from
// the embedded default machine.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim::sim {

// A machine-file number that `tpgsim calibrate` may change, within [low, high].
struct FreeKey {
  std::string key;  // dotted, as in the file: "path.blend_length_share"
  double low = 0;
  double high = 0;
};

// Every speed in mm/min as the machine tables give them, accelerations in mm/s², times in s.
// A limit of 0 where the file allows it means "none".
struct Machine {
  std::string name = "default";
  std::array<double, 3> rapid{};      // X, Y, Z rapid rate, mm/min; also each axis' speed limit
  std::array<double, 3> accel{};      // X, Y, Z acceleration, mm/s²
  std::array<double, 3> axis_feed{};  // X, Y, Z highest cutting feed, mm/min; 0: the rapid rate
  double max_feed = 0;                // path feed limit, mm/min
  double rapid_max = 0;               // path speed limit of rapids, mm/min; 0: none
  double junction_deviation = 0;      // mm, the G64 corner tolerance when no P is given
  double initial_tolerance = 0;       // mm, the tolerance before any G64; 0: as G64 without P
  double arc_accel_factor = 1;        // share of A spent tangentially along arcs
  double arc_speed_factor = 0;        // share of A in an arc's speed cap; 0: arc_accel_factor
  double blend_accel_factor = 1;      // share of A spent in blended (G64) blocks
  double stop_accel_factor = 1;       // share of that a G64 move keeps when it ends in a stop
  double blend_normal_factor = 1;     // share of A that holds the path round a blended corner
  double blend_length_share = 0;      // most of a neighbouring block a corner blend uses; 0: any
  bool blend_shortens = false;        // the blend arc cuts the corner: the path gets shorter
  bool blend_takes_rest = false;      // a blend may use all of the earlier block the last one left
  bool rapid_feed_stop = false;       // a rapid and a feed never blend: the earlier one stops
  bool merge_lines = false;           // straight feeds within G64 Q of one line run as one move
  bool blend_arcs = false;            // a corner's blend arc is a move of its own in the plan
  double arc_tolerance = 0;           // mm an arc's end may lie off its circle
  double jerk = 0;                    // mm/s³ along the path; 0: none
  double min_block_time = 0;          // s a move takes at least (block-processing rate)
  double spline_pieces = 0;           // straight pieces a curve runs as (rounded); 0: one move
  double settle_time = 0;             // s added at every exact stop of a move
  double tool_change_time = 0;        // s per M6
  bool tool_change_on_t = false;      // T changes the tool at once (no M6 needed)
  bool tool_change_spindle_stop = false;  // the spindle stops for a change, ramps up after it
  double orient_time = 0;                 // s to orient the spindle before a change
  double spindle_ramp = 0;                // rpm/s
  bool spindle_wait = true;               // the control waits until the spindle reaches speed
  bool spindle_exact_stop = false;        // every spindle command (M3 M4 M5 S) stops motion
  std::vector<FreeKey> free;              // the [free] table: what calibrate may fit
};

// The embedded default machine's text (documented in docs/time-model.md).
std::string_view DefaultMachineText();
// The embedded default machine.
const Machine& DefaultMachine();

// Reads a machine file's text; keys left out keep the default machine's values. Raises
// Failure 5 "<origin>: line N: ..." for a syntax error, an unknown key, a value of the
// wrong type or a value out of its range.
Machine ParseMachine(std::string_view text, std::string_view origin);
// Reads a machine file; Failure 53 when it cannot be read, else as ParseMachine. Messages
// name the file as `shown`, or by its path when that is empty.
Machine LoadMachine(const std::filesystem::path& file, std::string_view shown = {});
// A machine file that reads back as `machine`, every key written out.
std::string MachineText(const Machine& machine);

// One number of the machine file, by its dotted key.
struct NumberKey {
  std::string_view key;
  double& (*at)(Machine&);
  double low;        // lowest value allowed
  bool low_allowed;  // low itself is allowed (0 meaning "none" for limits)
  double high;       // highest value allowed
};
std::span<const NumberKey> NumberKeys();
// The key called `key`, or nullptr.
const NumberKey* FindNumberKey(std::string_view key);

// "<program>.toml" beside `program`: the program's own machine file.
std::filesystem::path MachineFileOf(const std::filesystem::path& program);
// The machine of `program`: its own machine file when one lies beside it, else `fallback`
// when given, else the default machine. Files are named by their file names alone in
// messages. Raises as LoadMachine.
Machine MachineForProgram(const std::filesystem::path& program,
                          const std::filesystem::path* fallback = nullptr);

}  // namespace tpgsim::sim
