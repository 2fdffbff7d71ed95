// tpgsim: the command-line host of the tool plan generation component.
#include <unistd.h>

#include <iostream>

#include "command_line.h"

int main(int argc, char** argv) {
  return tpgsim::RunCommandLine({argv + 1, argv + argc}, std::cout, std::cerr,
                                ::isatty(STDERR_FILENO) == 1);
}
