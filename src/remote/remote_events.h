// What the remote event handlers compute from the values a remote peer sends.
#pragma once

#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

// A time the remote component reports, scaled by 1.67 to the nearest Long (a half to the
// even neighbour). Failure 6 when the result leaves 32 bits.
Long ScaleRemoteTime(Long time);

// The sum of two scaled times; Failure 6 when it leaves 32 bits.
Long TotalRemoteTime(Long main_time, Long idle_time);

// A cutting time text in the process's number format (`separator` as the decimal point),
// times 0.01, written back in that format with up to 15 significant digits. Failure 13
// when the text is no number.
std::string QueueCutTime(const std::string& cut_time, char separator);

}  // namespace tpgsim
