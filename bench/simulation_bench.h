// The simulator's interpreter and planner over generated part programs of short moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tpgsim::bench {

// Writes `blocks` short feed moves (a zigzag of 0.1 to 0.5 mm steps, a tool change first);
// returns the bytes written.
std::int64_t WriteShortMoves(const std::filesystem::path& file, std::int64_t blocks);

// (The child) simulates FILE once and prints "blocks main idle start_KiB peak_KiB seconds
// ok"; with `executed_blocks` above 0 through the simulator's execution of the program (its
// interpreter thread and events), which counts as that many blocks when it ends.
int SimulateOnce(std::string_view file, std::int64_t executed_blocks = 0);
// Generates programs of each block count (comma-separated) and simulates each in a child
// process, directly or (`execution`) through the simulator's execution; one line of peak
// memory per case.
int SimulatePeak(std::string_view counts, bool execution = false);

}  // namespace tpgsim::bench
