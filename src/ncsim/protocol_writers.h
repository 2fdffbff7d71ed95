// The SM and ST protocol files of a simulation run, with the values at the positions the
// protocol interpreters read. The accumulated time is the cutting time of the tool
// stretches so far in the tool plan's unit, so that each difference between two tool
// changes is one stretch's cutting time as the tool plan carries it.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ncsim/nc_interpreter.h"

namespace tpgsim::sim {

// The tool plan's cutting time is in hundredths of a minute; the component turns a reported
// cutting time in seconds into it with exactly this factor, so the protocol files use it too
// and their plan equals the plan of the reported run, also for long stretches.
inline constexpr double kPlanUnitsPerSecond = 1.667;

// Shared bookkeeping: a stretch's tool record is written at its first cutting block, so
// a stretch that never cuts leaves no record (and no zero entry); blocks before the first
// tool record are not written.
class ProtocolWriter : public SimulationSink {
 public:
  void OnToolBegins(const ToolStretch& stretch) override;
  void OnBlock(const BlockRecord& block) override;
  void OnEnd(const Totals& totals) override;

 protected:
  virtual void Tool(const ToolStretch& stretch) = 0;
  virtual void Block(const BlockRecord& block, double accumulated) = 0;
  virtual void Terminate() = 0;

 private:
  std::optional<ToolStretch> waiting_;
  bool in_stretch_ = false;
  bool started_ = false;
  double accumulated_ = 0;
};

// "msim_" records into the CDF file. `cdf` must outlive the writer.
class SmProtocolWriter : public ProtocolWriter {
 public:
  explicit SmProtocolWriter(std::ostream& cdf) : cdf_(cdf) {}

 private:
  void Tool(const ToolStretch& stretch) override;
  void Block(const BlockRecord& block, double accumulated) override;
  void Terminate() override;

  std::ostream& cdf_;
  int tools_ = 0;
};

// "tsim_" records into the CDF file and one tool reference per tool and edge into the TDF
// file. Both streams must outlive the writer.
class StProtocolWriter : public ProtocolWriter {
 public:
  StProtocolWriter(std::ostream& cdf, std::ostream& tdf) : cdf_(cdf), tdf_(tdf) {}

 private:
  void Tool(const ToolStretch& stretch) override;
  void Block(const BlockRecord& block, double accumulated) override;
  void Terminate() override;

  std::ostream& cdf_;
  std::ostream& tdf_;
  std::map<std::pair<std::string, std::int32_t>, int> references_;
};

// Which protocol a run writes besides its report.
enum class ProtocolKind { kNone, kSm, kSt };

// "sm" or "st" in any letter case, "" for none; nullopt for anything else.
std::optional<ProtocolKind> ParseProtocolKind(std::string_view text);

// The protocol files of one run in `folder`: "<name>.cdf", with ST also "<name>.tdf".
// They are written under temporary names of this run's own and given their names once the
// run has ended (at its end, or at an alarm, without the end record, which would credit
// the stretch the alarm cut short); a run that does not end leaves nothing behind, and one
// whose files cannot all be finished leaves none of them.
class ProtocolFiles : public SimulationSink {
 public:
  // Raises Failure with the reason when the files cannot be opened.
  ProtocolFiles(ProtocolKind kind, const std::filesystem::path& folder, const std::string& name);
  ~ProtocolFiles() override;
  ProtocolFiles(const ProtocolFiles&) = delete;
  ProtocolFiles& operator=(const ProtocolFiles&) = delete;

  // Why the files could not be finished; empty when they were (or the run goes on).
  const std::string& problem() const { return problem_; }

  void OnToolBegins(const ToolStretch& s) override { writer_->OnToolBegins(s); }
  void OnBlock(const BlockRecord& b) override { writer_->OnBlock(b); }
  void OnToolEnds(const ToolStretch& s) override { writer_->OnToolEnds(s); }
  void OnDiagnostic(const Diagnostic& d) override;
  void OnEnd(const Totals& t) override;

 private:
  struct Part {
    std::filesystem::path file;
    std::ofstream out;
  };
  std::filesystem::path Temporary(const std::filesystem::path& file) const;
  void Finish();
  void Discard();

  const std::string suffix_;
  std::vector<Part> parts_;
  std::unique_ptr<ProtocolWriter> writer_;
  bool finished_ = false;
  std::string problem_;
};

// Hands every event to each sink in turn.
class SinkFanout : public SimulationSink {
 public:
  void Add(SimulationSink* sink) {
    if (sink != nullptr) sinks_.push_back(sink);
  }
  void OnToolBegins(const ToolStretch& s) override {
    for (auto* k : sinks_) k->OnToolBegins(s);
  }
  void OnBlock(const BlockRecord& b) override {
    for (auto* k : sinks_) k->OnBlock(b);
  }
  void OnToolEnds(const ToolStretch& s) override {
    for (auto* k : sinks_) k->OnToolEnds(s);
  }
  void OnDiagnostic(const Diagnostic& d) override {
    for (auto* k : sinks_) k->OnDiagnostic(d);
  }
  void OnEnd(const Totals& t) override {
    for (auto* k : sinks_) k->OnEnd(t);
  }

 private:
  std::vector<SimulationSink*> sinks_;
};

}  // namespace tpgsim::sim
