// The data access tool: the property writes of each operation on its link objects, the
// error line of every failure, the waits of Create and CopyFromNc on the virtual clock,
// and whole runs against the virtual NC.
#include "ncaccess/dh_tool.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/nc/virtual_nc.h"
#include "host/nc/virtual_nc_link.h"
#include "support/test_host.h"

namespace tpgsim {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

constexpr const char* kNames[] = {"VexaHelper", "VexaHelperNC", "VexaHotlink", "VexaRequest",
                                  "VexaExecute"};

// A link object that logs every property write as "<name>.<Property>=<value>" into a
// shared log, raises Failure 440 "<name> refused" at a chosen write, and answers reads
// with preset texts.
class LoggingLink : public VexaHelper {
 public:
  LoggingLink(std::string name, Lines& log) : name_(std::move(name)), log_(log) {}
  std::string Topic() override { return topic; }
  void SetTopic(const std::string& t) override {
    Write("Topic=" + t);
    topic = t;
  }
  std::string Item() override { return item; }
  void SetItem(const std::string& i) override {
    Write("Item=" + i);
    item = i;
  }
  bool RequestMode() override { return mode; }
  void SetRequestMode(bool m) override { Write(m ? "RequestMode=True"s : "RequestMode=False"s); }
  void SetOperation(Integer code) override { Write("Operation=" + std::to_string(code)); }
  std::string Data() override { return data; }
  void SetData(const std::string& d) override { Write("Data=" + d); }
  std::string Caption() override { return caption; }

  std::string fail_at;  // a write such as "Operation=11"
  std::string topic, item, data, caption;
  bool mode = false;

 private:
  void Write(const std::string& what) {
    log_.push_back(name_ + "." + what);
    if (what == fail_at) throw Failure(kAutomationError, name_ + " refused");
  }
  std::string name_;
  Lines& log_;
};

// A host whose factory hands out logging links in creation order.
class DhToolLogTest : public ::testing::Test {
 protected:
  DhToolLogTest() {
    test.host.create_link = [this]() -> std::shared_ptr<VexaHelper> {
      auto link = std::make_shared<LoggingLink>(kNames[links.size() % 5], log);
      links.push_back(link);
      return link;
    };
  }
  LoggingLink& L(int slot) { return *links.at(static_cast<std::size_t>(slot)); }
  Lines& Trace() { return test.trace.lines; }

