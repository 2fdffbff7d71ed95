// A sink that stops a run once one of its times is no longer a finite number, before any
// later sink (a protocol, the host's events) has seen it.
#pragma once

#include <stdexcept>
#include <string>

#include "ncsim/nc_interpreter.h"

namespace tpgsim::sim {

// What FiniteTimes raises: the alarm of the run, with the block where the time ran away.
class EndlessTime : public std::runtime_error {
 public:
  explicit EndlessTime(Diagnostic alarm)
      : std::runtime_error(alarm.Describe()), alarm_(std::move(alarm)) {}
  const Diagnostic& alarm() const { return alarm_; }

 private:
  Diagnostic alarm_;
};

// Put first into a fanout: raises EndlessTime for a block, a stretch or the totals whose
// time is infinite or not a number, so that such a time is never printed, written or sent.
class FiniteTimes : public SimulationSink {
 public:
  explicit FiniteTimes(std::string program) : program_(std::move(program)) {}
  void OnBlock(const BlockRecord& b) override;
  void OnToolEnds(const ToolStretch& s) override;
  void OnEnd(const Totals& t) override;

 private:
  [[noreturn]] void Stop(const std::string& program, std::int32_t line) const;

  std::string program_;
  std::int32_t line_ = 0;
};

}  // namespace tpgsim::sim
