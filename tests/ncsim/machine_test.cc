// The machine file: the embedded default, overrides, and the errors of a bad file.
#include "ncsim/machine.h"

#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace tpgsim::sim {
namespace {

TEST(MachineTest, DefaultMachineIsTheEmbeddedFile) {
  const Machine& m = DefaultMachine();
  EXPECT_EQ(m.name, "default");
  EXPECT_EQ(m.rapid[2], 20000);
  EXPECT_EQ(m.accel[0], 2000);
  EXPECT_EQ(m.tool_change_time, 6);
  EXPECT_TRUE(m.spindle_wait);
}

TEST(MachineTest, KeysLeftOutKeepTheDefault) {
  const Machine m = ParseMachine(
      "name = \"lathe\"\n[axes.Z]\naccel = 800\n[tool_change]\ntime = 1.5\non_t = true\n",
      "m.toml");
  EXPECT_EQ(m.name, "lathe");
  EXPECT_EQ(m.accel[2], 800);
  EXPECT_EQ(m.accel[0], 2000);
  EXPECT_EQ(m.tool_change_time, 1.5);
  EXPECT_TRUE(m.tool_change_on_t);
}

TEST(MachineTest, BadFilesNameTheirLine) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"[feed]\nmax = 0\n", "m.toml: line 2: feed.max must be above 0 and at most 1e9"},
      {"[feed]\nmaxx = 10\n", "m.toml: line 2: unknown key feed.maxx"},
      {"[axes.X]\nrapid = \"fast\"\n", "m.toml: line 2: axes.X.rapid is not a number"},
      {"[spindle]\nwait = 1\n", "m.toml: line 2: spindle.wait is not true or false"},
      {"[axes.Q]\nrapid = 1\n", "m.toml: line 1: unknown key axes.Q"},
      // Values that would make the times infinite.
      {"[axes.X]\nrapid = 1e-300\n",
       "m.toml: line 2: axes.X.rapid must be at least 1e-06: a smaller value makes the times "
       "endless"},
      {"[axes.Y]\naccel = inf\n", "m.toml: line 2: axes.Y.accel must be above 0 and at most 1e9"},
      {"[spindle]\nramp = nan\n", "m.toml: line 2: spindle.ramp must be above 0 and at most 1e9"},
  };
  for (const Case& c : cases) {
    const Failure failure = testing::RaisedBy([&] { ParseMachine(c.text, "m.toml"); });
    EXPECT_EQ(failure.number(), 5) << c.text;
    EXPECT_EQ(failure.description(), c.description);
  }
  EXPECT_EQ(testing::FailureOf([] { ParseMachine("[feed\n", "m.toml"); }), 5);
}

}  // namespace
}  // namespace tpgsim::sim