  testing::TestHost test;
  Lines log;
  std::vector<std::shared_ptr<LoggingLink>> links;
};

TEST_F(DhToolLogTest, ConstructionCreatesFiveLinksAndDestructionEndsEachInOrder) {
  std::vector<std::weak_ptr<LoggingLink>> watch;
  {
    DhTool tool(test.host);
    ASSERT_EQ(links.size(), 5u);
    watch.assign(links.begin(), links.end());
    links.clear();
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log,
            (Lines{"VexaHelper.Operation=8", "VexaHelperNC.Operation=8", "VexaHotlink.Operation=8",
                   "VexaRequest.Operation=8", "VexaExecute.Operation=8"}));
  for (const auto& w : watch) EXPECT_TRUE(w.expired());
  EXPECT_TRUE(Trace().empty());
}

TEST_F(DhToolLogTest, AFailingEndIsCode30AndTheRestAreOnlyReleased) {
  std::vector<std::weak_ptr<LoggingLink>> watch;
  {
    DhTool tool(test.host);
    L(1).fail_at = "Operation=8";
    watch.assign(links.begin(), links.end());
    links.clear();
  }
  EXPECT_EQ(log, (Lines{"VexaHelper.Operation=8", "VexaHelperNC.Operation=8"}));
  EXPECT_EQ(Trace(), (Lines{"E 6101 30 DhTool: Class_Terminate RunTime-Error: 440 "
                            "VexaHelperNC refused"}));
  for (const auto& w : watch) EXPECT_TRUE(w.expired());
}

TEST_F(DhToolLogTest, EachOperationWritesItsPropertiesInOrder) {
  DhTool tool(test.host);
  L(2).caption = "3";
  L(1).data = "C:\\Real\\Path OK";
  L(3).data = "#100#";

  tool.NcPoke("$MN_X", "1");
  tool.ncExecute("CMD(1)");
  EXPECT_EQ(tool.ncRequest("$MN_X"), "3");
  EXPECT_TRUE(tool.FileExist("C:\\a.txt"));
  EXPECT_TRUE(tool.FileExist("/NC/_N_A", false));
  EXPECT_EQ(tool.RealPath("C:\\a"), "C:\\Real\\Path");
  EXPECT_EQ(tool.RealPath("/NC/_N_A", false), "C:\\Real\\Path");
  EXPECT_EQ(tool.Create("\\MPF.DIR\\PART1.MPF"), 0);
  EXPECT_EQ(log, (Lines{
                     "VexaHotlink.Operation=7",
                     "VexaHotlink.RequestMode=False",
                     "VexaHotlink.Topic=ncdde|machineswitch",
                     "VexaHotlink.Item=$MN_X",
                     "VexaHotlink.Data=1",
                     "VexaHotlink.Operation=19",
                     "VexaHotlink.Operation=7",
                     "VexaHotlink.RequestMode=False",
                     "VexaHotlink.Topic=ncdde|machineswitch",
                     "VexaHotlink.Data=CMD(1)",
                     "VexaHotlink.Operation=15",
                     "VexaHotlink.Operation=7",
                     "VexaHotlink.RequestMode=True",
                     "VexaHotlink.Topic=ncdde|machineswitch",
                     "VexaHotlink.Item=$MN_X",
                     "VexaHotlink.Operation=11",
                     "VexaHelper.Operation=7",
                     "VexaHelper.Topic=dhserver|result",
                     "VexaHelper.Data=exist C:\\a.txt -m",
                     "VexaHelper.Operation=15",
                     "VexaHelper.Operation=7",
                     "VexaHelper.Topic=dhserver|result",
                     "VexaHelper.Data=exist /NC/_N_A -n",
                     "VexaHelper.Operation=15",
                     "VexaHelperNC.Operation=7",
                     "VexaHelperNC.Topic=dhserver|Get_Realpath",
                     "VexaHelperNC.Item=C:\\a -m",
                     "VexaHelperNC.Operation=11",
                     "VexaHelperNC.Operation=7",
                     "VexaHelperNC.Topic=dhserver|Get_Realpath",
                     "VexaHelperNC.Item=/NC/_N_A -n",
                     "VexaHelperNC.Operation=11",
                     "VexaRequest.Operation=7",
                     "VexaRequest.Topic=dhserver|result",
                     "VexaRequest.Item=TPGSIMKCreateVar",
                     "VexaRequest.Operation=1",
                     "VexaHelper.Operation=7",
                     "VexaHelper.Topic=dhserver|result",
                     "VexaHelper.Data=create TPGSIMKCreateVar \\MPF.DIR\\ PART1 MPF * -m",
                     "VexaHelper.Operation=15",
                     "VexaRequest.Operation=8",
                 }));
  EXPECT_TRUE(Trace().empty());
}

TEST_F(DhToolLogTest, CreateSplitsThePathIntoFolderNameAndExtension) {
  struct Case {
    const char* path;
    const char* command;
  };
  static const Case kCases[] = {
      {"\\MPF.DIR\\PART1.MPF", "create TPGSIMKCreateVar \\MPF.DIR\\ PART1 MPF * -m"},
      {"C:\\Data\\x.y\\A.B.C", "create TPGSIMKCreateVar \\Data\\x.y\\ A B.C * -m"},
      {"C:\\Data\\file.longext", "create TPGSIMKCreateVar \\Data\\ file lon * -m"},
      {"C:\\Data\\noext", "create TPGSIMKCreateVar \\Data\\  C:\\ * -m"},
      {"\\x.", "create TPGSIMKCreateVar \\ x  * -m"},
  };
  DhTool tool(test.host);
  L(3).data = "#100#";
  for (const auto& c : kCases) {
    log.clear();
    EXPECT_EQ(tool.Create(c.path), 0) << c.path;
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[6], "VexaHelper.Data="s + c.command) << c.path;
  }
}

// One failing write, and the line and result it gives.
struct FailureCase {
  const char* operation;
  int slot;
  const char* fail_at;
  const char* line;  // "" for none
  const char* result;
  std::size_t writes;  // property writes before the operation stopped
};

