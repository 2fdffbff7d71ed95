// `tpgsim update md|to` end to end: the real host over a temporary copy of the example NC
// folder, on a fresh data folder; what it prints, the files it writes, the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/command_outcome.h"
#include "support/failing_stream.h"
#include "support/temp_folder.h"

// The command lives with the executable, which the test binary does not link.
#include "update_command.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using testing::ReadNative;

using testing::Outcome;

class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() {
    fs::copy(fs::path(TPGSIM_SOURCE_DIR) / "examples" / "nc", nc, fs::copy_options::recursive);
    where.xdg_data_home = (root / "data").string();
    where.xdg_config_home = (root / "config").string();
  }
  // What the command prints goes to `to` when given, else into the outcome.
  Outcome Run(std::vector<std::string> args, std::ostream* to = nullptr) {
    return testing::RunSubcommand<UpdateOptions>(
        "update", std::move(args), AddUpdateOptions,
        [&](const UpdateOptions& options, std::ostream& out, std::ostream& err) {
          return RunUpdate(options, where, {&err, false}, to != nullptr ? *to : out);
        });
  }
  fs::path DriveC() const { return root / "data" / "tpgsim" / "drive_c"; }

  testing::TempFolder temp{"tpgsim-update"};
  const fs::path& root = temp.path();
  const fs::path nc = root / "nc";
  HostLocations where;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(UpdateCommandTest, MachineDataOfTheExampleOnAFreshMachine) {
  const std::string variables = ReadNative(nc / "variables.ini");
  const Outcome run = Run({"md", "--nc", nc.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "setting $MN_UPLOAD_MD_CHANGES_ONLY: switched for the copy to 0\n"
                       "setting $MN_MD_FILE_STYLE: switched for the copy to 2\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out,
                       "line 9: N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[2]=\"\"\n"
                       "     -> N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[2]=\"SETPIECE\"\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out,
                       "line 16: N19160 $ON_TECHNO_FUNCTION_MASK=H4\n"
                       "      -> (empty line)\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out,
                       "setting $MN_UPLOAD_MD_CHANGES_ONLY: restored to 1\n"
                       "setting $MN_MD_FILE_STYLE: restored to 3\n"
                       "33 lines, 20 rewritten\n"))
      << run.out;
  const std::string written = ReadNative(DriveC() / "Data" / "Initial.ini");
  EXPECT_TRUE(Contains(written, "N27860 $MC_PROCESSTIMER_MODE=HF7\n\r\n"));
  EXPECT_TRUE(Contains(written, "N22562 $MC_TOOL_CHANGE_ERROR_MODE=H12\n\r\n"));
  // The NC's settings are back as they were, byte for byte.
  EXPECT_EQ(ReadNative(nc / "variables.ini"), variables);
}

