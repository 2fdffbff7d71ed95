#include "ncsim/nc_interpreter.h"

#include <fmt/format.h>

#include <sstream>

#include "ncsim/dialect_runner.h"
#include "ncsim/ngc_executor.h"

namespace tpgsim::sim {
namespace {

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::unique_ptr<std::istream> ProgramSource::OpenSubroutine(std::string_view name) {
  return Open(std::string(name) + ".ngc");
}

void MemoryProgramSource::Put(std::string name, std::string text) {
  programs_[UpperName(name)] = std::move(text);
}

std::unique_ptr<std::istream> MemoryProgramSource::Open(std::string_view name) {
  const auto it = programs_.find(UpperName(name));
  if (it == programs_.end()) return nullptr;
  return std::make_unique<std::istringstream>(it->second);
}

std::string Diagnostic::Describe() const {
  if (severity == Severity::kWarning && untimed && !tool.empty()) {
    return fmt::format("{}, line {}: {} (tool {})", program, line, text, tool);
  }
  return fmt::format("{}, line {}: {}", program, line, text);
}

Simulation Simulate(std::istream& main, const std::string& name, ProgramSource& subprograms,
                    const Machine& machine, SimulationSink* sink,
                    const SimulationOptions& options) {
  Executor executor(machine, sink, options, subprograms);
  if (PrefersDialect(main)) return executor.RunDialect(main, name);
  return executor.Run(main, name);
}

}  // namespace tpgsim::sim