std::string RunOperation(DhTool& tool, const std::string& operation) {
  if (operation == "NcPoke") {
    tool.NcPoke("$MN_X", "1");
  } else if (operation == "NcPokeSimAct") {
    tool.NcPoke("/ACC/CH/MGUD/_NCSIMACT[u1]", "0");
  } else if (operation == "ncExecute") {
    tool.ncExecute("CMD(1)");
  }
  if (operation.rfind("NcPoke", 0) == 0 || operation == "ncExecute") return "-";
  if (operation == "ncRequest") return tool.ncRequest("$MN_X");
  if (operation == "FileExist") return tool.FileExist("C:\\a.txt") ? "True" : "False";
  if (operation == "FileExistNc") return tool.FileExist("/NC/_N_A", false) ? "True" : "False";
  if (operation == "RealPath") return tool.RealPath("C:\\a");
  if (operation == "RealPathNc") return tool.RealPath("/NC/_N_A", false);
  if (operation == "Create") return std::to_string(tool.Create("\\D\\a.txt"));
  if (operation == "CopyFromNc") return std::to_string(tool.CopyFromNc("/NC/_N_A", "C:\\a.ini"));
  return "?";
}

TEST_F(DhToolLogTest, AFailureStopsTheOperationAndWritesItsOneLine) {
  static const FailureCase kCases[] = {
      {"NcPoke", 2, "Data=1", "E 6101 26 NcPoke() VexaHotlink refused", "-", 5},
      {"NcPokeSimAct", 2, "Operation=19", "", "-", 6},
      {"NcPokeSimAct", 2, "Operation=7", "", "-", 1},
      {"ncExecute", 2, "Operation=15", "E 6101 27 NcExecute() VexaHotlink refused", "-", 5},
      {"ncRequest", 2, "Item=$MN_X", "E 6101 28 NcRequest() VexaHotlink refused", "#", 4},
      {"FileExist", 0, "Operation=15",
       "E 6101 23 DHTool_FileExist(): DhPath C:\\a.txt not found on MMC, Error: VexaHelper "
       "refused",
       "False", 4},
      {"FileExistNc", 0, "Operation=7",
       "E 6101 23 DHTool_FileExist(): DhPath /NC/_N_A not found on NCK, Error: VexaHelper "
       "refused",
       "False", 1},
      {"RealPath", 1, "Operation=11",
       "E 6101 25 DHTool_RealPath(): DhPath C:\\a not found on MMC, Error: VexaHelperNC refused",
       "", 4},
      {"RealPathNc", 1, "Topic=dhserver|Get_Realpath",
       "E 6101 25 DHTool_RealPath(): DhPath /NC/_N_A not found on NCK, Error: VexaHelperNC "
       "refused",
       "", 2},
      {"Create", 3, "Operation=1",
       "E 6101 24 DHTool.Create Error on dhCreate( \\D\\a.txt )\r\nDhState->0\r\nVexaRequest "
       "refused",
       "-1", 4 + 1},
      {"Create", 0, "Data=create TPGSIMKCreateVar \\D\\ a txt * -m",
       "E 6101 24 DHTool.Create Error on dhCreate( \\D\\a.txt )\r\nDhState->0\r\nVexaHelper "
       "refused",
       "-1", 7 + 1},
      {"Create", 3, "Operation=8",
       "E 6101 24 DHTool.Create Error on dhCreate( \\D\\a.txt )\r\nDhState->100\r\nVexaRequest "
       "refused",
       "-1", 9 + 1},
  };
  for (const auto& c : kCases) {
    DhTool tool(test.host);
    const std::size_t first = links.size() - 5;
    L(static_cast<int>(first) + c.slot).fail_at = c.fail_at;
    L(static_cast<int>(first) + 3).data = "#100#";
    log.clear();
    Trace().clear();
    EXPECT_EQ(RunOperation(tool, c.operation), c.result) << c.operation << " at " << c.fail_at;
    EXPECT_EQ(log.size(), c.writes) << c.operation << " at " << c.fail_at;
    EXPECT_EQ(Trace(), c.line[0] ? Lines{c.line} : Lines{}) << c.operation << " at " << c.fail_at;
    L(static_cast<int>(first) + c.slot).fail_at.clear();
  }
}

TEST_F(DhToolLogTest, CreateReturnsAServerFailureStateAtOnceLeavingItsLinkRunning) {
  DhTool tool(test.host);
  L(3).data = "#105#";
  EXPECT_EQ(tool.Create("\\D\\a.txt"), 105);
  EXPECT_EQ(log.back(), "VexaHelper.Operation=15");
  EXPECT_TRUE(Trace().empty());
}

