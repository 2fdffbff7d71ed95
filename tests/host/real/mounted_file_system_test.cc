// Mounts: which paths reach the native folder, which stay on the inner file system, and
// that a path entering a mount cannot climb out of it, with ".." or through a link.
#include "host/real/mounted_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/memory/memory_file_system.h"
#include "support/failure_of.h"
#include "support/fifo.h"
#include "support/file_operations.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMount = R"(P:\Add_on\sim_contr)";

using testing::FailureOf;

class MountedFileSystemTest : public ::testing::Test {
 protected:
  MountedFileSystemTest() {
    fs::create_directories(root / "protocols");
    files.Mount(kMount, root / "protocols");
  }
  void PutNative(const std::string& relative, const std::string& bytes) {
    temp.Put("protocols/" + relative, bytes);
  }
  std::string Native(const std::string& relative) { return temp.Read("protocols/" + relative); }

  testing::TempFolder temp{"tpgsim-mount"};
  const fs::path& root = temp.path();
  MemoryFileSystem inner{'C'};
  MountedFileSystem files{inner, 'C'};
};

TEST_F(MountedFileSystemTest, RoutesByResolvedFolderWithoutRegardToCase) {
  PutNative("PART1.cdf", "native");
  inner.AddFile(R"(P:\Add_on\other.txt)", "inner");
  inner.AddFile(R"(P:\Add_on\sim_contr2\PART1.cdf)", "beside");
  inner.AddFile(R"(C:\Add_on\sim_contr\PART1.cdf)", "other drive");
  const struct {
    const char* path;
    const char* content;
  } kCases[] = {
      {R"(P:\Add_on\sim_contr\PART1.cdf)", "native"},
      {"p:/add_on/SIM_CONTR/part1.CDF", "native"},
      {R"(P:\Add_on\.\sim_contr\sub\..\PART1.cdf)", "native"},
      {R"(P:\Add_on\..\Add_on\sim_contr\PART1.cdf)", "native"},
      {R"(P:\Add_on\other.txt)", "inner"},
      {R"(P:\Add_on\sim_contr2\PART1.cdf)", "beside"},
      {R"(\Add_on\sim_contr\PART1.cdf)", "other drive"},
  };
  for (const auto& c : kCases) EXPECT_EQ(files.ReadFile(c.path), c.content) << c.path;
}

TEST_F(MountedFileSystemTest, EveryOperationReachesTheNativeFolder) {
  files.CreateFolder(R"(P:\Add_on\sim_contr\out)");
  files.WriteFile(R"(P:\Add_on\sim_contr\out\a.txt)", "first\r\nsecond\n");
  auto writer = files.OpenWrite(R"(P:\Add_on\sim_contr\b.txt)");
  writer->Write("streamed");
  writer->Close();

  EXPECT_TRUE(fs::is_directory(root / "protocols" / "out"));
  EXPECT_EQ(Native("out/a.txt"), "first\r\nsecond\n");
  EXPECT_EQ(Native("b.txt"), "streamed");
  EXPECT_TRUE(files.FileExists(R"(P:\Add_on\sim_contr\OUT\A.TXT)"));
  EXPECT_TRUE(files.FolderExists(R"(P:\Add_on\sim_contr\out\)"));
  EXPECT_EQ(files.FileLength(R"(P:\Add_on\sim_contr\b.txt)"), 8);
  auto reader = files.OpenRead(R"(P:\Add_on\sim_contr\out\a.txt)");
  std::string line;
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "first");
  files.DeleteFile(R"(P:\Add_on\sim_contr\b.txt)");
  EXPECT_FALSE(fs::exists(root / "protocols" / "b.txt"));
  EXPECT_TRUE(inner.Changes().empty());
}

TEST_F(MountedFileSystemTest, TheMountedFolderItselfExists) {
  EXPECT_TRUE(files.FolderExists(kMount));
  EXPECT_TRUE(files.FolderExists(R"(P:\Add_on\sim_contr\)"));
  EXPECT_FALSE(files.FileExists(kMount));
  EXPECT_EQ(FailureOf([&] { files.CreateFolder(kMount); }), kPathFileAccessError);
  EXPECT_EQ(files.MountedPath(kMount), root / "protocols");
  EXPECT_EQ(files.MountedPath(R"(P:\Add_on\x)"), std::nullopt);
}

TEST_F(MountedFileSystemTest, RefusesPathsThatClimbOutOfTheMount) {
  inner.AddFile(R"(P:\Add_on\other.txt)", "inner");
  PutNative("sub/x.txt", "x");
  const char* const kEscapes[] = {
      R"(P:\Add_on\sim_contr\..\other.txt)",
      R"(P:\Add_on\sim_contr\sub\..\..\other.txt)",
      "p:/add_on/sim_contr/../../Add_on/sim_contr/sub/x.txt",
      R"(P:\Add_on\sim_contr\..)",
  };
  for (const char* path : kEscapes) {
    EXPECT_EQ(FailureOf([&] { files.ReadFile(path); }), kPathFileAccessError) << path;
    EXPECT_EQ(FailureOf([&] { files.FileExists(path); }), kPathFileAccessError) << path;
    EXPECT_EQ(FailureOf([&] { files.WriteFile(path, "no"); }), kPathFileAccessError) << path;
  }
  EXPECT_EQ(files.ReadFile(R"(P:\Add_on\sim_contr\sub\..\sub\x.txt)"), "x");
  EXPECT_EQ(inner.ReadFile(R"(P:\Add_on\other.txt)"), "inner");
}

