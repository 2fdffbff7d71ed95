// Generated protocol files for the benchmarks, and one interpretation of them on a host
// over the machine's own file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tpgsim::bench {

// Where a generator stops: at whichever limit is reached first; 0 means no limit.
// A tool limit ends the file before the next tool change.
struct Limit {
  std::int64_t records = 0;
  std::int64_t bytes = 0;
  std::int64_t tools = 0;
};

// What a generator wrote and what a correct interpretation of it must give.
struct Written {
  std::int64_t bytes = 0;
  std::int64_t lines = 0;
  std::int64_t record_lines = 0;  // lines holding "sim_", as a pattern scan counts them
  std::int64_t tools = 0;         // tool changes (SM) or announcements (ST)
  std::int64_t entries = 0;       // tool plan entries the interpreter makes
};

// An SM protocol: machining blocks with increasing times, a tool change every
// blocks_per_tool blocks (0: a few hundred at random), an end record.
Written WriteSmProtocol(const std::filesystem::path& cdf, Limit limit,
                        std::int64_t blocks_per_tool = 0);

// An ST protocol and its TDF file of `tool_refs` reference lines; every announcement
// names one of them. blocks_per_tool 0 picks a few hundred blocks per tool at random.
Written WriteStProtocol(const std::filesystem::path& cdf, const std::filesystem::path& tdf,
                        Limit limit, std::int64_t tool_refs, std::int64_t blocks_per_tool = 0);

enum class Protocol { kSm, kSt };

// A fresh folder below the system's temporary folder, removed with everything in it on
// destruction. The protocol folder that Interpret reads lies inside.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // The CDF and TDF files that an interpretation over Root() reads.
  std::filesystem::path Cdf() const;
  std::filesystem::path Tdf() const;

 private:
  std::filesystem::path root_;
};

struct Outcome {
  std::int64_t result = 0;  // what TPGIni answered
  std::int64_t entries = 0;
  std::int64_t errors = 0;      // error lines of the interpreters and of GetEdgeNo
  std::int64_t plan_bytes = 0;  // what the tool plan's rows hold, strings aside
};

// One TPGIni call with mode 10 (SM) or 11 (ST) on a new component object over `root`,
// with a trace service that drops every line and an empty in-memory tool plan.
Outcome Interpret(const std::filesystem::path& root, Protocol protocol);

// The high-water mark of this process's resident memory in KiB; -1 when unknown.
std::int64_t PeakResidentKib();

}  // namespace tpgsim::bench