TEST_F(DhToolLogTest, CreateTimesOutAfterFifteenSecondsOfAnyState) {
  DhTool tool(test.host);
  const std::int64_t start = test.loop.Now();
  for (const char* data : {"#40#", "", "#100", "garbage", "#-3#"}) {
    L(3).data = data;
    Trace().clear();
    const std::int64_t begin = test.loop.Now();
    EXPECT_EQ(tool.Create("\\D\\a.txt"), -1) << data;
    EXPECT_GT(test.loop.Now() - begin, 15000) << data;
    EXPECT_LE(test.loop.Now() - begin, 15002) << data;
    EXPECT_EQ(
        Trace(),
        (Lines{"E 6101 24 DHTool.Create Error on dhCreate( \\D\\a.txt )\r\nDhState->999\r\n"}))
        << data;
    EXPECT_EQ(log.back(), "VexaRequest.Operation=8");
  }
  EXPECT_GT(test.loop.Now() - start, 75000);
}

TEST_F(DhToolLogTest, CreateOverflowingStateIsAFailureWithTheLastStateRead) {
  DhTool tool(test.host);
  L(3).data = "#40#";
  test.loop.PostAt(test.loop.Now() + 10, [this] { L(3).data = "#99999#"; });
  EXPECT_EQ(tool.Create("\\D\\a.txt"), -1);
  EXPECT_EQ(Trace(), (Lines{"E 6101 24 DHTool.Create Error on dhCreate( \\D\\a.txt )\r\n"
                            "DhState->40\r\nOverflow"}));
}

TEST_F(DhToolLogTest, CreateRefusesAPathWithoutFolder) {
  DhTool tool(test.host);
  EXPECT_EQ(tool.Create("PART1.MPF"), -1);
  EXPECT_EQ(Trace(), (Lines{"E 6101 24 DHTool.Create Error on dhCreate( PART1.MPF )\r\n"
                            "DhState->0\r\nInvalid procedure call or argument"}));
  EXPECT_EQ(log, (Lines{"VexaRequest.Operation=8"}));
}

struct RealPathCase {
  const char* data;
  const char* result;
};

TEST_F(DhToolLogTest, RealPathIsTheDataUpToItsFirstBlank) {
  static const RealPathCase kCases[] = {
      {"C:\\Real OK", "C:\\Real"}, {"C:\\Real", "C:\\Real"}, {"", ""}, {" lead", ""}, {"a  b", "a"},
      {"\xff\0 x", "\xff"},
  };
  DhTool tool(test.host);
  for (const auto& c : kCases) {
    L(1).data = c.data;
    EXPECT_EQ(tool.RealPath("C:\\x"), c.result) << c.data;
  }
  EXPECT_TRUE(Trace().empty());
}

struct NextItemCase {
  const char* text;
  float position;
  const char* separator;
  const char* item;
  float position_after;
};

TEST(DhToolNextItemTest, ReturnsTheTrimmedTextUpToTheNextSeparator) {
  static const NextItemCase kCases[] = {
      {"#100#", 2, "#", "100", 6},    {"#100", 2, "#", "", 2},      {"##", 2, "#", "", 2},
      {"a, b ,c", 1, ",", "a", 3},    {"a, b ,c", 3, ",", "b", 7},  {"a, b ,c", 6, ",", "", 6},
      {"a, b ,c", 7, ",", "", 7},     {"  x  #y", 1, "#", "x", 7},  {"ab<>cd<>", 1, "<>", "ab", 4},
      {"abc", 1, "", "", 1},          {"#12#", 2.5f, "#", "12", 5}, {"#12#", 1.5f, "#", "12", 5},
      {"x#12#", 2.5f, "#", "", 2.5f}, {"", 1, "#", "", 1},          {"#1#", 100, "#", "", 100},
      {"##x#", 1.6f, "#", "", 1.6f},
  };
  for (const auto& c : kCases) {
    float position = c.position;
    EXPECT_EQ(DhTool::NextItemGet(c.text, position, c.separator), c.item)
        << c.text << " @" << c.position;
    EXPECT_EQ(position, c.position_after) << c.text << " @" << c.position;
  }
}

TEST(DhToolNextItemTest, PositionsBelowOneOrBeyondRangeRaise) {
  struct Case {
    float position;
    Long number;
  };
  static const Case kCases[] = {{0, 5}, {0.5f, 5}, {-3, 5}, {1e20f, 6}, {-1e20f, 6}};
  for (const auto& c : kCases) {
    float position = c.position;
    try {
      DhTool::NextItemGet("#1#", position, "#");
      ADD_FAILURE() << c.position << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), c.number) << c.position;
    }
    EXPECT_EQ(position, c.position);
  }
}

