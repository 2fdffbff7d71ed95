// The two alignments of the simulator with the real machine: the NC's machine data and
// tool offsets copied through the NC pipe, rewritten, and written into the data folder.
// All their lines go to trace source 6102. Loop thread only; both yield to the loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tpgsim/host/host.h"
#include "tpgsim/module_state.h"

namespace tpgsim {

class DhTool;

// The files the alignments write into the data folder.
inline constexpr const char* kMachineDataFile = "\\Initial.ini";
inline constexpr const char* kToolOffsetFile = "\\to_ini.ini";

// Told of the copy as it goes, for hosts that report what an alignment changed: `passed`
// of lines that went through unchanged (how many, in runs, before the next changed line,
// and once at the end of every piece of the pipe, then possibly 0), `changed` of every
// line written other than it was received (both as written to the file without the CR LF added
// after it; the views last for the call only), `piece_written` once a piece of the pipe
// is in the file, after the piece's last `passed`, `copied` once the copy is complete and
// before its file is put in place. Any may raise to end the copy.
struct LineObserver {
  std::function<void(std::size_t lines)> passed;
  std::function<void(std::string_view received, std::string_view written)> changed;
  // Optional, for hosts that keep what changed, so that composing it is not the copy's own
  // time: `note` appends what the host keeps of a changed line to `into`, on the copy's
  // threads (several at once: it may touch nothing but `into`), `line` being the line's
  // place in its part of the copy (from 0); `noted` then hands on, in order, the notes of
  // a run of `count` such lines, whose part follows the copy's first `before` lines. A line
  // noted is not told to `changed`; the others are.
  std::function<void(std::string& into, std::size_t line, std::string_view received,
                     std::string_view written)>
      note;
  std::function<void(std::string_view notes, std::size_t count, std::size_t before)> noted;
  std::function<void()> piece_written;
  std::function<void()> copied;
};

// Maps the NC's access file before a machine-data copy. Its failures (a state that is not
// a number, one that stays below 100 for 15 seconds, a delete that fails) are one code 20
// line; it raises nothing.
void MakeMap(Host& host, DhTool& tool);

// Copies "/NC/_N_INITIAL_INI" into folder + "\Initial.ini", the listed machine data
// rewritten, with the NC's two upload settings switched for the copy and restored on every
// way out. True when the copy was read to its end and the file written; every failure is
// one code 19 line. Only one copy runs through the NC pipe at a time in the process
// (module.g_PipeCopyRunning): a second alignment started during this one's yields fails
// at once with its own line and leaves this one and its file alone.
bool MD_Update(Host& host, ModuleState& module, DhTool& tool, const std::string& folder,
               const LineObserver& observer = {});

// Copies "/NC/_N_TO_INI" into folder + "\to_ini.ini", recording every tool's number in
// the settings file under "TOOLS_CH" + channel. True as above; every failure is one code
// 18 line. Shares the one pipe copy at a time with MD_Update.
bool TO_Update(Host& host, ModuleState& module, DhTool& tool, const std::string& folder,
               const LineObserver& observer = {});

}  // namespace tpgsim
