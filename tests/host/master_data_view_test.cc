// The master-data view over a record store: answers posted to the loop, closing, and the
// folder of record files the real host reads.
#include "host/master_data_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/memory/scripted_master_data.h"
#include "host/memory/virtual_loop.h"
#include "host/real/folder_master_data.h"
#include "host/real/real_host.h"
#include "remote/geometry_telegram.h"
#include "support/failure_of.h"
#include "support/recording_trace.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using testing::RaisedBy;

// The view's events as lines.
class Answers : public ToolMasterDataViewEvents {
 public:
  void OnAbort(Long& code, std::string& text) override {
    lines.push_back("OnAbort " + std::to_string(code) + " " + text);
  }
  void OnToolMasterDataReaded(Long&, std::string& key,
                              std::shared_ptr<ToolMasterData>& data) override {
    lines.push_back("OnToolMasterDataReaded " + key + " " +
                    (data ? data->XmlNode().name() : std::string("null")));
  }
  void OnViewChange(Long& count, std::string& name) override {
    lines.push_back("OnViewChange " + std::to_string(count) + " " + name);
  }
  std::vector<std::string> lines;
};

class MasterDataViewTest : public ::testing::Test {
 protected:
  MasterDataViewTest() { view.SetEventSink(&answers); }
  std::shared_ptr<MasterDataRecord> Record(const std::string& key) {
    auto record = MakeMasterDataRecord();
    record->SetRecordKey(key);
    return record;
  }

  VirtualLoop loop{0, 0};
  ScriptedMasterDataStore store{
      {{{"T1", "<Tool/>"}, {"BAD", "<Tool>"}}, {{"LOCKED", {7, "gesperrt"}}}, {}}};
  StoreMasterDataView view{loop, store};
  Answers answers;
};

TEST_F(MasterDataViewTest, AnswersArriveAfterTheCallReturned) {
  view.SetViewName("TPG");
  view.SelectTool("T1", "", "", 1, "");
  EXPECT_TRUE(answers.lines.empty());
  loop.Yield();
  EXPECT_EQ(view.RecordCount(), 1);
  EXPECT_EQ(view.Item(1)->RecordKey(), "T1");
  view.ReadToolMasterData(view.Item(1), 1, "", -1, "", 0);
  view.SelectTool("NONE", "", "", 1, "");
  view.SelectTool("LOCKED", "", "", 1, "");
  view.ReadToolMasterData(Record("BAD"), 1, "", -1, "", 0);
  EXPECT_EQ(answers.lines.size(), 1u);
  loop.Yield();
  EXPECT_EQ(
      answers.lines,
      (std::vector<std::string>{
          "OnViewChange 1 TPG", "OnToolMasterDataReaded T1 Tool", "OnViewChange 0 TPG",
          "OnAbort 7 gesperrt",
          "OnAbort 5 master-data record BAD is not well-formed XML: Start-end tags mismatch at "
          "offset 5"}));
  EXPECT_EQ(RaisedBy([&] { view.Item(1); }).number(), kSubscriptOutOfRange);
}

TEST_F(MasterDataViewTest, NothingArrivesAfterClosing) {
  view.SelectTool("T1", "", "", 1, "");
  view.CloseView();
  loop.Yield();
  EXPECT_TRUE(answers.lines.empty());
}