// The tool over the virtual NC with recording link objects, as scripted sessions run it.
class DhToolNcTest : public ::testing::Test {
 protected:
  DhToolNcTest() {
    test.files.AddFolder("C:\\Data");
    test.files.AddFolder("C:\\MPF.DIR");
    nc->AddFile("/NC/_N_X", "X=1\n");
    test.host.create_link = [this]() -> std::shared_ptr<VexaHelper> {
      return std::make_shared<VirtualNcLink>(nc, [this](const NcLinkRecord& r) {
        records.push_back(r.op + " " + r.item.value_or(r.data.value_or("")) +
                          (r.reply ? " -> " + *r.reply : ""));
      });
    };
  }
  Lines& Trace() { return test.trace.lines; }
  std::vector<std::string> Repeat(std::initializer_list<std::string> pattern, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pattern);
    return out;
  }

  testing::TestHost test;
  std::shared_ptr<VirtualNc> nc = std::make_shared<VirtualNc>(test.files);
  Lines records;
};

TEST_F(DhToolNcTest, RefusedRequestAnswersHashAndWritesCode28) {
  DhTool tool(test.host);
  nc->SetVariable("/ACC/X", "1");
  nc->Refuse("/ACC/X");
  EXPECT_EQ(tool.ncRequest("/ACC/X"), "#");
  EXPECT_EQ(tool.ncRequest("/ACC/NONE"), "#");
  EXPECT_EQ(Trace(), (Lines{"E 6101 28 NcRequest() NC link: item /ACC/X refused",
                            "E 6101 28 NcRequest() NC link: item /ACC/NONE unknown"}));
  EXPECT_EQ(records, (Lines{"request /ACC/X", "request /ACC/NONE"}));
}

TEST_F(DhToolNcTest, RequestValueTellsARefusalFromAValueHash) {
  DhTool tool(test.host);
  nc->SetVariable("/ACC/H", "#");
  nc->Refuse("/ACC/X");
  EXPECT_EQ(tool.RequestValue("/ACC/H"), std::optional<std::string>("#"));
  EXPECT_EQ(tool.RequestValue("/ACC/X"), std::nullopt);
  EXPECT_EQ(Trace(), Lines{"E 6101 28 NcRequest() NC link: item /ACC/X refused"});
}

TEST_F(DhToolNcTest, FailingPokeOfTheSimulationFlagIsSilent) {
  DhTool tool(test.host);
  nc->Refuse("/ACC/CH/MGUD/_NCSIMACT[u1]");
  nc->Refuse("$MN_MD_FILE_STYLE");
  tool.NcPoke("/ACC/CH/MGUD/_NCSIMACT[u1]", "0");
  tool.NcPoke("$MN_MD_FILE_STYLE", "1");
  tool.NcPoke("$MN_UPLOAD_MD_CHANGES_ONLY", "0");
  EXPECT_EQ(Trace(), (Lines{"E 6101 26 NcPoke() NC link: item $MN_MD_FILE_STYLE refused"}));
  EXPECT_EQ(nc->Variable("$MN_UPLOAD_MD_CHANGES_ONLY"), "0");
  EXPECT_EQ(tool.ncRequest("$MN_UPLOAD_MD_CHANGES_ONLY"), "0");
}

struct ExistCase {
  const char* path;
  bool on_mmc;
  bool found;
  const char* line;
};

TEST_F(DhToolNcTest, FileExistAsksTheDataServerOnTheOperatorPcOrTheNc) {
  static const ExistCase kCases[] = {
      {"C:\\Data", true, true, ""},
      {"/NC/_N_X", false, true, ""},
      {"C:\\Data\\none.ini", true, false,
       "E 6101 23 DHTool_FileExist(): DhPath C:\\Data\\none.ini not found on MMC, Error: NC "
       "link: C:\\Data\\none.ini not found on the operator PC"},
      {"/NC/_N_Y", false, false,
       "E 6101 23 DHTool_FileExist(): DhPath /NC/_N_Y not found on NCK, Error: NC link: "
       "/NC/_N_Y not found on the NC"},
  };
  DhTool tool(test.host);
  for (const auto& c : kCases) {
    Trace().clear();
    EXPECT_EQ(tool.FileExist(c.path, c.on_mmc), c.found) << c.path;
    EXPECT_EQ(Trace(), c.line[0] ? Lines{c.line} : Lines{}) << c.path;
  }
  EXPECT_TRUE(tool.FileExist("C:\\Data"));
  EXPECT_EQ(tool.RealPath("C:\\Data"), "C:\\Data");
  EXPECT_EQ(tool.RealPath("/NC/_N_X", false), "/NC/_N_X");
}

