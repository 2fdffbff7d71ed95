#include "script/script_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/script_setup.h"
#include "script/transcript.h"

namespace tpgsim {
namespace {

using Json = nlohmann::json;

struct BadScript {
  const char* script;
  const char* message;
};

TEST(ScriptRunner, RefusesInvalidScriptsNamingTheKeyOrStep) {
  static const BadScript kCases[] = {
      {R"({"hots": {}})", "script: unknown key \"hots\""},
      {R"({"host": {"registery": {}}})", "host: unknown key \"registery\""},
      {R"({"host": {"decimal": ";"}})", "host.decimal: expected \".\" or \",\""},
      {R"({"host": {"clock": {"time": "2026-13-01T00:00:00"}}})", "host.clock.time"},
      {R"({"host": {"clock": {"tick": 4294967296}}})", "host.clock.tick: number out of range"},
      {R"({"host": {"registry": {"AppPath": 5}}})", "host.registry.AppPath"},
      {R"({"host": {"remote": {"fail": ["Nope"]}}})", "unknown remote operation \"Nope\""},
      {R"({"host": {"remote": {"results": {"SIMKRun": true}}}})", "has no result"},
      {R"({"host": {"toolplan": {"entries": [["T1", 1]]}}})", "host.toolplan.entries[0]"},
      {R"({"steps": [{"cal": "TPGIni"}]})", "steps[0]: unknown action \"cal\""},
      {R"({"steps": [{"call": "TPGIni", "mdoe": 10}]})", "steps[0]: unknown key \"mdoe\""},
      {R"({"steps": [{"call": "TPGFly"}]})", "steps[0].call: unknown or unavailable"},
      {R"({"steps": [{"call": "TPGSetSKP"}]})", "TPGSetSKP needs \"value\""},
      {R"({"steps": [{"advance_ms": 5, "dump": "state"}]})", "steps[0]: more than one action"},
      {R"({"steps": [{"remote": "OnEndProgram", "args": [1]}]})", "expected \"args\" with 2"},
      {R"({"steps": [{"dump": "all"}]})", "steps[0].dump: expected \"state\""},
      {R"({"steps": [{"create": true, "object": 3}]})", "steps[0].object: number out of range"},
      {R"({"steps": [{"set": {"m_Bogus": 1}}]})", "steps[0]: set: unknown field \"m_Bogus\""},
      {R"({"steps": [{"set": {"m_SKP": 1}}]})", "m_SKP: expected true or false"},
      {R"({"steps": [{"object": 2, "call": "TPGSKP"}]})", "object 2 does not exist"},
      {R"({"steps": [{"create": true}, {"create": true}]})", "steps[1]: object already exists"},
  };
  for (const auto& c : kCases) {
    std::ostringstream out;
    try {
      RunScript(Json::parse(c.script), out);
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.script << " gave: " << e.what();
    }
  }
}

// The world of a local simulation, and a text nested `depth` levels deep.
constexpr const char* kLocalHost =
    R"("host": {"config": {"root_local": "<Root><Modules><Toolplan><DozororoDuzeration>)"
    R"(<TPGSimTools>0</TPGSimTools><Simulation Remote=\"0\"/></DozororoDuzeration>)"
    R"(</Toolplan></Modules></Root>"}})";

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The message of the ScriptError that reading and running `script` raises, or "" when
// it runs.
std::string Refusal(const std::string& script, const SessionLimits& limits = {}) {
  std::ostringstream out;
  try {
    RunScript(ReadScript(script), out, limits);
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "";
}

TEST(ScriptRunner, RefusesHostileScriptsWithAMessageNamingTheKey) {
  // 129 names; in the JSON text and in the message alike each backslash is doubled.
  std::string deep_path = "C:";
  for (int i = 0; i < 129; ++i) deep_path += "\\\\a";
  struct Case {
    std::string script;
    std::string message;
  };
  const Case kCases[] = {
      {R"({"host": {"files": {"": "x"}}})",
       R"(host.files: "" is not a valid path (Bad file name or number))"},
      {R"({"host": {"files": {"C:\\..\\x": "x"}}})",
       R"(host.files: "C:\\..\\x" is not a valid path (Path/File access error))"},
      {R"({"host": {"files": {"C:\\a<b": "x"}}})",
       R"(host.files: "C:\\a<b" is not a valid path (Bad file name or number))"},
      {R"({"host": {"files": {"C:\\a\\": "x"}}})",
       R"(host.files: "C:\\a\\" names a folder, not a file)"},
      {R"({"host": {"files": {"C:\\a": "x", "C:\\a\\b": "y"}}})",
       R"(host.files: "C:\\a\\b" lies under a file)"},
      {R"({"host": {"files": {"C:\\B\\x": "x", "C:\\b": "y"}}})",
       R"(host.files: "C:\\b" is a folder)"},
      {R"({"host": {"folders": ["C:\\d", ""]}})",
       R"(host.folders[1]: "" is not a valid path (Bad file name or number))"},
      {R"({"host": {"files": {"C:\\a": "x"}, "folders": ["C:\\a\\b"]}})",
       R"(host.folders[0]: "C:\\a\\b" is a file or lies under one)"},
      {R"({"host": {"unreadable": ["C:\\a|b"]}})",
       R"(host.unreadable[0]: "C:\\a|b" is not a valid path (Bad file name or number))"},
      {R"({"host": {"folders": ["C:\\a"], "unreadable": ["C:\\a"]}})",
       R"(host.unreadable[0]: "C:\\a" is a folder)"},
      {R"({"host": {"files": {"C:\\a": "x"}, "unreadable": ["C:\\a\\b"]}})",
       R"(host.unreadable[0]: "C:\\a\\b" lies under a file)"},
      {R"({"host": {"files": {")" + deep_path + R"(": "x"}}})",
       "host.files: \"" + deep_path + "\" has more than 128 names"},
      {R"({"host": {"clock": {"time": "2026-02-31T23:00:00"}}})",
       "host.clock.time: expected a date and time YYYY-MM-DDTHH:MM:SS"},
      {R"({"steps": [{"set_time": "2025-02-29T12:00:00"}]})",
       "steps[0].set_time: expected a date and time YYYY-MM-DDTHH:MM:SS"},
      {R"({"until_ms": 3600001})", "until_ms: more than the longest session (3600000 ms)"},
      {R"({"steps": [{"set": {"m_FifoQueue": )" + Nested(100000) + "}}]}",
       "steps[0].set: nested deeper than 64 levels"},
      {R"({"steps": [{"remote": "OnRunError", "args": )" + Nested(100000) + "}]}",
       "steps[0].args: nested deeper than 64 levels"},
      {R"({"host": {"nc": {"states": {"x": )" + Nested(61) + "}}}}",
       "host.nc.states: nested deeper than 64 levels"},
      {Nested(65), "[0][0][0]: nested deeper than 64 levels"},
      // A fault inside a wait ends the session instead of passing for the component's own.
      {std::string("{") + kLocalHost +
           R"(, "steps": [{"call": "TPGIni"}, {"call": "TPGStart"}, {"object": 2, "call": "TPGSKP", "at": 50}]})",
       "steps[2]: object 2 does not exist at this point"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Refusal(c.script), c.message) << c.script.substr(0, 200);
  }
  // 64 levels are fine: the outermost object, the host, nc, states and 60 arrays.
  EXPECT_EQ(Refusal(R"({"host": {"nc": {"states": {"x": )" + Nested(60) + "}}}}"),
            "host.nc.states.x[0]: expected a text");
}

TEST(ScriptRunner, RefusesMoreStepsThanTheLimitsAllow) {
  const std::string script = R"({"steps": [{"dump": "state"}, {"dump": "state"}]})";
  EXPECT_EQ(Refusal(script, {kLongestSessionMs, 1}), "steps: more than 1 steps");
  EXPECT_EQ(Refusal(script, {kLongestSessionMs, 2}), "");
  EXPECT_EQ(Refusal(R"({"until_ms": 1001})", {1000, 10}),
            "until_ms: more than the longest session (1000 ms)");
}

TEST(ScriptRunner, RefusesMoreStepsRunningAtOnceThanItsStackAllows) {
  // Every local start waits inside the one before it.
  std::string script = std::string("{") + kLocalHost + R"(, "steps": [{"call": "TPGIni"})";
  for (std::size_t i = 0; i <= kMostRunningSteps; ++i) script += R"(, {"call": "TPGStart"})";
  script += "]}";
  EXPECT_EQ(Refusal(script), "steps[101]: more than 100 steps running at once");
}

TEST(ScriptRunner, ATrailingAdvanceRunsToItsEndByDefault) {
  std::ostringstream out;
  RunScript(ReadScript(R"({"steps": [{"advance_ms": 45000}]})"), out);
  std::istringstream lines(out.str());
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  EXPECT_EQ(last, R"({"t":45000,"kind":"folder","path":"C:\\Add_on\\qtx\\states"})");
  EXPECT_EQ(out.str().find("\"cut\""), std::string::npos) << out.str();
}

struct DateCase {
  const char* text;
  std::optional<std::int64_t> seconds;
};

TEST(ScriptRunner, ReadsOnlyDatesOfTheCalendar) {
  static const DateCase kCases[] = {
      {"1970-01-01T00:00:00", 0},
      {"2026-01-05T08:00:00", 1'767'600'000},
      {"2024-02-29T12:00:00", 1'709'208'000},
      {"2000-02-29T00:00:00", 951'782'400},
      {"0000-03-01T00:00:00", -62'162'035'200},
      {"2026-12-31T23:59:59", 1'798'761'599},
      {"2026-02-29T00:00:00", std::nullopt},
      {"2100-02-29T00:00:00", std::nullopt},
      {"2026-04-31T00:00:00", std::nullopt},
      {"2026-02-31T23:00:00", std::nullopt},
      {"2026-01-00T00:00:00", std::nullopt},
      {"2026-01-05T24:00:00", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseLocalTime(c.text), c.seconds) << c.text;
}

TEST(ScriptRunner, AFileThatIsNotAScriptExitsWithStatusTwo) {
  const std::string path = ::testing::TempDir() + "/bad_script.json";
  std::ofstream(path) << "{\"steps\": [";
  std::ostringstream out, err;
  EXPECT_EQ(RunScriptFile(path, out, err), 2);
  EXPECT_NE(err.str().find("is not valid JSON"), std::string::npos);
  EXPECT_EQ(RunScriptFile(path + ".missing", out, err), 2);
  std::ofstream(path) << R"({"steps": [{"dump": "state"}], "until_ms": 0})";
  EXPECT_EQ(RunScriptFile(path, out, err), 0);
}

TEST(ScriptRunner, AFolderOrADeepFileAsScriptExitsWithStatusTwo) {
  const std::string folder = ::testing::TempDir() + "/script_folder";
  std::filesystem::create_directories(folder);
  std::ostringstream out, err;
  EXPECT_EQ(RunScriptFile(folder, out, err), 2);
  EXPECT_EQ(err.str(), "tpgsim script: " + folder + " is not a regular file\n");

  const std::string path = ::testing::TempDir() + "/deep_script.json";
  std::ofstream(path) << R"({"steps": [{"set": {"m_FifoQueue": )" << Nested(100000) << "}}]}";
  err.str("");
  EXPECT_EQ(RunScriptFile(path, out, err), 2);
  EXPECT_EQ(err.str(),
            "tpgsim script: invalid script: steps[0].set: nested deeper than 64 levels\n");
}

TEST(Transcript, WritesBytesThatAreNotUtf8AsEscapes) {
  const nlohmann::ordered_json value = {{"text", std::string("a\xff\xc3\xa4\xc3\x01\"\\\n", 9)}};
  EXPECT_EQ(DumpJsonBytes(value), R"({"text":"a\u00ffä\u00c3\u0001\"\\\n"})");
}

}  // namespace
}  // namespace tpgsim
