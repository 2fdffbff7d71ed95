// What only the native file system does: drive maps, case variants on a case-sensitive
// disk, chunked reading, replacing through a temporary file, permissions, FIFOs and
// devices.
#include "host/real/native_file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/failure_of.h"
#include "support/fifo.h"
#include "support/file_system_envs.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::FailureOf;
using testing::ReadLines;
using testing::TempFolder;
using testing::TestFifo;

// The names in a native folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Permission bits do not stop the superuser, so those tests cannot run as root.
bool PermissionsApply() { return ::geteuid() != 0; }

TEST(NativeFileSystem, MapsEveryDriveToItsFolder) {
  TempFolder c, d;
  d.Put("in.txt", "from d");
  NativeFileSystem files({{'C', c.path()}, {'d', d.path()}}, 'd');
  files.WriteFile(R"(C:\out.txt)", "to c");
  EXPECT_EQ(Names(c.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(files.ReadFile(R"(d:\in.txt)"), "from d");
  EXPECT_EQ(files.ReadFile(R"(\in.txt)"), "from d");
  EXPECT_EQ(files.NativePath(R"(C:\sub\..\out.txt)"), c.path() / "out.txt");
}

TEST(NativeFileSystem, UnmappedDriveIsPathNotFoundEverywhere) {
  TempFolder c;
  NativeFileSystem files({{'C', c.path()}}, 'C');
  const std::function<void()> operations[] = {
      [&] { files.FolderExists(R"(E:\)"); },  [&] { files.FileExists(R"(E:\x)"); },
      [&] { files.CreateFolder(R"(E:\x)"); }, [&] { files.FileLength(R"(E:\x)"); },
      [&] { files.OpenRead(R"(e:\x)"); },     [&] { files.ReadFile(R"(E:\x)"); },
      [&] { files.OpenWrite(R"(E:\x)"); },    [&] { files.WriteFile(R"(E:\x)", "x"); },
      [&] { files.DeleteFile(R"(E:\x)"); },
  };
  for (const auto& operation : operations) EXPECT_EQ(FailureOf(operation), kPathNotFound);
}

TEST(NativeFileSystem, RefusesABadDriveMap) {
  EXPECT_EQ(FailureOf([] { NativeFileSystem({{'1', "/tmp"}}, 'C'); }), kInvalidArgument);
  EXPECT_EQ(FailureOf([] { NativeFileSystem({}, '?'); }), kInvalidArgument);
  EXPECT_EQ(FailureOf([] { NativeFileSystem({}, 'C', 0); }), kInvalidArgument);
}

TEST(NativeFileSystem, PrefersTheExactNameThenTheFirstSortedVariant) {
  TempFolder c;
  for (const char* name : {"ab.txt", "Ab.txt", "AB.txt"}) c.Put(std::string("Dir/") + name, name);
  c.Put("dir/other.txt", "");
  NativeFileSystem files({{'C', c.path()}}, 'C');
  EXPECT_EQ(files.NativePath(R"(C:\Dir\Ab.txt)"), c.path() / "Dir/Ab.txt");
  EXPECT_EQ(files.NativePath(R"(C:\Dir\aB.TXT)"), c.path() / "Dir/AB.txt");
  EXPECT_EQ(files.NativePath(R"(C:\DIR\x.txt)"), c.path() / "Dir/x.txt");
  // Past the first missing name, the rest is kept as written.
  EXPECT_EQ(files.NativePath(R"(C:\dir\New\File.TXT)"), c.path() / "dir/New/File.TXT");
}

TEST(NativeFileSystem, ReadsTheSameLinesWithAnyBufferSize) {
  TempFolder c;
  const std::string content = "a\r\nbc\r\r\n\ndef\rg\n\r\n\0x\r\nlong line here\r"s;
  const std::vector<std::string> expected = {
      "a", "bc\r", "", "def\rg", "", "\0x"s, "long line here\r"};
  c.Put("f.txt", content);
  for (std::size_t buffer = 1; buffer <= content.size() + 1; ++buffer) {
    NativeFileSystem files({{'C', c.path()}}, 'C', buffer);
    auto reader = files.OpenRead(R"(C:\f.txt)");
    EXPECT_EQ(ReadLines(*reader), expected) << "buffer " << buffer;
    std::string after = "untouched";
    EXPECT_FALSE(reader->ReadLine(after));
  }
}

TEST(NativeFileSystem, ReplacesThroughATemporaryFileAndKeepsPermissions) {
  TempFolder c;
  c.Put("keep.ini", "old");
  fs::permissions(c.path() / "keep.ini", fs::perms::owner_read | fs::perms::owner_write);
  NativeFileSystem files({{'C', c.path()}}, 'C');
  files.WriteFile(R"(C:\KEEP.INI)", "new");
  EXPECT_EQ(Names(c.path()), std::vector<std::string>{"keep.ini"});
  EXPECT_EQ(files.ReadFile(R"(C:\keep.ini)"), "new");
  EXPECT_EQ(fs::status(c.path() / "keep.ini").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(NativeFileSystem, FailedReplaceLeavesTheOldFile) {
  if (!PermissionsApply()) GTEST_SKIP() << "permissions do not apply to root";
  TempFolder c;
  c.Put("ro/keep.ini", "old");
  fs::permissions(c.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  NativeFileSystem files({{'C', c.path()}}, 'C');
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\ro\keep.ini)", "new"); }), kPathFileAccessError);
  EXPECT_EQ(files.ReadFile(R"(C:\ro\keep.ini)"), "old");
  fs::permissions(c.path() / "ro", fs::perms::owner_all);
  EXPECT_EQ(Names(c.path() / "ro"), std::vector<std::string>{"keep.ini"});
}

TEST(NativeFileSystem, UnreadableFileHasALengthButNoContent) {
  if (!PermissionsApply()) GTEST_SKIP() << "permissions do not apply to root";
  TempFolder c;
  c.Put("secret.txt", "12345");
  fs::permissions(c.path() / "secret.txt", fs::perms::none);
  NativeFileSystem files({{'C', c.path()}}, 'C');
  EXPECT_TRUE(files.FileExists(R"(C:\secret.txt)"));
  EXPECT_EQ(files.FileLength(R"(C:\secret.txt)"), 5);
  EXPECT_EQ(FailureOf([&] { files.OpenRead(R"(C:\secret.txt)"); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.ReadFile(R"(C:\secret.txt)"); }), kPathFileAccessError);
}

// Opening a FIFO would wait for its other end and reading a device may never end, so
// neither is opened; they exist as files all the same and can be deleted.
TEST(NativeFileSystem, OpensOnlyRegularFiles) {
  TempFolder c;
  c.Put("plain.txt", "plain");
  TestFifo fifo(c.path() / "pipe");
  NativeFileSystem files({{'C', c.path()}, {'D', "/dev"}}, 'C');
  const std::function<void(const std::string&)> opens[] = {
      [&](const std::string& p) { files.OpenRead(p); },
      [&](const std::string& p) { files.ReadFile(p); },
      [&](const std::string& p) { files.OpenWrite(p)->Close(); },
      [&](const std::string& p) { files.FileLength(p); },
  };
  for (const char* path : {R"(C:\pipe)", R"(C:\PIPE)", R"(D:\null)"}) {
    EXPECT_TRUE(files.FileExists(path)) << path;
    EXPECT_FALSE(files.FolderExists(path)) << path;
    int n = 0;
    for (const auto& open : opens) {
      EXPECT_EQ(FailureOf([&] { open(path); }), kPathFileAccessError) << path << " op " << n++;
    }
  }
  // Renaming a new file over the FIFO would replace it.
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\pipe)", "x"); }), kPathFileAccessError);
  EXPECT_TRUE(fs::is_fifo(c.path() / "pipe"));
  EXPECT_EQ(Names(c.path()), (std::vector<std::string>{"pipe", "plain.txt"}));
  EXPECT_EQ(files.ReadFile(R"(C:\plain.txt)"), "plain");
  files.DeleteFile(R"(C:\pipe)");
  EXPECT_EQ(Names(c.path()), std::vector<std::string>{"plain.txt"});
}

}  // namespace
}  // namespace tpgsim