TEST_F(DhToolNcTest, CreateMakesTheFileThroughTheDataServer) {
  DhTool tool(test.host);
  EXPECT_EQ(tool.Create("\\MPF.DIR\\PART1.MPF"), 0);
  EXPECT_EQ(test.files.ReadFile("C:\\MPF.DIR\\PART1.MPF"), "");
  EXPECT_EQ(records, (Lines{"execute create TPGSIMKCreateVar \\MPF.DIR\\ PART1 MPF * -m"}));
  EXPECT_EQ(tool.Create("\\NONE.DIR\\PART1.MPF"), 105);
  nc->SetStates("TPGSIMKCreateVar", {"", "#40#", "#60#", "#100#", "#107#"});
  const std::int64_t begin = test.loop.Now();
  EXPECT_EQ(tool.Create("\\MPF.DIR\\PART2.MPF"), 0);
  EXPECT_EQ(test.loop.Now() - begin, 4);
  nc->Refuse("create");
  EXPECT_EQ(tool.Create("\\MPF.DIR\\PART3.MPF"), -1);
  EXPECT_EQ(Trace(), (Lines{"E 6101 24 DHTool.Create Error on dhCreate( \\MPF.DIR\\PART3.MPF )"
                            "\r\nDhState->0\r\nNC link: command create TPGSIMKCreateVar "
                            "\\MPF.DIR\\ PART3 MPF * -m refused"}));
}

struct CopyCase {
  std::vector<std::string> states;  // TsState; empty: as the copy command sets it
  const char* nc_path;
  Integer result;
  Lines tail;  // the lines after "=> True(NCK)"
};

TEST_F(DhToolNcTest, CopyFromNcWaitsForTsStateAndReportsEveryEnd) {
  const std::string head = "T 6101 DhTool: CopyFromNc( /NC/_N_X, C:\\Data\\x.ini )";
  const CopyCase cases[] = {
      {{}, "/NC/_N_X", 0, {head + "=> OK"}},
      {{"10", "40", " 100 "}, "/NC/_N_X", 0, {head + "=> OK"}},
      {{"-5", "1e2"}, "/NC/_N_X", 0, {head + "=> OK"}},
      {{"99.6"}, "/NC/_N_X", 0, {head + "=> OK"}},
      {{"105"}, "/NC/_N_X", 105, {head + " DH-Error: 105"}},
      {{"40", "1000"}, "/NC/_N_X", 1000, {head + " DH-Error: 1000"}},
      {{"40"}, "/NC/_N_X", 712, {head + " TimeOut !", head + " DH-Error: 712"}},
      {{"40", "abc"}, "/NC/_N_X", 713, {head + " Request-Error !:abc", head + " DH-Error: 713"}},
      {{"1e999"}, "/NC/_N_X", 713, {head + " Request-Error !:1e999", head + " DH-Error: 713"}},
      {{"40000"},
       "/NC/_N_X",
       715,
       {"E 6101 29 DhTool: CopyFromNc( /NC/_N_X, C:\\Data\\x.ini ) RunTime-Error: 6 Overflow"}},
  };
  DhTool tool(test.host);
  for (const auto& c : cases) {
    nc->SetStates("TsState", c.states);
    Trace().clear();
    EXPECT_EQ(tool.CopyFromNc(c.nc_path, "C:\\Data\\x.ini"), c.result) << c.states.size();
    Lines expected = {head + "=> True(NCK)"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Trace(), expected) << c.result;
  }
  EXPECT_EQ(test.files.ReadFile("C:\\Data\\x.ini"), "X=1\n");
}

TEST_F(DhToolNcTest, CopyFromNcDeletesTheOldFileAndReportsAMissingNcFile) {
  test.files.AddFile("C:\\Data\\x.ini", "old");
  DhTool tool(test.host);
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_NONE", "C:\\Data\\x.ini"), 105);
  EXPECT_FALSE(test.files.FileExists("C:\\Data\\x.ini"));
  EXPECT_EQ(Trace(), (Lines{"T 6101 DhTool: CopyFromNc( /NC/_N_NONE, C:\\Data\\x.ini )=> True(NCK)",
                            "T 6101 DhTool: CopyFromNc( /NC/_N_NONE, C:\\Data\\x.ini ) DH-Error: "
                            "105"}));
  EXPECT_EQ(records, (Lines{"execute COPY_FROM_NC(C:\\Data\\x.ini, /NC/_N_NONE, TsState )",
                            "request TsState -> 105"}));
}

