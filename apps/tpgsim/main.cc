// tpgsim: the command-line host of the tool plan generation component.
#include <CLI/CLI.hpp>
#include <iostream>

#include "script/script_runner.h"

int main(int argc, char** argv) {
  CLI::App app{"tpgsim: tool plan generation from NC simulation"};
  app.require_subcommand(1);

  std::string script_file;
  CLI::App* script = app.add_subcommand(
      "script", "run a scripted host session and print its transcript (JSON lines)");
  script->add_option("FILE", script_file, "the session script (JSON)")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (*script) return tpgsim::RunScriptFile(script_file, std::cout, std::cerr);
  return 0;
}
