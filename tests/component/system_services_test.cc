#include "component/system_services.h"

#include <gtest/gtest.h>

#include "support/test_host.h"

namespace tpgsim {
namespace {

using testing::TestHost;

struct TickCase {
  Long start, now, fallback, expected;
};

TEST(TickDiff, MeasuresOnTheWrappingCounter) {
  static const TickCase kCases[] = {
      {1000, 1500, 0, 500},
      {-10, 20, 0, 30},
      {1500, 1000, 0, -500},
      // Across the wrap the distance is exact.
      {2147483000, -2147483000, 0, 1296},
      {2147483647, -2147483648, 0, 1},
      // Distances that do not fit into 32 bits give the fallback.
      {-1, 2147483647, 7, 7},
      {0, -1, 9, 9},
      {-2147483648, 2147483647, 3, 3},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TickDiff(c.start, c.now, c.fallback), c.expected) << c.start << " -> " << c.now;
  }
}

struct PathsCase {
  const char* name;
  std::function<void(MemoryRegistry&)> seed;
  const char* root;
  const char* add_on;
  const char* tmp;
};

TEST(FillPanelPaths, FormsTheFoldersFromRegistryAndEnvironment) {
  const std::string key = kPanelRegistryKey;
  static const PathsCase kCases[] = {
      {"trailing separator collapses",
       [&](MemoryRegistry& r) { r.SetText(kPanelRegistryRoot, key, "AppPath", "D:\\Panel\\"); },
       "E:\\Root", "D:\\Panel\\Add_on", "E:\\tmp"},
      {"missing value leaves bare suffixes", [](MemoryRegistry&) {}, "X", "\\Add_on", "X\\tmp"},
      {"a value of another type counts as empty",
       [&](MemoryRegistry& r) { r.SetOther(kPanelRegistryRoot, key, "AppPath", "D:\\P"); },
       "C:\\Root", "\\Add_on", "C:\\tmp"},
      {"a number value counts as empty",
       [&](MemoryRegistry& r) { r.SetDWord(kPanelRegistryRoot, key, "AppPath", 7); }, "C:\\Root",
       "\\Add_on", "C:\\tmp"},
      {"text stops at its first NUL",
       [&](MemoryRegistry& r) {
         r.SetText(kPanelRegistryRoot, key, "AppPath", std::string("D:\\P\0junk", 9));
       },
       "C:\\Root", "D:\\P\\Add_on", "C:\\tmp"},
  };
  for (const auto& c : kCases) {
    TestHost t;
    c.seed(t.registry);
    t.env.folders[0] = c.root;
    ScriptedEnvironment env(t.env);
    const PanelPaths p = FillPanelPaths(t.host, env);
    EXPECT_EQ(p.AddOnPath, c.add_on) << c.name;
    EXPECT_EQ(p.TmpPath, c.tmp) << c.name;
    EXPECT_EQ(p.RootPath, c.root) << c.name;
    EXPECT_EQ(p.DataPath, "C:\\Data") << c.name;
    EXPECT_EQ(t.registry.OpenCount(), t.registry.CloseCount()) << c.name;
  }
}

TEST(FillPanelPaths, FailsOnlyWhenTheEnvironmentCannotAnswer) {
  TestHost t;
  t.env.folders[1].reset();
  ScriptedEnvironment env(t.env);
  EXPECT_THROW(FillPanelPaths(t.host, env), Failure);
}

TEST(ReadRegistryValue, ClosesTheKeyOnceOnEveryPath) {
  TestHost t;
  t.registry.SetText(kPanelRegistryRoot, "K", "Text", "abc");
  t.registry.SetDWord(kPanelRegistryRoot, "K", "Number", 42);
  RegistryData value;
  EXPECT_EQ(ReadRegistryValue(t.registry, kPanelRegistryRoot, "K", "Text", value), 0);
  EXPECT_EQ(std::get<std::string>(value).substr(0, 3), "abc");
  value = {};
  EXPECT_EQ(ReadRegistryValue(t.registry, kPanelRegistryRoot, "K", "Number", value), 0);
  EXPECT_EQ(std::get<Long>(value), 42);
  value = {};
  EXPECT_EQ(ReadRegistryValue(t.registry, kPanelRegistryRoot, "K", "Missing", value),
            kRegistryNotFound);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
  EXPECT_EQ(ReadRegistryValue(t.registry, kPanelRegistryRoot, "NoKey", "Text", value),
            kRegistryNotFound);
  EXPECT_EQ(t.registry.OpenCount(), 3);
  EXPECT_EQ(t.registry.CloseCount(), 3);
  EXPECT_EQ(t.registry.OpenHandles(), 0);
}

TEST(Settings, ReadCutsLongValuesAndFallsBackToTheDefault) {
  TestHost t;
  EXPECT_EQ(ReadSetting(t.host, "MISC", "SKP", "0"), "0");
  t.files.AddFile("C:\\Settings\\states\\DozoRoroDuz.ini",
                  "[MISC]\r\nLong=" + std::string(300, 'x') + "\r\n");
  EXPECT_EQ(ReadSetting(t.host, "MISC", "Long", ""), std::string(249, 'x'));
  EXPECT_EQ(ReadSetting(t.host, "misc", "SKP", "d"), "d");
}

TEST(Settings, WriteRefusesTextsThatWouldChangeTheFileStructure) {
  TestHost t;
  const std::string path = "C:\\Settings\\states\\DozoRoroDuz.ini";
  const std::string before = "[MISC]\r\nSKP=0\r\n";
  t.files.AddFile(path, before);
  static const std::pair<const char*, std::string> kRefused[] = {
      {"key with =", "A=B"},
      {"key with [", "[X"},
      {"key with ;", ";X"},
      {"key with LF", "A\nB"},
      {"key with NUL", std::string("A\0B", 3)},
  };
  for (const auto& [name, key] : kRefused) {
    EXPECT_EQ(WriteSetting(t.host, "MISC", key, "1"), 0) << name;
    EXPECT_EQ(t.files.ReadFile(path), before) << name;
  }
  EXPECT_EQ(WriteSetting(t.host, "MISC", "SKP", "1\r\n[EVIL]"), 0);
  EXPECT_EQ(WriteSetting(t.host, "MI\nSC", "SKP", "1"), 0);
  EXPECT_EQ(t.files.ReadFile(path), before);
  EXPECT_NE(WriteSetting(t.host, "MISC", "SKP", "1"), 0);
  EXPECT_EQ(t.files.ReadFile(path), "[MISC]\r\nSKP=1\r\n");
}

TEST(Settings, WriteWithoutAFolderWritesOnTheCurrentDrive) {
  TestHost t;
  t.env.folders[3].reset();
  t.files.AddFolder("\\states");
  EXPECT_NE(WriteSetting(t.host, "MISC", "SKP", "1"), 0);
  EXPECT_EQ(t.files.ReadFile("C:\\states\\DozoRoroDuz.ini"), "[MISC]\r\nSKP=1\r\n");
}

}  // namespace
}  // namespace tpgsim
