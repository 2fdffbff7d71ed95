// Runs a command of the benchmarks as a child process and measures it: wall time and the
// child's peak resident memory, for comparing tpgsim's commands with grep and cp.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tpgsim::bench {

struct ChildRun {
  bool ok = false;  // started and exited with status 0
  int status = -1;  // the exit status; -1 when it did not exit
  double seconds = 0;
  std::int64_t peak_kib = 0;
};

// argv[0] is a path or a name looked up in PATH; standard output goes to the file `out`
// (not /dev/null: GNU grep -c stops at the first match when it sees /dev/null), standard
// error to /dev/null; `env` is added to this process's environment.
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& out) {
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child's peak memory comes from /usr/bin/time: a child spawned from this process
  // would report this process's (large) peak as its own.
  const std::string peak_file = out + ".peak";
  args.insert(args.begin(),
              {const_cast<char*>("/usr/bin/time"), const_cast<char*>("-f"), const_cast<char*>("%M"),
               const_cast<char*>("-o"), const_cast<char*>(peak_file.c_str())});
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream(peak_file) >> run.peak_kib;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.ok = run.status == 0;
  return run;
}

// The tpgsim executable beside the benchmark binary.
inline std::string TpgsimExecutable() {
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "tpgsim").string();
}

}  // namespace tpgsim::bench
