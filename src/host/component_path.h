// Component paths ("C:\Data\x.ini") as every file system of the host reads them: a drive
// letter, segments split at "\" or "/", names compared without regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"  // FoldCase, the fold of every name comparison

namespace tpgsim {

// A component path taken apart: "c:\Data\.\x.ini" is drive 'C', segments {"Data", "x.ini"}.
struct ComponentPath {
  char drive = 'C';                   // upper case
  std::vector<std::string> segments;  // no "." or ".." left; empty for the drive root
  bool trailing_separator = false;    // the text ended in "\" or "/": it names a folder
};

// Splits a component path; a missing drive means default_drive. Raises Failure 52 for an
// empty text, a bad drive or a character no file name may hold (<>:"|?* and controls),
// 75 for a ".." that climbs above the drive root.
ComponentPath ParseComponentPath(std::string_view text, char default_drive);

}  // namespace tpgsim
