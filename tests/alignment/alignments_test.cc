// The two alignments over the virtual NC: output independent of the pipe's pieces, the NC
// settings back after every way out, copies that do not complete, hostile tool
// identifiers, a second alignment during the yields of a first, and bad NC files.
#include "alignment/alignments.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/memory/memory_file_system.h"
#include "host/nc/virtual_nc.h"
#include "host/nc/virtual_nc_link.h"
#include "host/profile_file_store.h"
#include "ncaccess/dh_tool.h"
#include "support/basic_test_host.h"
#include "support/recording_trace.h"

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kUpload = "$MN_UPLOAD_MD_CHANGES_ONLY";
constexpr const char* kStyle = "$MN_MD_FILE_STYLE";
constexpr const char* kInitial = "C:\\Data\\Initial.ini";
constexpr const char* kToIni = "C:\\Data\\to_ini.ini";
constexpr const char* kSettings = "C:\\Settings\\states\\DozoRoroDuz.ini";

// The memory file system whose writers of one path fail at their nth write.
class BreakingFiles : public MemoryFileSystem {
 public:
  std::unique_ptr<FileWriter> OpenWrite(const std::string& path) override {
    if (path == break_path && break_after < 0) throw Failure::PathFileAccess();
    auto inner = MemoryFileSystem::OpenWrite(path);
    if (path != break_path) return inner;
    return std::make_unique<Breaking>(std::move(inner), break_after);
  }
  std::string break_path;
  int break_after = 0;  // below 0: the open fails

 private:
  class Breaking : public FileWriter {
   public:
    Breaking(std::unique_ptr<FileWriter> inner, int left) : inner_(std::move(inner)), left_(left) {}
    void Write(std::string_view bytes) override {
      if (left_-- == 0) throw Failure(kPathFileAccessError, "Disk full");
      inner_->Write(bytes);
    }
    void Close() override { inner_->Close(); }

   private:
    std::unique_ptr<FileWriter> inner_;
    int left_;
  };
};

const std::string kMachineData =
    "; machine data\n"
    "CHANDATA(1)\n"
    "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[0]=\"OLD\"\n"
    "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[1]=\"NEW\"\n"
    "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[2]=\"\"\n"
    "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[3]=\"\"\n"
    "N27860 $MC_PROCESSTIMER_MODE=H7\n"
    "N20310 $MC_TOOL_MANAGEMENT_MASK=H1FFFFFF\n"
    "N22562 $MC_TOOL_CHANGE_ERROR_MODE=5\n"
    "N18170 $MN_MM_NUM_MAX_FUNC_NAMES=100 ; comment\n"
    "N19160 $ON_TECHNO_FUNCTION_MASK=H5\n"
    "N30130 $MA_CTRLOUT_TYPE[0,AX1]=1\n"
    "N30130 $MA_CTRLOUT_TYPE[0,AX2]=1\n"
    "M17\n"
    "unfinished";

const std::string kToolOffsets =
    "%_N_TO_INI\n"
    "$TC_TP2[1]=\"PRE\"\n"
    "CHANDATA(1)\n"
    "$TC_TP2[03]=\"DRILL10\" ' drill\n"
    "$TC_TP8[3]=6\n"
    "$TC_DP1[3,1]=120\n"
    "CHANDATA(2)\n"
    "$TC_TP2[5]=\"MILL\"\n"
    "$TC_TP8[5]=2\n"
    "M17\n";

class AlignmentTest : public ::testing::Test {
 public:
  AlignmentTest() {
    t.files.AddFolder("C:\\Data");
    t.files.AddFolder("C:\\Settings\\states");
    t.host.create_link = [this]() -> std::shared_ptr<VexaHelper> {
      return std::make_shared<VirtualNcLink>(nc, [this](const NcLinkRecord& r) {
        if (r.op == "poke") pokes.push_back(*r.item + "=" + *r.data);
      });
    };
    nc->AddFile("/NC/_N_INITIAL_INI", kMachineData);
    nc->AddFile("/NC/_N_TO_INI", kToolOffsets);
    nc->SetVariable(kUpload, "1");
    nc->SetVariable(kStyle, "3");
  }

