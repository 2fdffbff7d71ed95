#include "protocol_files.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tpgsim::bench {
namespace {

namespace fs = std::filesystem;

// Deterministic, so that every run measures the same files.
class Random {
 public:
  std::uint32_t Next(std::uint32_t below) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % below;
  }

 private:
  std::uint64_t state_ = 0x5eed;
};

// Appends lines to a file through one large buffer and keeps the counts.
class LineSink {
 public:
  explicit LineSink(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("cannot create " + path.string());
    buffer_.reserve(kChunk + 4096);
  }
  ~LineSink() {
    if (file_) std::fclose(file_);
  }

  template <typename... Args>
  void Line(fmt::format_string<Args...> format, Args&&... args) {
    const std::size_t before = buffer_.size();
    fmt::format_to(std::back_inserter(buffer_), format, std::forward<Args>(args)...);
    buffer_.push_back('\n');
    written_.bytes += static_cast<std::int64_t>(buffer_.size() - before);
    ++written_.lines;
    if (buffer_.size() >= kChunk) Flush();
  }
  void Record() { ++written_.record_lines; }

  Written& Counts() { return written_; }
  Written Close() {
    Flush();
    if (std::fclose(std::exchange(file_, nullptr)) != 0) throw std::runtime_error("write failed");
    return written_;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  void Flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      throw std::runtime_error("write failed");
    }
    buffer_.clear();
  }

  std::FILE* file_;
  std::string buffer_;
  Written written_;
};

bool Reached(const Written& w, const Limit& limit) {
  return (limit.records > 0 && w.record_lines >= limit.records) ||
         (limit.bytes > 0 && w.bytes >= limit.bytes);
}

bool ToolLimit(const Written& w, const Limit& limit) {
  return limit.tools > 0 && w.tools >= limit.tools;
}

// Times in seconds with three decimals, growing by 1 to 60 ms per block.
struct Clock {
  std::int64_t ms = 0;
  std::int64_t Step(Random& random) { return ms += 1 + random.Next(60); }
};

}  // namespace

Written WriteSmProtocol(const fs::path& cdf, Limit limit, std::int64_t blocks_per_tool) {
  LineSink out(cdf);
  Random random;
  Clock clock;
  out.Line("; SM protocol of program BENCH");
  std::int64_t line_no = 10;
  while (!Reached(out.Counts(), limit) && !ToolLimit(out.Counts(), limit)) {
    const std::int64_t tool = ++out.Counts().tools;
    out.Record();
    out.Line("msim_tool(1,{},0,0,0,0,0,0,12.5,80,0,\"T{}_DRILL\",{})", 1 + tool % 9, tool, line_no);
    const std::int64_t blocks = blocks_per_tool > 0 ? blocks_per_tool : 200 + random.Next(200);
    for (std::int64_t b = 0; b < blocks && !Reached(out.Counts(), limit); ++b) {
      const std::int64_t ms = clock.Step(random);
      out.Record();
      out.Line("msim_block({},{}.{},-{}.{},2,800,1,{}.{:03},0)", line_no++, random.Next(500),
               random.Next(10), random.Next(90), random.Next(10), ms / 1000, ms % 1000);
    }
  }
  out.Record();
  out.Line("msim_terminate({})", line_no);
  // The first tool change finds no time yet; the end record enters the last stretch.
  out.Counts().entries = out.Counts().tools;
  return out.Close();
}

Written WriteStProtocol(const fs::path& cdf, const fs::path& tdf, Limit limit,
                        std::int64_t tool_refs, std::int64_t blocks_per_tool) {
  if (tool_refs < 1) throw std::invalid_argument("tool_refs must be at least 1");
  {
    LineSink refs(tdf);
    refs.Line("; tool references of program BENCH");
    for (std::int64_t ref = 1; ref <= tool_refs; ++ref) {
      refs.Line("tsim_tool_ref({},{},\"T{}\",0)", ref, 1 + ref % 9, ref);
    }
    refs.Close();
  }
  LineSink out(cdf);
  Random random;
  Clock clock;
  out.Line("; ST protocol of program BENCH");
  std::int64_t line_no = 10;
  while (!Reached(out.Counts(), limit) && !ToolLimit(out.Counts(), limit)) {
    ++out.Counts().tools;
    const std::int64_t ref = 1 + random.Next(static_cast<std::uint32_t>(tool_refs));
    out.Record();
    out.Line("tsim_new_tool(1,{},T{},0,0,0,0,0,0,0,0,12.5,80,0,{})", ref, ref, line_no);
    out.Record();
    out.Line("tsim_activate_tool({})", ref);
    const std::int64_t blocks = blocks_per_tool > 0 ? blocks_per_tool : 200 + random.Next(200);
    for (std::int64_t b = 0; b < blocks && !Reached(out.Counts(), limit); ++b) {
      const std::int64_t ms = clock.Step(random);
      out.Record();
      out.Line("tsim_block({},{}.{},-{}.{},{}.{:03})", line_no++, random.Next(500), random.Next(10),
               random.Next(90), random.Next(10), ms / 1000, ms % 1000);
    }
  }
  out.Record();
  out.Line("tsim_terminate({})", line_no);
  // Every activation but the first enters a stretch, and so does the end record.
  out.Counts().entries = out.Counts().tools;
  return out.Close();
}

ScratchFolder::ScratchFolder() {
  static std::atomic<int> serial{0};
  root_ = fs::temp_directory_path() /
          fmt::format("tpgsim_bench_{}_{}", static_cast<long>(::getpid()), serial++);
  fs::remove_all(root_);
  fs::create_directories(Cdf().parent_path());
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path ScratchFolder::Cdf() const { return root_ / "Panel/Add_on/sim_contr/BENCH.cdf"; }
fs::path ScratchFolder::Tdf() const { return root_ / "Panel/Add_on/sim_contr/BENCH.tdf"; }

}  // namespace tpgsim::bench
