// The same through the NC engine's own C++ target.
#include <iostream>
#include <sstream>

#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"

int main() {
  std::istringstream program("T1 D1 M6\nS1000 M3\nG1 X100 F500\nM30\n");
  tpgsim::sim::MemoryProgramSource none;
  const auto run =
      tpgsim::sim::Simulate(program, "DEMO", none, tpgsim::sim::DefaultMachine(), nullptr);
  std::cout << "main time " << run.totals.main << " s\n";
  return run.plan.size() == 1 ? 0 : 1;
}