  bool MD() { return MD_Update(t.host, module, Tool(), "C:\\Data"); }
  bool TO() { return TO_Update(t.host, module, Tool(), "C:\\Data"); }
  DhTool& Tool() {
    if (!tool) tool.emplace(t.host);
    return *tool;
  }
  std::string File(const char* path) { return t.files.ReadFile(path); }
  Lines Errors() const {
    Lines errors;
    for (const auto& line : t.trace.lines) {
      if (line.rfind("E ", 0) == 0) errors.push_back(line);
    }
    return errors;
  }
  bool SettingsAsBefore() const {
    return nc->Variable(kUpload) == "1" && nc->Variable(kStyle) == "3";
  }

  testing::BasicTestHost<BreakingFiles, testing::RecordingTrace> t;
  std::shared_ptr<VirtualNc> nc = std::make_shared<VirtualNc>(t.files);
  ModuleState module;
  std::optional<DhTool> tool;
  Lines pokes;
};

TEST_F(AlignmentTest, MachineDataFileAsSpecified) {
  EXPECT_TRUE(MD());
  EXPECT_EQ(File(kInitial),
            "; machine data\n\r\n"
            "CHANDATA(1)\n\r\n"
            "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[0]=\"OLD\"\n\r\n"
            "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[1]=\"NEW\"\n\r\n"
            "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[2]=\"SETPIECE\"\n\r\n"
            "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[3]=\"TPGPIECE\"\n\r\n"
            "N27860 $MC_PROCESSTIMER_MODE=HF7\n\r\n"
            "N20310 $MC_TOOL_MANAGEMENT_MASK=HFFBFFF\n\r\n"
            "N22562 $MC_TOOL_CHANGE_ERROR_MODE=7\n\r\n"
            "N18170 $MN_MM_NUM_MAX_FUNC_NAMES=32000\n\r\n"
            "\r\n"
            "N30130 $MA_CTRLOUT_TYPE[0,AX1]=0\n\r\n"
            "N30130 $MA_CTRLOUT_TYPE[0,AX2]=0\n\r\n"
            "M17\n\r\n");
  EXPECT_EQ(pokes, (Lines{"$MN_UPLOAD_MD_CHANGES_ONLY=0", "$MN_MD_FILE_STYLE=2",
                          "$MN_UPLOAD_MD_CHANGES_ONLY=1", "$MN_MD_FILE_STYLE=3"}));
  EXPECT_EQ(Errors(), Lines{});
  EXPECT_FALSE(module.g_PipeCopyRunning);
}

TEST_F(AlignmentTest, ToolOffsetFileAndSettingsAsSpecified) {
  EXPECT_TRUE(TO());
  EXPECT_EQ(File(kToIni),
            "%_N_TO_INI\n\r\n"
            "$TC_TP2[1]=\"PRE\"\n\r\n"
            "CHANDATA(1)\n\r\n"
            "$TC_TP2[3]=\"DRILL10\"\n\r\n"
            "$TC_TP8[3]=2\n\r\n"
            "$TC_DP1[3,1]=120\n\r\n"
            "CHANDATA(2)\n\r\n"
            "$TC_TP2[5]=\"MILL\"\n\r\n"
            "$TC_TP8[5]=2\n\r\n"
            "M17\n\r\n");
  EXPECT_EQ(File(kSettings),
            "[TOOLS_CH]\r\nPRE=1\r\n[TOOLS_CH1]\r\nDRILL10=3\r\n[TOOLS_CH2]\r\nMILL=5\r\n");
  EXPECT_EQ(t.trace.lines, (Lines{"T 6102 TO_Update: Now=1970-01-01 00:00:00",
                                  "T 6102 $TC_TP8[3]=6\n -> patched to 2"}));
}

