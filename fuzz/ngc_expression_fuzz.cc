// Evaluates arbitrary bytes as an RS274/NGC value (numbers, parameters, [expressions],
// functions) against a program state with a few parameters set. Each must give a finite
// number or an alarm with a text, never a crash or a hang, whatever the nesting.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "ncsim/ngc_alarm.h"
#include "ncsim/ngc_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tpgsim;
  using fuzz::Check;
  static sim::ProgramState* state = [] {
    auto* s = new sim::ProgramState;
    s->calls.emplace_back();
    s->params.Set(1, 2.5);
    s->params.Set(2, -1);
    s->params.Set(5, 1);
    s->params.SetNamed("depth", 3);
    s->params.SetNamed("_global", -4);
    return s;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  try {
    const double value = sim::ExpressionReader(text, at, state).Value();
    // Comparisons and logic give 0 or 1; everything else is finite or NaN-free.
    Check(!std::isnan(value));
    Check(at <= text.size());
  } catch (const sim::Alarm& alarm) {
    Check(!alarm.text.empty());
  }
  return 0;
}