TEST_F(DhToolNcTest, CopyFromNcWhoseCommandIsRefusedFailsWithoutPolling) {
  // A state variable left at 100 by an earlier copy must not make a refused copy succeed.
  nc->SetVariable("TsState", "100");
  nc->Refuse("COPY_FROM_NC");
  DhTool tool(test.host);
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 715);
  const std::string head = "T 6101 DhTool: CopyFromNc( /NC/_N_X, C:\\Data\\x.ini )";
  EXPECT_EQ(Trace(), (Lines{head + "=> True(NCK)",
                            "E 6101 27 NcExecute() NC link: command COPY_FROM_NC(C:\\Data\\x.ini, "
                            "/NC/_N_X, TsState ) refused",
                            head + " DH-Error: 715"}));
}

TEST_F(DhToolNcTest, AStateThatStaysTimesOutAndOneThatKeepsChangingNever) {
  DhTool tool(test.host);
  nc->SetStates("TsState", {"40"});
  std::int64_t begin = test.loop.Now();
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 712);
  EXPECT_GT(test.loop.Now() - begin, 15000);
  EXPECT_LE(test.loop.Now() - begin, 15003);

  auto changing = Repeat({"40", "41"}, 12000);
  changing.push_back("100");
  nc->SetStates("TsState", changing);
  begin = test.loop.Now();
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 0);
  EXPECT_GT(test.loop.Now() - begin, 24000);

  // A state that changes once restarts the wait once.
  auto once = Repeat({"40"}, 10000);
  once.push_back("50");
  nc->SetStates("TsState", once);
  begin = test.loop.Now();
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 712);
  EXPECT_GT(test.loop.Now() - begin, 25000);
  EXPECT_LE(test.loop.Now() - begin, 25003);
}

// A host event that keeps the loop busy for a minute during the wait.
TEST_F(DhToolNcTest, AWaitEndsOnceItsWholeTimeIsOverEvenAfterALongEvent) {
  DhTool tool(test.host);
  nc->SetStates("TsState", {"40"});
  std::int64_t begin = test.loop.Now();
  test.loop.PostAt(begin + 5, [this] { test.loop.Sleep(61000); });
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 712);
  EXPECT_LT(test.loop.Now() - begin, 61010);

  nc->SetStates("TPGSIMKCreateVar", {"#40#"});
  begin = test.loop.Now();
  test.loop.PostAt(begin + 5, [this] { test.loop.Sleep(61000); });
  EXPECT_EQ(tool.Create("\\MPF.DIR\\PART1.MPF"), -1);
  EXPECT_LT(test.loop.Now() - begin, 61010);
}

TEST_F(DhToolNcTest, WaitsSpanningTheTickWrapLastFifteenSeconds) {
  VirtualLoop wrapping(std::numeric_limits<Long>::max() - 7000, 0);
  Host host = test.host;
  Host wrapped{host.files,         host.registry,    host.profiles,
               host.trace,         wrapping,         wrapping,
               host.beeper,        host.locale,      host.create_environment,
               host.create_remote, host.create_link, host.create_view,
               host.create_record};
  DhTool tool(wrapped);
  nc->SetStates("TsState", {"40"});
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 712);
  EXPECT_GT(wrapping.Now(), 15000);
  EXPECT_LE(wrapping.Now(), 15003);
}

TEST_F(DhToolNcTest, HostCallsDuringTheWaitInterleaveOnTheSameLink) {
  DhTool tool(test.host);
  nc->SetStates("TsState", {"40", "40", "40", "100"});
  test.loop.PostAt(test.loop.Now() + 1, [&] { tool.NcPoke("/ACC/CH/MGUD/_NCSIMACT[u1]", "0"); });
  EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\Data\\x.ini"), 0);
  EXPECT_EQ(records,
            (Lines{"execute COPY_FROM_NC(C:\\Data\\x.ini, /NC/_N_X, TsState )",
                   "request TsState -> 40", "poke /ACC/CH/MGUD/_NCSIMACT[u1]",
                   "request TsState -> 40", "request TsState -> 40", "request TsState -> 100"}));
  EXPECT_EQ(nc->Variable("/ACC/CH/MGUD/_NCSIMACT[u1]"), "0");
}