// The output is the same whatever size the pipe's pieces have.
TEST_F(AlignmentTest, OutputDoesNotDependOnThePieceSize) {
  const std::string md_file =
      kMachineData + "\nN10712 X[4]=\"#\"\n#\n##\n" + std::string(3000, 'x') + "\n";
  nc->AddFile("/NC/_N_INITIAL_INI", md_file);
  nc->SetPipeChunk(1 << 20);
  ASSERT_TRUE(MD());
  ASSERT_TRUE(TO());
  const std::string md = File(kInitial), to = File(kToIni), settings = File(kSettings);
  for (const std::size_t size : {1u, 2u, 3u, 5u, 64u, 1000u}) {
    nc->SetPipeChunk(size);
    t.files.AddFile(kSettings, "");
    EXPECT_TRUE(MD()) << size;
    EXPECT_TRUE(TO()) << size;
    EXPECT_EQ(File(kInitial), md) << size;
    EXPECT_EQ(File(kToIni), to) << size;
    EXPECT_EQ(File(kSettings), settings) << size;
  }
}

struct WayOut {
  const char* name;
  std::function<void(AlignmentTest&)> arrange;
  bool result;
  const char* error;  // the alignment's own line
};

// The two settings are back to their values after every way out.
TEST_F(AlignmentTest, SettingsRestoredOnEveryWayOut) {
  const WayOut kCases[] = {
      {"success", [](AlignmentTest&) {}, true, ""},
      {"mapping refused", [](AlignmentTest& a) { a.nc->Refuse("MAP_ACC_NC"); }, true,
       "E 6102 20 102 MakeMap() Error: 13 Type mismatch"},
      {"file cannot be created",
       [](AlignmentTest& a) {
         a.t.files.break_path = kInitial;
         a.t.files.break_after = -1;
       },
       false, "E 6102 19 MD_Update() Path/File access error"},
      {"copy refused", [](AlignmentTest& a) { a.nc->Refuse("COPY_FROM_NC"); }, false,
       "E 6102 19 MD_Update() the copy from the NC was cut short (PIPESTATE 7)"},
      {"pipe cut", [](AlignmentTest& a) { a.nc->SetPipeCut(100); }, false,
       "E 6102 19 MD_Update() the copy from the NC was cut short (PIPESTATE 50)"},
      {"pipe refused", [](AlignmentTest& a) { a.nc->Refuse("@TOOLSIMPIPE"); }, false,
       "E 6102 19 MD_Update() the copy from the NC was cut short: the NC link refused the pipe "
       "(PIPESTATE 100)"},
      {"write fails in the middle",
       [](AlignmentTest& a) {
         a.t.files.break_path = kInitial;
         a.t.files.break_after = 5;
       },
       false, "E 6102 19 MD_Update() Disk full"},
  };
  for (const auto& c : kCases) {
    AlignmentTest& a = *this;
    a.nc = std::make_shared<VirtualNc>(a.t.files);
    a.nc->AddFile("/NC/_N_INITIAL_INI", kMachineData);
    a.nc->SetVariable(kUpload, "1");
    a.nc->SetVariable(kStyle, "3");
    a.nc->SetVariable("PIPESTATE", "7");
    a.t.files.break_path.clear();
    a.t.trace.lines.clear();
    a.pokes.clear();
    a.tool.reset();
    c.arrange(a);
    EXPECT_EQ(MD(), c.result) << c.name;
    EXPECT_TRUE(SettingsAsBefore()) << c.name;
    EXPECT_EQ(pokes.size(), 4u) << c.name;
    const Lines errors = Errors();
    const bool found =
        std::string(c.error).empty()
            ? std::none_of(errors.begin(), errors.end(),
                           [](const std::string& e) { return e.rfind("E 6102", 0) == 0; })
            : std::find(errors.begin(), errors.end(), c.error) != errors.end();
    EXPECT_TRUE(found) << c.name << ": " << ::testing::PrintToString(errors);
    EXPECT_FALSE(module.g_PipeCopyRunning) << c.name;
  }
}