TEST_F(UpdateCommandTest, ToolOffsetsRecordTheToolsOfBothChannels) {
  const Outcome run = Run({"to", "--nc", nc.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "line 10: $TC_TP2[02]=\"DRILL_D8\" ' spare drill\n"
                       "      -> $TC_TP2[2]=\"DRILL_D8\"\n"))
      << run.out;
  // The tools are recorded in one write of the settings file once the copy is through.
  EXPECT_TRUE(Contains(run.out,
                       "tool FACEMILL_D63 in [TOOLS_CH1]: recorded as 1\n"
                       "tool DRILL_D8 in [TOOLS_CH1]: recorded as 2\n"
                       "tool TURN_R08 in [TOOLS_CH2]: recorded as 1\n"
                       "18 lines, 3 rewritten\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "18 lines, 3 rewritten\n")) << run.out;
  EXPECT_EQ(ReadNative(DriveC() / "Settings" / "states" / "DozoRoroDuz.ini"),
            "[TOOLS_CH1]\r\nFACEMILL_D63=1\r\nDRILL_D8=2\r\n[TOOLS_CH2]\r\nTURN_R08=1\r\n");
  EXPECT_TRUE(Contains(ReadNative(DriveC() / "Data" / "to_ini.ini"), "$TC_TP8[1]=10\n\r\n"));
}

// A name the settings file refuses is listed as not recorded in its place among the
// others, which are recorded.
TEST_F(UpdateCommandTest, AToolTheSettingsFileRefusesIsListedInItsPlace) {
  {
    std::ofstream file(nc / "nc" / "_N_TO_INI", std::ios::binary | std::ios::trunc);
    file << "%_N_TO_INI\nCHANDATA(1)\n$TC_TP2[1]=\"FIRST\"\n$TC_TP2[2]=\"A=B\"\n"
            "$TC_TP2[3]=\"LAST\"\nM17\n";
  }
  const Outcome run = Run({"to", "--nc", nc.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "tool FIRST in [TOOLS_CH1]: recorded as 1\n"
                       "tool A=B in [TOOLS_CH1]: not recorded (the settings file refuses this "
                       "name)\n"
                       "tool LAST in [TOOLS_CH1]: recorded as 3\n"))
      << run.out;
  EXPECT_EQ(ReadNative(DriveC() / "Settings" / "states" / "DozoRoroDuz.ini"),
            "[TOOLS_CH1]\r\nFIRST=1\r\nLAST=3\r\n");
}

TEST_F(UpdateCommandTest, AFailedAlignmentExitsWithOneAndItsReason) {
  fs::remove(nc / "nc" / "_N_TO_INI");
  const Outcome missing = Run({"to", "--nc", nc.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err,
                       "tpgsim update to: the alignment failed: TO_Update() the copy from the NC "
                       "was cut short (PIPESTATE 105)\n"))
      << missing.err;

  std::ofstream(nc / "nc" / "_N_TO_INI") << "CHANDATA(1)\n$TC_TP8[1]=on\n";
  const Outcome bad = Run({"to", "--nc", nc.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Contains(bad.err, "the alignment failed: TO_Update() Type mismatch\n")) << bad.err;
}

TEST_F(UpdateCommandTest, NcBytesThatCouldSteerATerminalAreShownAsEscapes) {
  // An escape sequence, a C1 control (CSI), a byte that is not UTF-8 and a backslash in a
  // tool name.
  std::ofstream(nc / "nc" / "_N_TO_INI", std::ios::binary)
      << "CHANDATA(1)\n$TC_TP2[01]=\"A\x1b[31mB\xc2\x9b\xff\\\"\n";
  const Outcome run = Run({"to", "--nc", nc.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "line 2: $TC_TP2[01]=\"A\\x1B[31mB\\xC2\\x9B\\xFF\\\\\"\n"))
      << run.out;
  EXPECT_TRUE(
      Contains(run.out, "tool A\\x1B[31mB\\xC2\\x9B\\xFF\\\\ in [TOOLS_CH1]: recorded as 1\n"))
      << run.out;
  EXPECT_FALSE(Contains(run.out, "\x1b")) << run.out;
  EXPECT_FALSE(Contains(run.out, "\xc2\x9b")) << run.out;
}

// Every file of the data folder with its bytes: what a failed run must leave unchanged
// (and without a temporary beside it).
std::vector<std::pair<std::string, std::string>> FolderBytes(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.emplace_back(entry.path().filename().string(), ReadNative(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(UpdateCommandTest, AFailedAlignmentLeavesTheLastGoodFileAndTheNcSettings) {
  ASSERT_EQ(Run({"md", "--nc", nc.string()}).status, 0);
  ASSERT_EQ(Run({"to", "--nc", nc.string()}).status, 0);
  const auto before = FolderBytes(DriveC() / "Data");
  const std::string variables = ReadNative(nc / "variables.ini");
  struct Case {
    const char* name;
    const char* what;
    std::function<void(const fs::path& file)> spoil;
  };
  const Case kCases[] = {
      {"missing NC file", "md", [](const fs::path& f) { fs::remove(f); }},
      {"NC file is a folder", "md",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
      {"NC file is a FIFO", "to",
       [](const fs::path& f) {
         fs::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       }},
      {"NC file is a device", "md",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink("/dev/zero", f);
       }},
      {"a link leading out of the NC folder", "to",
       [this](const fs::path& f) {
         std::ofstream(root / "outside") << "CHANDATA(1)\n$TC_TP2[1]=\"OUT\"\n";
         fs::remove(f);
         fs::create_symlink(root / "outside", f);
       }},
      {"a type mismatch mid-file", "to",
       [](const fs::path& f) {
         std::ofstream(f, std::ios::trunc) << "CHANDATA(1)\n$TC_TP2[1]=\"T\"\n$TC_TP8[1]=on\n";
       }},
  };
  for (const auto& c : kCases) {
    const fs::path file =
        nc / "nc" / (std::string(c.what) == "md" ? "_N_INITIAL_INI" : "_N_TO_INI");
    const fs::path kept = root / "kept";
    fs::remove_all(kept);
    fs::copy(file, kept);
    c.spoil(file);
    const Outcome run = Run({c.what, "--nc", nc.string()});
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, "the alignment failed")) << c.name << ": " << run.err;
    EXPECT_EQ(FolderBytes(DriveC() / "Data"), before) << c.name;
    EXPECT_EQ(ReadNative(nc / "variables.ini"), variables) << c.name;
    fs::remove_all(file);
    fs::copy(kept, file);
  }
  // The tool read before the mismatch is recorded; nothing else in the settings changed.
  EXPECT_EQ(ReadNative(DriveC() / "Settings" / "states" / "DozoRoroDuz.ini"),
            "[TOOLS_CH1]\r\nFACEMILL_D63=1\r\nDRILL_D8=2\r\nT=1\r\n[TOOLS_CH2]\r\nTURN_R08=1\r\n");
}

// Raises a signal in the process when a text passes through it: a signal that arrives
// mid-copy, at a known line.
class SignalAt : public std::stringbuf {
 public:
  SignalAt(std::string text, int signal) : text_(std::move(text)), signal_(signal) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!sent_ &&
        std::string_view(s, static_cast<std::size_t>(n)).find(text_) != std::string::npos) {
      sent_ = true;
      std::raise(signal_);
    }
    return std::stringbuf::xsputn(s, n);
  }

 private:
  std::string text_;
  int signal_;
  bool sent_ = false;
};

TEST_F(UpdateCommandTest, ASignalMidCopyRestoresTheNcAndKeepsTheOldFile) {
  ASSERT_EQ(Run({"md", "--nc", nc.string()}).status, 0);
  ASSERT_EQ(Run({"to", "--nc", nc.string()}).status, 0);
  const auto before = FolderBytes(DriveC() / "Data");
  const std::string variables = ReadNative(nc / "variables.ini");
  static volatile std::sig_atomic_t own = 0;
  struct sigaction mine {};
  mine.sa_handler = [](int) { own = 1; };
  struct sigaction previous {};
  ::sigaction(SIGINT, &mine, &previous);
  struct Case {
    const char* what;
    const char* line;  // a rewritten line in the middle of the example
    int signal;
  };
  for (const auto& [what, line, signal] :
       {Case{"md", "line 9:", SIGINT}, Case{"to", "line 10:", SIGTERM}}) {
    SignalAt buffer(line, signal);
    std::ostream out(&buffer);
    const Outcome run = Run({what, "--nc", nc.string()}, &out);
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_TRUE(Contains(run.err, signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "is left as it was, the NC's settings are restored")) << run.err;
    EXPECT_EQ(FolderBytes(DriveC() / "Data"), before) << what;
    EXPECT_EQ(ReadNative(nc / "variables.ini"), variables) << what;
  }
  // The handler before the command is back.
  std::raise(SIGINT);
  EXPECT_EQ(own, 1);
  ::sigaction(SIGINT, &previous, nullptr);
}

TEST_F(UpdateCommandTest, OutputThatCannotBeWrittenExitsWithTwo) {
  testing::FailingStream full;
  const Outcome run = Run({"md", "--nc", nc.string()}, &full);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err,
                       "tpgsim update md: cannot write what the alignment changed to standard "
                       "output\n"))
      << run.err;
  // The alignment itself ran through.
  EXPECT_TRUE(Contains(ReadNative(DriveC() / "Data" / "Initial.ini"),
                       "N27860 $MC_PROCESSTIMER_MODE=HF7\n\r\n"));
}

TEST_F(UpdateCommandTest, SetUpProblemsExitWithTwo) {
  EXPECT_EQ(Run({"md"}).status, 2);
  EXPECT_TRUE(Contains(Run({"md"}).err, "no NC folder")) << Run({"md"}).err;
  EXPECT_EQ(Run({"xx", "--nc", nc.string()}).status, 2);
  EXPECT_EQ(Run({"md", "--nc", (root / "missing").string()}).status, 2);
}

}  // namespace
}  // namespace tpgsim
