#include "ncsim/ngc_state.h"

#include <fmt/format.h>

#include <algorithm>

#include "ncsim/ngc_alarm.h"

namespace tpgsim::sim {

Parameters::Parameters() : numbered_(kParameterCount, 0.0), scopes_(1) {
  numbered_[param::kCoordSystem] = 1;  // G54
}

double Parameters::Get(int number) const {
  if (number < 0 || number >= kParameterCount) {
    throw Alarm{
        fmt::format("parameter #{} does not exist (#1 to #{})", number, kParameterCount - 1)};
  }
  return numbered_[static_cast<std::size_t>(number)];
}

void Parameters::Set(int number, double value) {
  if (number < 1 || number >= kParameterCount) {
    throw Alarm{
        fmt::format("parameter #{} cannot be set (#1 to #{})", number, kParameterCount - 1)};
  }
  numbered_[static_cast<std::size_t>(number)] = value;
}

const double* Parameters::Find(std::string_view key) const {
  const auto& names = IsGlobal(key) ? globals_ : scopes_.back().locals;
  const auto it = names.find(key);
  return it == names.end() ? nullptr : &it->second;
}

void Parameters::SetNamed(std::string_view key, double value) {
  auto& names = IsGlobal(key) ? globals_ : scopes_.back().locals;
  const auto it = names.find(key);
  if (it != names.end()) {
    it->second = value;
  } else {
    names.emplace(std::string(key), value);
  }
}

void Parameters::Enter(const double* arguments, int count) {
  Scope scope;
  std::copy_n(numbered_.begin() + 1, param::kArguments, scope.saved.begin());
  scopes_.push_back(std::move(scope));
  for (int i = 0; i < param::kArguments; ++i) {
    numbered_[static_cast<std::size_t>(i + 1)] = i < count ? arguments[i] : 0.0;
  }
}

void Parameters::Leave() {
  if (scopes_.size() <= 1) return;
  std::copy(scopes_.back().saved.begin(), scopes_.back().saved.end(), numbered_.begin() + 1);
  scopes_.pop_back();
}

void ProgramState::UpdateOrigin() {
  const int system = std::clamp(static_cast<int>(params.Get(param::kCoordSystem)), 1, 9);
  const int base = param::kCoordBase + (system - 1) * param::kCoordStride;
  const bool g92 = params.Get(param::kG92Enabled) != 0;
  for (int i = 0; i < 3; ++i) {
    origin[static_cast<std::size_t>(i)] = params.Get(base + i) +
                                          (g92 ? params.Get(param::kG92 + i) : 0.0) +
                                          tool_length[static_cast<std::size_t>(i)];
  }
}

}  // namespace tpgsim::sim