// A copy that fails anywhere leaves the file of the last good copy byte for byte: the
// simulator never gets half a machine.
TEST_F(AlignmentTest, AFailedCopyLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::function<void(AlignmentTest&)> arrange;
    const char* md_error;
    const char* to_error;
  };
  const Case kCases[] = {
      {"pipe cut", [](AlignmentTest& a) { a.nc->SetPipeCut(60); },
       "E 6102 19 MD_Update() the copy from the NC was cut short (PIPESTATE 50)",
       "E 6102 18 TO_Update() the copy from the NC was cut short (PIPESTATE 50)"},
      {"NC file missing",
       [](AlignmentTest& a) {
         a.nc = std::make_shared<VirtualNc>(a.t.files);
         a.nc->SetVariable(kUpload, "1");
         a.nc->SetVariable(kStyle, "3");
       },
       "E 6102 19 MD_Update() the copy from the NC was cut short (PIPESTATE 105)",
       "E 6102 18 TO_Update() the copy from the NC was cut short (PIPESTATE 105)"},
      {"write fails in the middle",
       [](AlignmentTest& a) {
         a.t.files.break_path = kInitial;
         a.t.files.break_after = 5;
       },
       "E 6102 19 MD_Update() Disk full", nullptr},
      {"a type mismatch mid-file",
       [](AlignmentTest& a) {
         a.nc->AddFile("/NC/_N_TO_INI", "CHANDATA(1)\n$TC_TP2[1]=\"T1\"\n$TC_TP8[1]=x\nM17\n");
       },
       nullptr, "E 6102 18 TO_Update() Type mismatch"},
  };
  for (const auto& c : kCases) {
    t.files.AddFile(kInitial, "old machine data\r\n");
    t.files.AddFile(kToIni, "old tool offsets\r\n");
    nc = std::make_shared<VirtualNc>(t.files);
    nc->AddFile("/NC/_N_INITIAL_INI", kMachineData);
    nc->AddFile("/NC/_N_TO_INI", kToolOffsets);
    nc->SetVariable(kUpload, "1");
    nc->SetVariable(kStyle, "3");
    t.files.break_path.clear();
    tool.reset();
    c.arrange(*this);
    t.trace.lines.clear();
    EXPECT_EQ(MD(), c.md_error == nullptr) << c.name;
    EXPECT_EQ(TO(), c.to_error == nullptr) << c.name;
    if (c.md_error != nullptr) {
      EXPECT_EQ(File(kInitial), "old machine data\r\n") << c.name;
    }
    if (c.to_error != nullptr) {
      EXPECT_EQ(File(kToIni), "old tool offsets\r\n") << c.name;
    }
    const Lines errors = Errors();
    for (const char* error : {c.md_error, c.to_error}) {
      if (error == nullptr) continue;
      EXPECT_NE(std::find(errors.begin(), errors.end(), error), errors.end())
          << c.name << ": " << ::testing::PrintToString(errors);
    }
    EXPECT_TRUE(SettingsAsBefore()) << c.name;
    EXPECT_EQ(pokes.size() % 4, 0u) << c.name;
  }
  // The tools read before the mismatch are recorded all the same, in one write.
  EXPECT_EQ(t.profiles.ReadString(kSettings, "TOOLS_CH1", "T1", ""), "1");
}

TEST_F(AlignmentTest, NoPokesWhenTheSettingsAlreadyFit) {
  nc->SetVariable(kUpload, "0");
  nc->SetVariable(kStyle, "2");
  EXPECT_TRUE(MD());
  EXPECT_EQ(pokes, Lines{});
}

