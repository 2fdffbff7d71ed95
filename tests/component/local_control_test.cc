#include <gtest/gtest.h>

#include "component/probe.h"
#include "component/queue_entry.h"
#include "script/state_fields.h"
#include "support/test_host.h"

namespace tpgsim {
namespace {

using testing::EventLog;
using testing::TestHost;

class LocalControl : public ::testing::Test {
 protected:
  std::vector<std::string> Lines() {
    std::vector<std::string> lines = t.trace.lines;
    t.trace.lines.clear();
    return lines;
  }
  TestHost t;
  ModuleState module;
  EventLog events;
};

TEST_F(LocalControl, ProgramPathInsideTheWorkpiece) {
  TPGSIMK object(t.host, module, events);
  static const std::pair<const char*, const char*> kCases[] = {
      {"ABC.WPD\\PART1.MPF", "\\WKS.DIR\\TPG.WPD\\PART1.MPF"},
      {"\\MPF.DIR\\MAIN.MPF", "\\WKS.DIR\\TPG.WPD\\MAIN.MPF"},
      {"\\MPF.DIR\\", "\\WKS.DIR\\TPG.WPD\\"},
  };
  for (const auto& [path, expected] : kCases) {
    EXPECT_EQ(TPGSIMKProbe::GetSimProgramPath(object, path), expected) << path;
  }
  Lines();
  for (const char* path : {"PART1.MPF", ""}) {
    EXPECT_EQ(TPGSIMKProbe::GetSimProgramPath(object, path), "") << path;
    EXPECT_EQ(Lines(), std::vector<std::string>{"E 6104 56 Invalid procedure call or argument"});
  }
}

TEST_F(LocalControl, BootMarksRemoteSimulatorsAndChecksLocalBootSources) {
  TPGSIMK object(t.host, module, events);
  SetState(object, {{"m_SimLocal", true}});
  Lines();
  TPGSIMKProbe::BootSimulator(object);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"E 6104 51 Bootarchiv oder SRAM File für SIMK nicht gefunden",
                                      "T 6104 Boot SIMK Server...Please wait!",
                                      "E 6104 47 SIMKBoot: ERROR: Cannot boot SIMK Server!"}));
  EXPECT_EQ(DumpState(object)["gbBootOK"], false);

  t.files.AddFile("\\dh\\arc.dir\\TPG.arc", "archive");
  SetState(object, {{"gbBootOK", true}});
  TPGSIMKProbe::BootSimulator(object);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"T 6104 Boot SIMK Server...Please wait!",
                                               "T 6104 SIMK Server Ready!"}));

  SetState(object, {{"m_SimLocal", false}, {"gbBootOK", false}});
  TPGSIMKProbe::BootSimulator(object);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(DumpState(object)["gbBootOK"], true);
}

TEST_F(LocalControl, SuspendOfAFreshObjectDoesNothing) {
  TPGSIMK object(t.host, module, events);
  SetState(object, {{"m_SimLocal", true}});
  Lines();
  object.TPGSuspend();
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(events.lines.empty());
}

TEST(QueueEntry, FieldsWithSeparatorsArriveWhole) {
  const std::array<std::string, kQueueEntryFields> fields = {"1", "T|1\\x", "2", "0,5",
                                                             "3", "N|10",   ""};
  const std::string entry = FormQueueEntry(fields);
  EXPECT_EQ(entry, "1|T\\|1\\\\x|2|0,5|3|N\\|10|");
  const auto back = SplitQueueEntry(entry);
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), back);
  // An entry formed without escapes reads as plain fields; a lone trailing escape stays.
  EXPECT_EQ(SplitQueueEntry("1|T1|1|60|1|N10|0").size(), 7u);
  EXPECT_EQ(SplitQueueEntry("a\\").front(), "a\\");
  EXPECT_EQ(SplitQueueEntry("").size(), 1u);
}

}  // namespace
}  // namespace tpgsim
