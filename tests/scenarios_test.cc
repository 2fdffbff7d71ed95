// Runs every scripted session under tests/scenarios/ (one folder per subsystem) and
// compares its transcript with the expected one beside it: NAME.jsonl must match line for
// line; NAME.partial.jsonl lists records that must appear in this order, each matching on
// the keys it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "script/script_runner.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path ScenarioDir() { return fs::path(TPGSIM_SOURCE_DIR) / "tests" / "scenarios"; }

// A scenario by its path below ScenarioDir() without ".json", e.g. "drain/drain_modes_comma".
std::vector<std::string> Scenarios() {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(ScenarioDir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      names.push_back(
          fs::relative(entry.path(), ScenarioDir()).replace_extension().generic_string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The test's name: the scenario's name with its folder in front, unless the name already
// begins with it ("drain/drain_modes_comma" is "drain_modes_comma", "lifecycle/two_objects"
// is "lifecycle_two_objects"); deeper folders are joined the same way.
std::string TestName(const std::string& scenario) {
  std::string name;
  std::string_view rest = scenario;
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
    const std::string folder(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    if (!rest.starts_with(folder + "_")) name += folder + "_";
  }
  return name + std::string(rest);
}

std::vector<std::string> Lines(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// True when every key of `expected` is in `actual` with an equal value.
bool Covers(const Json& actual, const Json& expected) {
  for (const auto& [key, value] : expected.items()) {
    if (!actual.contains(key) || actual[key] != value) return false;
  }
  return true;
}

class Scenario : public ::testing::TestWithParam<std::string> {};

TEST_P(Scenario, TranscriptMatches) {
  const fs::path script_path = ScenarioDir() / (GetParam() + ".json");
  std::ifstream script_in(script_path, std::ios::binary);
  const std::string script_text{std::istreambuf_iterator<char>(script_in), {}};
  std::ostringstream out;
  RunScript(ReadScript(script_text), out);
  std::istringstream transcript(out.str());
  const std::vector<std::string> actual = Lines(transcript);

  const fs::path exact = ScenarioDir() / (GetParam() + ".jsonl");
  const fs::path partial = ScenarioDir() / (GetParam() + ".partial.jsonl");
  if (fs::exists(exact)) {
    std::ifstream in(exact);
    const std::vector<std::string> expected = Lines(in);
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
      ASSERT_EQ(i < expected.size() ? expected[i] : "<end>",
                i < actual.size() ? actual[i] : "<end>")
          << "line " << i + 1 << " of " << exact;
    }
  } else {
    ASSERT_TRUE(fs::exists(partial)) << "no expected transcript for " << GetParam();
    std::ifstream in(partial);
    std::size_t next = 0;
    for (const std::string& line : Lines(in)) {
      const Json want = Json::parse(line);
      while (next < actual.size() && !Covers(Json::parse(actual[next]), want)) ++next;
      ASSERT_LT(next, actual.size()) << "not found in order: " << line << "\n" << out.str();
      ++next;
    }
  }
}

// Two scenarios that come to one test name would fail here, at discovery.
INSTANTIATE_TEST_SUITE_P(Scripts, Scenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return TestName(info.param); });

}  // namespace
}  // namespace tpgsim
