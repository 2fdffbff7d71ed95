// The tpgsim command line: its subcommands, and the exit statuses they share.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tpgsim {

// Runs `tpgsim ARGS...` (the arguments after the program name). Output goes to `out`,
// messages to `err`. A command line that does not parse exits with 2, as does a
// subcommand's output that cannot be written; --help exits with 0.
int RunCommandLine(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                   bool err_is_terminal);

}  // namespace tpgsim
