#include "simulate_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "host/console_text.h"
#include "ncsim/folder_program_source.h"
#include "ncsim/machine.h"
#include "ncsim/nc_interpreter.h"
#include "tpgsim/automation.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string program;  // the path as found
  bool read = false;    // the program and its machine could be read
  std::string problem;  // why not, or the alarm
  std::size_t tools = 0;
  double total = 0;
  double main = 0;
  std::size_t warnings = 0;
  bool alarm = false;
  std::int64_t blocks = 0;
};

bool IsMainProgram(const fs::path& file) {
  static const std::set<std::string> kExtensions = {".mpf", ".nc",  ".ngc",
                                                    ".tap", ".cnc", ".gcode"};
  return kExtensions.count(FoldCase(file.extension().string())) > 0;
}

Outcome SimulateOne(const fs::path& file, const SimulateOptions& options) {
  Outcome o;
  o.program = file.string();
  try {
    const sim::Machine machine =
        options.machine.empty() ? sim::MachineForProgram(file) : sim::LoadMachine(options.machine);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      o.problem = "cannot read the program";
      return o;
    }
    o.read = true;
    auto subprograms = sim::FolderProgramSource::ForProgram(file);
    for (const std::string& folder : options.subroutines) subprograms.AddSubroutineFolder(folder);
    sim::SimulationOptions run_options;
    run_options.skip = options.skip;
    const sim::Simulation run =
        sim::Simulate(in, file.stem().string(), subprograms, machine, nullptr, run_options);
    std::set<std::pair<std::string, std::int32_t>> tools;
    for (const auto& s : run.plan) tools.insert({s.tool, s.edge});
    o.tools = tools.size();
    o.main = run.totals.main;
    o.total = run.totals.main + run.totals.idle;
    o.warnings = run.warnings.size();
    o.blocks = run.totals.blocks;
    if (run.alarm) {
      o.alarm = true;
      o.problem = run.alarm->Describe();
    }
  } catch (const Failure& failure) {
    o.read = false;
    o.problem = failure.description();
  } catch (const std::exception& e) {
    o.read = false;
    o.problem = e.what();
  }
  return o;
}

std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string Verdict(const Outcome& o) {
  if (!o.read) return "error";
  return o.alarm ? "alarm" : "ok";
}

double Ms(double seconds) { return std::round(seconds * 1000) / 1000; }

void Print(const Outcome& o, const std::string& format, std::size_t width, std::ostream& out) {
  if (format == "csv") {
    out << fmt::format("{},{},{},{:.3f},{:.3f},{},{}\n", Csv(o.program), Verdict(o), o.tools,
                       o.total, o.main, o.warnings, Csv(o.problem));
  } else if (format == "json") {
    const nlohmann::json line = {
        {"program", o.program},
        {"status", Verdict(o)},
        {"tools", o.tools},
        {"total_time", Ms(o.total)},
        {"main_time", Ms(o.main)},
        {"warnings", o.warnings},
        {"blocks", o.blocks},
        {"problem", o.problem.empty() ? nlohmann::json() : nlohmann::json(o.problem)}};
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    out << fmt::format("{:<{}}  {:<5}  {:>5}  {:>10.2f}  {:>8}  {}\n", VisibleText(o.program),
                       width, Verdict(o), o.tools, o.total, o.warnings, VisibleText(o.problem));
  }
}

}  // namespace

std::vector<fs::path> FindPrograms(const std::vector<std::string>& inputs, std::ostream& err,
                                   bool& ok) {
  ok = true;
  std::vector<fs::path> programs;
  for (const std::string& input : inputs) {
    std::error_code error;
    const fs::path path(input);
    if (fs::is_directory(path, error)) {
      std::vector<fs::path> found;
      fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied,
                                          error);
      for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && IsMainProgram(it->path())) found.push_back(it->path());
      }
      if (error) {
        err << "tpgsim simulate: cannot read the folder " << VisibleText(input) << ": "
            << error.message() << '\n';
        ok = false;
      }
      std::sort(found.begin(), found.end());
      programs.insert(programs.end(), found.begin(), found.end());
    } else if (fs::exists(path, error)) {
      programs.push_back(path);
    } else {
      err << "tpgsim simulate: no such file or folder: " << VisibleText(input) << '\n';
      ok = false;
    }
  }
  return programs;
}

int RunSimulateBatch(const SimulateOptions& options, const std::vector<fs::path>& programs,
                     std::ostream& out, std::ostream& err, bool progress) {
  const std::string format = FoldCase(options.format);
  if (format != "table" && format != "csv" && format != "json") {
    err << "tpgsim simulate: several programs give a summary as table, csv or json (JSON "
           "Lines), not "
        << options.format << '\n';
    return 2;
  }
  unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(programs.size(), 1)));

  std::size_t width = 7;
  for (const auto& p : programs) width = std::max(width, VisibleText(p.string()).size());
  width = std::min<std::size_t>(width, 60);
  if (format == "csv") {
    out << "program,status,tools,total_time,main_time,warnings,problem\n";
  } else if (format == "table") {
    out << fmt::format("{:<{}}  {:<5}  {:>5}  {:>10}  {:>8}  {}\n", "Program", width, "State",
                       "Tools", "Total s", "Warnings", "Alarm or error");
  }

  // Results are printed in input order as soon as all before them are done.
  std::vector<std::optional<Outcome>> results(programs.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < programs.size(); i = next++) {
      Outcome o = SimulateOne(programs[i], options);
      std::lock_guard lock(mutex);
      results[i] = std::move(o);
      ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(work);

  int status = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    Outcome o;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return results[i].has_value(); });
      o = std::move(*results[i]);
      results[i].reset();
    }
    if (!o.read || o.alarm) {
      status = 1;
      ++failed;
    }
    if (progress) err << "\r\033[K";
    Print(o, format, width, out);
    if (progress) {
      err << fmt::format("[{}/{}] {}", i + 1, programs.size(),
                         VisibleText(programs[i].filename().string()))
          << std::flush;
    }
  }
  for (auto& t : threads) t.join();
  if (progress) err << "\r\033[K";
  err << fmt::format("tpgsim simulate: {} program{}, {} ran to their end, {} failed\n",
                     programs.size(), programs.size() == 1 ? "" : "s", programs.size() - failed,
                     failed);
  if (!out.flush()) return 2;
  return status;
}

}  // namespace tpgsim
