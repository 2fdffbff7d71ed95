// The executable finds its examples wherever it lies: beside it, or in the data folder an
// installation gives it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

// Runs the executable at `exe` with `args`, its home in `home`; the exit status, and what
// it printed in `out`.
int RunCopy(const fs::path& exe, const std::string& args, const fs::path& home, std::string& out) {
  const fs::path printed = home / "printed.txt";
  const std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + home.string() +
                              "' '" + exe.string() + "' " + args + " >'" + printed.string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  out = testing::ReadNative(printed);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program found only in the copy of the examples proves which examples were used.
void CopyExamples(const fs::path& to) {
  const fs::path examples = fs::path(TPGSIM_SOURCE_DIR) / "examples";
  fs::create_directories(to);
  fs::copy(examples, to, fs::copy_options::recursive);
  fs::copy_file(to / "programs" / "MPF.DIR" / "MILL1.MPF",
                to / "programs" / "MPF.DIR" / "ONLYHERE.MPF");
}

TEST(MovedBinaryTest, FindsTheExamplesBesideItOrInItsInstalledDataFolder) {
  testing::TempFolder temp("tpgsim-moved");
  const struct {
    const char* exe;
    const char* examples;
  } kLayouts[] = {{"beside/tpgsim", "beside/examples"},
                  {"prefix/bin/tpgsim", "prefix/share/tpgsim/examples"}};
  fs::create_directory(temp.path() / "home");
  for (const auto& layout : kLayouts) {
    const fs::path exe = temp.path() / layout.exe;
    fs::create_directories(exe.parent_path());
    fs::copy_file(TPGSIM_EXECUTABLE, exe);
    CopyExamples(temp.path() / layout.examples);
    std::string out;
    EXPECT_EQ(RunCopy(exe, "run ONLYHERE", temp.path() / "home", out), 0) << out;
    EXPECT_NE(out.find("Program:   ONLYHERE"), std::string::npos) << out;
  }
  fs::remove(temp.path() / "home" / "printed.txt");
  EXPECT_TRUE(fs::is_empty(temp.path() / "home"));
}

}  // namespace
}  // namespace tpgsim