TEST_F(AlignmentTest, UnreadableSettingsEndBeforeTheFile) {
  nc->SetVariable(kStyle, "#");
  EXPECT_FALSE(MD());
  EXPECT_EQ(Errors(), Lines{"E 6102 19 MD_Update() Type mismatch"});
  EXPECT_EQ(pokes, Lines{});
  EXPECT_FALSE(t.files.FileExists(kInitial));
}

TEST_F(AlignmentTest, AMissingDataFolderIsTheAlignmentsFailure) {
  EXPECT_FALSE(MD_Update(t.host, module, Tool(), "C:\\Nowhere"));
  EXPECT_FALSE(TO_Update(t.host, module, Tool(), "C:\\Nowhere"));
  EXPECT_EQ(Errors(), (Lines{"E 6102 19 MD_Update() Path not found",
                             "E 6102 18 TO_Update() Path not found"}));
  EXPECT_TRUE(SettingsAsBefore());
}

// The mapping wait gives up 15 seconds after the state last changed, and the update goes
// on as after a failed mapping.
TEST_F(AlignmentTest, MappingWaitEndsAfterFifteenSecondsWithoutChange) {
  nc->SetStates("ToolSimTrans", {"0", "10", "40"});
  const Long start = t.loop.TickCount();
  EXPECT_TRUE(MD());
  const Long waited = t.loop.TickCount() - start;
  EXPECT_GT(waited, 15000);
  EXPECT_LT(waited, 15100);
  EXPECT_EQ(Errors(), Lines{"E 6102 20 102 MakeMap() Error: 440 the mapping state ToolSimTrans "
                            "stayed at 40 for 15 seconds"});
}

TEST_F(AlignmentTest, MappingFailureStateIsTraced) {
  nc->SetStates("ToolSimTrans", {"5", "105"});
  EXPECT_TRUE(MD());
  EXPECT_EQ(t.trace.lines.front(), "T 6102 101 Error on MAP_ACC_NC() : 105");
}

TEST_F(AlignmentTest, TemporaryMappingFilesAreDeleted) {
  t.files.AddFile("C:\\~tmp.nsk", "old");
  t.files.AddFile("C:\\~tmp.acc", "old");
  EXPECT_TRUE(MD());
  EXPECT_FALSE(t.files.FileExists("C:\\~tmp.nsk"));
  EXPECT_FALSE(t.files.FileExists("C:\\~tmp.acc"));
}

// A hostile identifier cannot change the settings file's structure nor lose its keys.
TEST_F(AlignmentTest, HostileIdentifiersLeaveTheSettingsFileWhole) {
  const std::string before = "[MISC]\r\nSKP=1\r\n[TOOLS_CH1]\r\nOLD=9\r\n";
  t.files.AddFile(kSettings, before);
  const std::string huge(100000, 'I');
  nc->AddFile("/NC/_N_TO_INI",
              "CHANDATA(1)\n"
              "$TC_TP2[1]=\"A=B\"\n"
              "$TC_TP2[2]=\"[MISC]\"\n"
              "$TC_TP2[3]=\";SKP\"\n"
              "$TC_TP2[4]=\"X]Y\"\n"
              "$TC_TP2[5]=\"" +
                  std::string("N\0L", 3) +
                  "\"\n"
                  "$TC_TP2[6]=\"SKP\"\n"
                  "$TC_TP2[7]=\"" +
                  huge +
                  "\"\n"
                  "CHANDATA(1]\n"
                  "$TC_TP2[8]=\"Z\"\n");
  EXPECT_TRUE(TO());
  const std::string after = File(kSettings);
  EXPECT_EQ(after.find('\0'), std::string::npos);
  ProfileFileStore store(t.files);
  EXPECT_EQ(store.ReadString(kSettings, "MISC", "SKP", "?"), "1");
  EXPECT_EQ(store.ReadString(kSettings, "TOOLS_CH1", "OLD", "?"), "9");
  EXPECT_EQ(store.ReadString(kSettings, "TOOLS_CH1", "SKP", "?"), "6");
  EXPECT_EQ(store.ReadString(kSettings, "TOOLS_CH1", "X]Y", "?"), "4");
  EXPECT_EQ(store.ReadString(kSettings, "TOOLS_CH1", huge, "?"), "7");
  EXPECT_EQ(store.ReadString(kSettings, "TOOLS_CH1", "A", "?"), "?");
  // A section name with "]" is refused as well.
  EXPECT_EQ(store.ReadString(kSettings, "TOOLS_CH1]", "Z", "?"), "?");
  // Every line of the file is a section or a key line; none came from an identifier's
  // "=" or line break.
  std::size_t sections = 0;
  for (std::size_t at = 0; (at = after.find("\r\n[", at)) != std::string::npos; ++at) ++sections;
  EXPECT_EQ(sections, 1u) << after.substr(0, 200);
}

