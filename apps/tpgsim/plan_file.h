// The file `tpgsim interpret --output` writes, and telling it apart from the run's inputs.
#pragma once

#include <filesystem>
#include <string_view>

namespace tpgsim {

// True when both paths name one existing file (the same device and inode, links followed).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Replaces `file` with `text` as a whole or not at all: the text goes to a new file in
// the same folder, which is then renamed onto `file` (a link is followed, so the file it
// names is replaced and the link stays; a replaced file keeps its permissions). An
// existing file that is not a regular file or folder (a terminal, a pipe, /dev/null) is
// written directly. Raises Failure 75 with a message naming the file and the reason; an
// existing file then stays as it was.
void WritePlanFile(const std::filesystem::path& file, std::string_view text);

}  // namespace tpgsim