TEST(MasterDataRecords, OversizedOrElementlessTextIsRefused) {
  EXPECT_EQ(RaisedBy([] {
              ParseMasterData("K", std::string(kMaxMasterDataRecord + 1, ' '));
            }).description(),
            "master-data record K is larger than 1048576 bytes");
  EXPECT_EQ(RaisedBy([] { ParseMasterData("K", "<!-- x -->"); }).description(),
            "master-data record K is not well-formed XML: No document element found at offset 10");
  EXPECT_EQ(
      ParseMasterData("K", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>")->XmlNode().text().get(),
      std::string("&e;"));
}

TEST(FolderMasterData, FileNamesEncodeWhatNoFileNameMayHold) {
  const struct {
    const char* tool;
    const char* file;
  } kCases[] = {
      {"T12", "T12.xml"},     {"DRILL_8.5-HSS", "DRILL_8.5-HSS.xml"},
      {"T/12", "T%2F12.xml"}, {"A\\B:C*?\"<>|", "A%5CB%3AC%2A%3F%22%3C%3E%7C.xml"},
      {".", "%2E.xml"},       {"..", "%2E..xml"},
      {"50%", "50%25.xml"},   {"Fr\xc3\xa4ser 1", "Fr%C3%A4ser%201.xml"},
      {"t12", "t12.xml"},
  };
  for (const auto& c : kCases) EXPECT_EQ(RecordFileName(c.tool), c.file) << c.tool;
  EXPECT_EQ(RecordFileName(std::string("N\0L", 3)), "N%00L.xml");
}

TEST(FolderMasterData, ReadsRecordFilesOfTheFolder) {
  testing::TempFolder temp{"tpgsim-md"};
  std::ofstream(temp.path() / "T%2F12.xml") << "<Tool/>";
  std::ofstream(temp.path() / "BIG.xml") << std::string(kMaxMasterDataRecord + 1, ' ');
  fs::create_directory(temp.path() / "DIR.xml");
  ASSERT_EQ(::mkfifo((temp.path() / "PIPE.xml").c_str(), 0600), 0);
  FolderMasterDataStore store(temp.path());
  EXPECT_EQ(store.Find("T/12"), "T/12");
  EXPECT_EQ(store.Read("T/12"), "<Tool/>");
  EXPECT_EQ(store.Find("T12"), std::nullopt);
  EXPECT_EQ(store.Find(""), std::nullopt);
  EXPECT_EQ(store.Find("DIR"), std::nullopt);
  EXPECT_EQ(RaisedBy([&] { store.Read("BIG"); }).number(), kInvalidArgument);
  EXPECT_EQ(RaisedBy([&] { store.Read("GONE"); }).number(), kFileNotFound);
  EXPECT_EQ(store.Find("PIPE"), std::nullopt);
  EXPECT_EQ(RaisedBy([&] { store.Read("PIPE"); }).number(), kPathFileAccessError);
  EXPECT_EQ(RaisedBy([&] { store.Read("DIR"); }).number(), kPathFileAccessError);
  EXPECT_EQ(RaisedBy([&] { store.Find(std::string(300, 'x')); }).number(), kBadFileNameOrNumber);
}

TEST(FolderMasterData, TheRealHostViewsTheFolderOfItsSettings) {
  testing::TempFolder temp{"tpgsim-md"};
  fs::create_directory(temp.path() / "md");
  std::ofstream(temp.path() / "md" / "T1.xml") << "<Tool><DataElem Index='1'/></Tool>";
  HostSettings settings = DefaultHostSettings(temp.path() / "data");
  std::ostringstream console;
  {
    RealHost without(settings, {&console, false});
    EXPECT_EQ(RaisedBy([&] { without.host().create_view(); }).number(), kNotSupported);
  }
  ApplyHostSettings("[masterdata]\nfolder=md\n", "test", temp.path(), settings);
  EXPECT_EQ(settings.master_data_folder, temp.path() / "md");
  RealHost real(settings, {&console, false});
  std::shared_ptr<ToolMasterDataView> view = real.host().create_view();
  Answers answers;
  view->SetEventSink(&answers);
  view->SelectTool("T1", "", "", 1, "");
  real.loop().Yield();
  auto record = real.host().create_record();
  record->SetRecordKey(view->Item(1)->RecordKey());
  view->ReadToolMasterData(record, 1, "", -1, "", 0);
  real.loop().Yield();
  EXPECT_EQ(answers.lines,
            (std::vector<std::string>{"OnViewChange 1 ", "OnToolMasterDataReaded T1 Tool"}));

  settings.master_data_folder = temp.path() / "missing";
  EXPECT_EQ(RaisedBy([&] { RealHost bad(settings, {&console, false}); }).number(), kPathNotFound);
}

TEST(FolderMasterData, TheExampleRecordsGiveTheirTelegrams) {
  FolderMasterDataStore store(fs::path(TPGSIM_SOURCE_DIR) / "examples" / "masterdata");
  testing::RecordingTrace trace;
  const struct {
    const char* tool;
    const char* start;  // of the telegram
  } kCases[] = {
      {"FACEMILL_D63", "|FACEMILL_D63|Schneide|1|TC_DP|3|45|TC_DP|4||TC_DP|5||TC_DP|6|31.5|"},
      {"DRILL_D8.5", "|DRILL_D8.5|Schneide|1|TC_DP|3|120.25|"},
      {"TAP_M10/1.5", "|TAP_M10/1.5|Schneide|1|TC_DP|3|95|"},
      {"CENTER_DRILL", "|CENTER_DRILL|"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(store.Find(c.tool), c.tool);
    auto record = ParseMasterData(c.tool, store.Read(c.tool));
    const std::string telegram = BuildGeometryTelegram(trace, record->XmlNode(), c.tool)
                                     .value_or(TelegramWithoutMasterData(c.tool));
    EXPECT_EQ(telegram.rfind(c.start, 0), 0u) << telegram;
  }
  EXPECT_TRUE(trace.lines.empty());
}

}  // namespace
}  // namespace tpgsim
