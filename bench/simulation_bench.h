// The simulator's interpreter and planner over generated part programs of short moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tpgsim::bench {

// Writes `blocks` short feed moves (a zigzag of 0.1 to 0.5 mm steps, a tool change first);
// returns the bytes written.
std::int64_t WriteShortMoves(const std::filesystem::path& file, std::int64_t blocks);

// (The child) simulates FILE once and prints "blocks main idle start_KiB peak_KiB seconds".
int SimulateOnce(std::string_view file);
// Generates programs of each block count (comma-separated) and simulates each in a child
// process; one line of peak memory per case.
int SimulatePeak(std::string_view counts);

}  // namespace tpgsim::bench
