// What a tpgsim command printed and returned, for the tests of the commands.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"

namespace tpgsim::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The whole command line as main runs it (`args` without the program name).
inline Outcome RunTpgsim(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine(args, out, err, false);
  return {status, out.str(), err.str()};
}

// One subcommand run as main runs it, for tests that give it their own folders: `add`
// declares its options, `run` runs it on them; a command line that does not parse exits
// with 2 and its message.
template <class Options>
Outcome RunSubcommand(
    const char* name, std::vector<std::string> args,
    const std::function<void(CLI::App&, Options&)>& add,
    const std::function<int(const Options&, std::ostream& out, std::ostream& err)>& run) {
  CLI::App app{name};
  Options options;
  add(app, options);
  std::ostringstream out;
  std::ostringstream err;
  try {
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return {app.exit(e, out, err) != 0 ? 2 : 0, out.str(), err.str()};
  }
  const int status = run(options, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace tpgsim::testing
