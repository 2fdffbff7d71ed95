#include "ncsim/folder_program_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_folder.h"

namespace tpgsim::sim {
namespace {

std::string Text(std::unique_ptr<std::istream> in) {
  if (!in) return "(none)";
  std::ostringstream text;
  text << in->rdbuf();
  return text.str();
}

// A subprogram is read once per run and each folder listed once: a repetition neither
// opens the file again nor looks into the folder again (with thousands of files there,
// every repetition used to list the folder anew).
TEST(FolderProgramSourceTest, EachSubprogramIsReadOnceAndEachFolderListedOnce) {
  testing::TempFolder temp{"tpgsim-subprograms"};
  temp.Put("MPF.DIR/MAIN.MPF", "L10\nM30\n");
  temp.Put("SPF.DIR/L10.SPF", "G1 X1\nM17\n");
  temp.Put("SPF.DIR/Pocket.spf", "G1 X2\n");
  auto source = FolderProgramSource::ForProgram(temp.path() / "MPF.DIR" / "MAIN.MPF");
  EXPECT_EQ(Text(source.Open("L10")), "G1 X1\nM17\n");
  EXPECT_EQ(Text(source.Open("pocket")), "G1 X2\n");
  std::filesystem::remove(temp.path() / "SPF.DIR" / "L10.SPF");
  temp.Put("SPF.DIR/LATE.SPF", "G1 X3\n");
  EXPECT_EQ(Text(source.Open("l10")), "G1 X1\nM17\n");  // as read the first time
  EXPECT_EQ(Text(source.Open("LATE")), "(none)");       // the folder was listed before it came
  EXPECT_EQ(Text(source.Open("..")), "(none)");
  EXPECT_EQ(Text(source.Open("SPF.DIR/L10")), "(none)");
  // The next run sees the folders as they are now.
  auto next = FolderProgramSource::ForProgram(temp.path() / "MPF.DIR" / "MAIN.MPF");
  EXPECT_EQ(Text(next.Open("L10")), "(none)");
  EXPECT_EQ(Text(next.Open("LATE")), "G1 X3\n");
}

}  // namespace
}  // namespace tpgsim::sim