TEST_F(MountedFileSystemTest, TheLongestMountWins) {
  fs::create_directories(root / "deep");
  files.Mount(R"(P:\Add_on\sim_contr\deep)", root / "deep");
  std::ofstream(root / "deep" / "d.txt") << "deep";
  PutNative("deep/d.txt", "shadowed");
  EXPECT_EQ(files.ReadFile(R"(P:\Add_on\sim_contr\deep\d.txt)"), "deep");
  EXPECT_EQ(files.MountedPath(R"(P:\Add_on\sim_contr\deep\d.txt)"), root / "deep" / "d.txt");
}

TEST_F(MountedFileSystemTest, MountRefusesBadPrefixesAndMissingFolders) {
  EXPECT_EQ(FailureOf([&] { files.Mount(R"(P:\bad<name)", root); }), kBadFileNameOrNumber);
  EXPECT_EQ(FailureOf([&] { files.Mount(R"(P:\x)", root / "missing"); }), kPathNotFound);
}

TEST_F(MountedFileSystemTest, LinksMayLeadAroundTheMountButNotOutOfIt) {
  PutNative("sub/x.txt", "x");
  temp.Put("elsewhere/secret.txt", "secret");
  const fs::path mounted = root / "protocols";
  fs::create_directory_symlink("sub", mounted / "inside");
  fs::create_symlink(mounted / "sub" / "x.txt", mounted / "x_link.txt");
  fs::create_directory_symlink("../protocols/sub", mounted / "round_trip");
  fs::create_directory_symlink("../elsewhere", mounted / "out");
  fs::create_symlink(root / "elsewhere" / "secret.txt", mounted / "secret.txt");
  fs::create_directory_symlink("../..", mounted / "sub" / "climb");
  fs::create_symlink("../elsewhere/new.txt", mounted / "dangling.txt");

  EXPECT_EQ(files.ReadFile(R"(P:\Add_on\sim_contr\INSIDE\x.txt)"), "x");
  EXPECT_EQ(files.ReadFile(R"(P:\Add_on\sim_contr\x_link.txt)"), "x");
  EXPECT_EQ(files.FileLength(R"(P:\Add_on\sim_contr\round_trip\x.txt)"), 1);
  files.CreateFolder(R"(P:\Add_on\sim_contr\inside\made)");
  files.WriteFile(R"(P:\Add_on\sim_contr\round_trip\made\w.txt)", "w");
  EXPECT_EQ(Native("sub/made/w.txt"), "w");
  files.DeleteFile(R"(P:\Add_on\sim_contr\inside\made\w.txt)");
  EXPECT_FALSE(fs::exists(mounted / "sub" / "made" / "w.txt"));

  const char* const kEscapes[] = {
      R"(P:\Add_on\sim_contr\out)",
      R"(P:\Add_on\sim_contr\out\secret.txt)",
      R"(P:\Add_on\sim_contr\OUT\new)",
      R"(P:\Add_on\sim_contr\secret.txt)",
      R"(P:\Add_on\sim_contr\sub\climb\elsewhere\secret.txt)",
      R"(P:\Add_on\sim_contr\dangling.txt)",
  };
  for (const char* path : kEscapes) {
    for (const auto& operation : testing::EveryOperation(files)) {
      EXPECT_EQ(FailureOf([&] { operation.call(path); }), kPathFileAccessError)
          << operation.name << " " << path;
    }
    EXPECT_EQ(FailureOf([&] { files.MountedPath(path); }), kPathFileAccessError) << path;
  }
  EXPECT_EQ(temp.Read("elsewhere/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(root / "elsewhere" / "new"));
  EXPECT_FALSE(fs::exists(root / "elsewhere" / "new.txt"));
  EXPECT_TRUE(inner.Changes().empty());
}

TEST_F(MountedFileSystemTest, AFifoInTheMountIsNotOpened) {
  testing::TestFifo fifo(root / "protocols" / "PART1.cdf");
  EXPECT_TRUE(files.FileExists(R"(P:\Add_on\sim_contr\PART1.cdf)"));
  EXPECT_EQ(FailureOf([&] { files.OpenRead(R"(P:\Add_on\sim_contr\PART1.cdf)"); }),
            kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.ReadFile(R"(P:\Add_on\sim_contr\part1.CDF)"); }),
            kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.OpenWrite(R"(P:\Add_on\sim_contr\PART1.cdf)"); }),
            kPathFileAccessError);
}

}  // namespace
}  // namespace tpgsim
