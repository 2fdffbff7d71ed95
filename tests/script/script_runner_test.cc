#include "script/script_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

TEST(Transcript, WritesBytesThatAreNotUtf8AsEscapes) {
  const nlohmann::ordered_json value = {{"text", std::string("a\xff\xc3\xa4\xc3\x01\"\\\n", 9)}};
  EXPECT_EQ(DumpJsonBytes(value), R"({"text":"a\u00ffä\u00c3\u0001\"\\\n"})");
}

}  // namespace
}  // namespace tpgsim