// Factories that give no link objects: every operation fails into its own line.
TEST_F(DhToolNcTest, WithoutLinkObjectsEveryOperationFailsIntoItsLine) {
  const std::string unset = "Object variable or With block variable not set";
  const std::string head = "DhTool: CopyFromNc( /NC/_N_X, C:\\a.ini )";
  const Lines expected = {
      "E 6101 26 NcPoke() " + unset,
      "E 6101 27 NcExecute() " + unset,
      "E 6101 28 NcRequest() " + unset,
      "E 6101 23 DHTool_FileExist(): DhPath C:\\a not found on MMC, Error: " + unset,
      "E 6101 25 DHTool_RealPath(): DhPath C:\\a not found on NCK, Error: " + unset,
      "E 6101 24 DHTool.Create Error on dhCreate( \\D\\a.txt )\r\nDhState->0\r\n" + unset,
      "T 6101 " + head + "=> True(NCK)",
      "E 6101 27 NcExecute() " + unset,
      "T 6101 " + head + " DH-Error: 715",
  };
  const std::function<std::shared_ptr<VexaHelper>()> factories[] = {
      {},
      [] { return std::shared_ptr<VexaHelper>(); },
      []() -> std::shared_ptr<VexaHelper> { throw Failure(kAutomationError, "no control"); },
      []() -> std::shared_ptr<VexaHelper> { throw std::runtime_error("broken"); },
  };
  for (const auto& factory : factories) {
    test.host.create_link = factory;
    Trace().clear();
    {
      DhTool tool(test.host);
      tool.NcPoke("$MN_X", "1");
      tool.ncExecute("CMD(1)");
      EXPECT_EQ(tool.ncRequest("$MN_X"), "#");
      EXPECT_FALSE(tool.FileExist("C:\\a"));
      EXPECT_EQ(tool.RealPath("C:\\a", false), "");
      EXPECT_EQ(tool.Create("\\D\\a.txt"), -1);
      EXPECT_EQ(tool.CopyFromNc("/NC/_N_X", "C:\\a.ini"), 715);
    }
    EXPECT_EQ(Trace(), expected);
  }
}

TEST_F(DhToolNcTest, OnlyTheSlotWhoseCreationFailedIsMissing) {
  int calls = 0;
  test.host.create_link = [&]() -> std::shared_ptr<VexaHelper> {
    if (++calls == 3) throw Failure(kAutomationError, "no control");
    return std::make_shared<VirtualNcLink>(nc);
  };
  DhTool tool(test.host);
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(tool.FileExist("C:\\Data"));
  EXPECT_EQ(tool.ncRequest("$MN_X"), "#");
  EXPECT_EQ(Trace(), (Lines{"E 6101 28 NcRequest() Object variable or With block variable "
                            "not set"}));
}

TEST_F(DhToolNcTest, NoInputCrashesAnyOperation) {
  const std::string texts[] = {
      "",
      " ",
      "#",
      "##",
      "\\",
      "\\\\",
      ".",
      "\\.",
      "a.b",
      "\\a\\.b.",
      "\0\0"s,
      "\xff\xfe\\\x80.\x01",
      "(",
      ",,,",
      "COPY_FROM_NC(",
      " -m",
      "* -m",
      std::string(3000, '\\'),
      std::string(3000, '.'),
      "#99999999999999999999#",
      "#nan#",
      "-#1#",
  };
  nc->SetVariable("#", "\0"s);
  for (const auto& text : texts) {
    nc->SetStates("TsState", {text, "100"});
    nc->SetStates("TPGSIMKCreateVar", {text, "#100#"});
    DhTool tool(test.host);
    tool.NcPoke(text, text);
    tool.ncExecute(text);
    tool.ncRequest(text);
    tool.FileExist(text);
    tool.FileExist(text, false);
    tool.RealPath(text);
    const Long created = tool.Create(text);
    EXPECT_TRUE(created == 0 || created == -1 || created > 100) << created;
    const Integer copied = tool.CopyFromNc(text, text);
    EXPECT_TRUE(copied == 0 || copied == 713 || copied == 715 || copied > 100) << copied;
    float position = 1;
    try {
      DhTool::NextItemGet(text, position, text);
    } catch (const Failure&) {
    }
  }
}

}  // namespace
}  // namespace tpgsim
