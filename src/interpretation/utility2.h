// Shared text utilities: NC program names, record tokens, time texts, small file tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tpgsim/host/file_system.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// Short or full NC program name to the full operator-panel path; "" for a blank name.
std::string checkNCName(TraceService& trace, const std::string& name);
// Full operator-panel path (or any text) to the short form.
std::string extractNCName(TraceService& trace, const std::string& path);
// Token number `index` (from 1) of `line`, split at any of the one-character separators.
std::string StringParser(TraceService& trace, std::string_view line, Long index,
                         const std::vector<std::string>& separators);
// a minus b as a time text ("12.5", "-1.25", "0.0"); "" when either is not a number.
std::string gSub(TraceService& trace, const std::string& a, const std::string& b);
// The text before the first apostrophe, trimmed, plus a line feed; else the line as is.
std::string CutAtApostrophe(const std::string& line);
// True when the file system can report the length of the file so named.
bool LocalFileExists(FileSystem& files, const std::string& path);

}  // namespace tpgsim
