// What only the native file system does: drive maps, case variants on a case-sensitive
// disk, chunked reading, replacing through a temporary file, permissions, links, FIFOs
// and devices.
#include "host/real/native_file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/real/native_files.h"
#include "support/failure_of.h"
#include "support/fifo.h"
#include "support/file_operations.h"
#include "support/file_system_envs.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::EveryOperation;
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

// Everything below a native folder: names (folders end in "/") and file contents; links
// are shown with their targets, not followed.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = testing::ReadNative(entry.path());
    }
  }
  return tree;
}

// The descriptors this process has open, once the replaced files handed to the closing
// thread are closed.
std::ptrdiff_t OpenFiles() {
  AwaitLateCloses();
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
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

// Pieces of whole lines, read one buffer ahead on the reader's thread: together they are
// the file, each ends at a line feed but the file's last, and a line longer than the
// buffer comes whole.
TEST(NativeFileSystem, HandsOutTheFileInPiecesOfWholeLines) {
  TempFolder c;
  std::string big;
  for (int i = 0; i < 3000; ++i) {
    big += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
    if (i % 500 == 0) big += std::string(700, 'L') + "\n";
  }
  const std::string short_file = "a\r\nbc\r\r\n\ndef\rg\n\r\n\0x\r\nlong line here\r"s;
  for (const std::string& content : {short_file, big, big + "end without a line feed"}) {
    c.Put("f.txt", content);
    for (const std::size_t buffer : {1u, 2u, 3u, 7u, 64u, 1000u, 4096u, 100000u}) {
      NativeFileSystem files({{'C', c.path()}}, 'C', buffer);
      auto reader = files.OpenRead(R"(C:\f.txt)");
      ASSERT_TRUE(reader->HandsOutText());
      std::string joined;
      std::string_view text;
      int pieces = 0;
      while (reader->ReadText(text)) {
        ASSERT_FALSE(text.empty());
        joined += text;
        ++pieces;
        if (joined.size() < content.size()) {
          EXPECT_EQ(text.back(), '\n') << buffer;
        }
        // Whole lines: what went before ended at a line feed.
        ASSERT_TRUE(joined.size() == text.size() ||
                    joined[joined.size() - text.size() - 1] == '\n');
      }
      EXPECT_EQ(joined, content) << "buffer " << buffer;
      EXPECT_FALSE(reader->ReadText(text));
      if (buffer >= 4096 && content.size() > buffer) {
        EXPECT_GT(pieces, 1);
      }
    }
  }
}

// A reader left before its end, with a read under way, closes cleanly.
TEST(NativeFileSystem, AReaderLeftMidFileEndsItsRead) {
  TempFolder c;
  c.Put("f.txt", std::string(100000, 'x') + "\n" + std::string(100000, 'y') + "\n");
  NativeFileSystem files({{'C', c.path()}}, 'C', 1000);
  for (int i = 0; i < 20; ++i) {
    auto reader = files.OpenRead(R"(C:\f.txt)");
    std::string_view text;
    ASSERT_TRUE(reader->ReadText(text));
    EXPECT_EQ(text.size(), 100001u);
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

// A replaced file is closed on a thread; more replacements than that thread lets wait are
// closed at once. Each one reads back at once, and none stays open.
TEST(NativeFileSystem, ReplacedFilesAreAllClosed) {
  TempFolder c;
  c.Put("keep.ini", "old");
  NativeFileSystem files({{'C', c.path()}}, 'C');
  const auto before = OpenFiles();
  for (int i = 0; i < 300; ++i) {
    const std::string content = "round " + std::to_string(i);
    files.WriteFile(R"(C:\keep.ini)", content);
    ASSERT_EQ(testing::ReadNative(c.path() / "keep.ini"), content);
  }
  EXPECT_EQ(OpenFiles(), before);
  EXPECT_EQ(Names(c.path()), std::vector<std::string>{"keep.ini"});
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

// Megabytes in pieces of every size go through the writing thread whole and in order; a
// writer dropped before Close leaves the old file and no temporary; none of the files
// is left open.
TEST(NativeFileSystem, ALargeReplacementIsWholeOnCloseAndAbsentWithout) {
  TempFolder c;
  c.Put("big.ini", "old");
  const auto open_files = OpenFiles;
  const auto before = open_files();
  auto owned = std::make_unique<NativeFileSystem>(NativeFileSystem::DriveMap{{'C', c.path()}}, 'C');
  NativeFileSystem& files = *owned;
  std::string expected;
  for (const bool close : {false, true, true}) {
    expected.clear();
    auto writer = files.OpenWrite(R"(C:\big.ini)");
    for (std::size_t i = 0, size = 1; expected.size() < (std::size_t{3} << 20); ++i) {
      const std::string piece(size, static_cast<char>('a' + i % 26));
      writer->Write(piece);
      expected += piece;
      size = size * 7 % 300007 + 1;  // 1 byte to about 300 KB, the buffer's size included
    }
    if (close) writer->Close();
    writer.reset();
    EXPECT_EQ(testing::ReadNative(c.path() / "big.ini"), close ? expected : "old");
    EXPECT_EQ(Names(c.path()), std::vector<std::string>{"big.ini"});
  }
  owned.reset();
  EXPECT_EQ(open_files(), before);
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

// Drive C is the folder "drive" beside a folder "outside"; links lead from one to the other.
class NativeLinkTest : public ::testing::Test {
 protected:
  NativeLinkTest() {
    temp.Put("drive/sub/real.txt", "inside");
    temp.Put("outside/secret.txt", "secret");
    fs::create_directories(temp.path() / "outside" / "dir");
    const fs::path drive = temp.path() / "drive";
    fs::create_symlink("sub/real.txt", drive / "in_file");
    fs::create_directory_symlink(drive / "sub", drive / "In_Dir");
    fs::create_directory_symlink("..", drive / "sub" / "up");
    fs::create_directory_symlink("../drive/sub", drive / "round_trip");
    fs::create_symlink(temp.path() / "outside" / "secret.txt", drive / "out_file");
    fs::create_directory_symlink("../outside", drive / "out_dir");
    fs::create_directory_symlink("../../outside", drive / "sub" / "climb");
    fs::create_symlink(temp.path() / "outside" / "new.txt", drive / "dangling_out");
    fs::create_symlink("loop", drive / "loop");
    fs::create_symlink("sub/new.txt", drive / "dangling_in");
    // Back in from outside: the way leads out all the same.
    fs::create_directory_symlink(drive / "sub", temp.path() / "outside" / "back");
    fs::create_symlink(drive / "sub" / "real.txt", temp.path() / "outside" / "back.txt");
  }

  TempFolder temp{"tpgsim-links"};
  NativeFileSystem files{{{'C', temp.path() / "drive"}}, 'C'};
};

TEST_F(NativeLinkTest, LinksThatStayInTheDriveWorkForEveryOperation) {
  const fs::path sub = temp.path() / "drive" / "sub";
  EXPECT_EQ(files.ReadFile(R"(C:\in_file)"), "inside");
  EXPECT_EQ(files.ReadFile(R"(C:\in_dir\REAL.txt)"), "inside");
  EXPECT_EQ(files.ReadFile(R"(C:\sub\up\sub\up\in_file)"), "inside");
  EXPECT_EQ(ReadLines(*files.OpenRead(R"(C:\round_trip\real.txt)")),
            std::vector<std::string>{"inside"});
  EXPECT_EQ(files.FileLength(R"(C:\In_Dir\real.txt)"), 6);
  EXPECT_TRUE(files.FileExists(R"(C:\in_file)"));
  EXPECT_TRUE(files.FolderExists(R"(C:\round_trip)"));
  EXPECT_FALSE(files.FolderExists(R"(C:\dangling_in)"));
  files.CreateFolder(R"(C:\In_Dir\made)");
  EXPECT_TRUE(fs::is_directory(sub / "made"));
  files.WriteFile(R"(C:\in_dir\made\w.txt)", "w");
  EXPECT_EQ(testing::ReadNative(sub / "made" / "w.txt"), "w");
  auto writer = files.OpenWrite(R"(C:\dangling_in)");
  writer->Write("through the link");
  writer->Close();
  EXPECT_EQ(testing::ReadNative(sub / "new.txt"), "through the link");
  files.DeleteFile(R"(C:\round_trip\made\w.txt)");
  EXPECT_FALSE(fs::exists(sub / "made" / "w.txt"));
  EXPECT_EQ(files.NativePath(R"(C:\in_dir\real.txt)"),
            temp.path() / "drive" / "In_Dir" / "real.txt");
}

TEST_F(NativeLinkTest, LinksOutOfTheDriveAreRefusedForEveryOperation) {
  const auto outside = Tree(temp.path() / "outside");
  const char* const kEscapes[] = {
      R"(C:\out_file)",
      R"(C:\OUT_FILE)",
      R"(C:\out_dir)",
      R"(C:\out_dir\secret.txt)",
      R"(C:\Out_Dir\DIR)",
      R"(C:\out_dir\dir\new.txt)",
      R"(C:\out_dir\new)",
      R"(C:\out_dir\new\deeper)",
      R"(C:\sub\climb\secret.txt)",
      R"(C:\sub\up\out_dir\)",
      R"(C:\dangling_out)",
      R"(C:\loop)",
      R"(C:\loop\x)",
      R"(C:\out_dir\back\real.txt)",
      R"(C:\out_dir\back.txt)",
  };
  for (const char* path : kEscapes) {
    for (const auto& operation : EveryOperation(files)) {
      EXPECT_EQ(FailureOf([&] { operation.call(path); }), kPathFileAccessError)
          << operation.name << " " << path;
    }
    EXPECT_EQ(FailureOf([&] { files.NativePath(path); }), kPathFileAccessError) << path;
  }
  EXPECT_EQ(Tree(temp.path() / "outside"), outside);
  EXPECT_TRUE(fs::is_symlink(temp.path() / "drive" / "out_file"));
}

TEST(NativeFileSystem, ADriveFolderMayItselfBeALink) {
  TempFolder temp;
  temp.Put("real/x.txt", "x");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "drive");
  fs::create_directory_symlink("../real", temp.path() / "real" / "self");
  NativeFileSystem files({{'C', temp.path() / "drive"}}, 'C');
  EXPECT_EQ(files.ReadFile(R"(C:\x.txt)"), "x");
  EXPECT_EQ(files.ReadFile(R"(C:\self\self\x.txt)"), "x");
  files.WriteFile(R"(C:\self\y.txt)", "y");
  EXPECT_EQ(temp.Read("real/y.txt"), "y");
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