// A second alignment started during the yields of a first fails at once with its own
// line; the first goes on and both files stay whole.
TEST_F(AlignmentTest, ASecondAlignmentDuringTheYieldsOfAFirstIsRefused) {
  nc->SetPipeChunk(8);
  bool md_inside = true, to_inside = true;
  int posted = 0;
  t.loop.Post([&] {
    ++posted;
    md_inside = MD_Update(t.host, module, Tool(), "C:\\Data");
    to_inside = TO_Update(t.host, module, Tool(), "C:\\Data");
  });
  ASSERT_TRUE(MD());
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(md_inside);
  EXPECT_FALSE(to_inside);
  EXPECT_EQ(Errors(),
            (Lines{"E 6102 19 MD_Update() another alignment is copying through the NC pipe",
                   "E 6102 18 TO_Update() another alignment is copying through the NC pipe"}));
  const std::string whole = File(kInitial);
  EXPECT_FALSE(t.files.FileExists(kToIni));
  EXPECT_TRUE(SettingsAsBefore());
  // Alone, the same alignment writes the same file.
  EXPECT_TRUE(MD());
  EXPECT_EQ(File(kInitial), whole);
}

struct BadInput {
  const char* name;
  std::string file;
  bool md;
  bool to;
};

// Whatever the NC's files hold, each alignment ends with a result and a whole file.
TEST_F(AlignmentTest, BadInputEndsWithAResult) {
  const std::string mb(1 << 20, 'M');
  const BadInput kCases[] = {
      {"no line feed", "N27860 $MC_X=7", true, true},
      {"lines without =", "N27860 X\nN22562 Y\n$TC_TP8[1]\n", true, false},
      {"unbalanced quotes", "N22562 $MC_Z=\"5\nN10712 T[0]=\"\n$TC_TP2[1]=\"A\n", true, false},
      {"huge hexadecimal", "N20310 $MC_Y=H" + std::string(5000, 'F') + "\n", true, true},
      {"index not a number", "N10712 T[zero]=\"\"\n$TC_TP2[one]=\"A\"\n", true, false},
      {"NUL bytes", std::string("N27860 $\0X=H7\n$TC_TP2[1]=\"\0\"\n\0\n", 27), true, true},
      {"a megabyte line", "N27860 $MC_X=" + mb + "\n$TC_TP8[1]=" + mb + "\n", true, false},
      {"a megabyte line with an apostrophe", "N18170 A=1 " + mb + "'\n'" + mb + "\n", true, false},
      {"empty", "", true, true},
  };
  for (const auto& c : kCases) {
    nc->AddFile("/NC/_N_INITIAL_INI", c.file);
    nc->AddFile("/NC/_N_TO_INI", c.file);
    EXPECT_EQ(MD(), c.md) << c.name;
    EXPECT_EQ(TO(), c.to) << c.name;
    EXPECT_TRUE(SettingsAsBefore()) << c.name;
    EXPECT_TRUE(t.files.FileExists(kInitial)) << c.name;
    EXPECT_TRUE(t.files.FileExists(kToIni)) << c.name;
  }
}

}  // namespace
}  // namespace tpgsim
