// What only the in-memory file system does: seeding, the record of changes, faults.
#include "host/memory/memory_file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_of.h"
#include "support/file_system_envs.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

using Change = MemoryFileSystem::Change;
using Kind = MemoryFileSystem::Change::Kind;

using testing::FailureOf;
using testing::ReadLines;

TEST(MemoryFileSystem, SeedingCreatesParentsAndIsNoChange) {
  MemoryFileSystem files;
  files.AddFile(R"(C:\Add_on\sim\P.cdf)", "p");
  files.AddFolder(R"(D:\Empty\Deeper\)");
  files.AddUnreadable(R"(C:\locked.txt)");
  EXPECT_TRUE(files.FolderExists(R"(c:\add_on\SIM)"));
  EXPECT_TRUE(files.FolderExists(R"(D:\Empty\Deeper)"));
  EXPECT_TRUE(files.FolderExists(R"(Q:\)"));
  EXPECT_TRUE(files.Changes().empty());
  EXPECT_EQ(FailureOf([&] { files.AddFile(R"(C:\Add_on\sim\P.cdf\x)", ""); }),
            kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.AddFile(R"(C:\Add_on)", ""); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.AddFolder(R"(C:\locked.txt)"); }), kPathFileAccessError);
}

TEST(MemoryFileSystem, RecordsEveryChangeInFirstChangeOrder) {
  MemoryFileSystem files;
  files.AddFile(R"(C:\Data\seed.ini)", "seed");
  files.AddFile(R"(C:\Data\old.txt)", "old");

  files.CreateFolder(R"(c:\Out\)");
  files.WriteFile(R"(C:\out\./Report.TXT)", "first");
  files.WriteFile(R"(C:\DATA\SEED.INI)", "changed");
  files.DeleteFile(R"(C:\Data\old.txt)");
  files.WriteFile(R"(C:\data\seed.ini)", "seed");  // back to the seed: still a change
  files.WriteFile(R"(C:\OUT\report.txt)", "second");
  auto writer = files.OpenWrite(R"(D:\stream.txt)");
  writer->Write("streamed");
  writer->Close();
  files.WriteFile(R"(C:\temp.txt)", "t");
  files.DeleteFile(R"(C:\temp.txt)");

  const std::vector<Change> expected = {
      {R"(C:\Out)", Kind::kFolder, ""},
      {R"(C:\out\Report.TXT)", Kind::kFile, "second"},
      {R"(C:\DATA\SEED.INI)", Kind::kFile, "seed"},
      {R"(C:\Data\old.txt)", Kind::kDeletedFile, ""},
      {R"(D:\stream.txt)", Kind::kFile, "streamed"},
      {R"(C:\temp.txt)", Kind::kDeletedFile, ""},
  };
  EXPECT_EQ(files.Changes(), expected);
}

TEST(MemoryFileSystem, UnreadableFileHasALengthButNoContent) {
  MemoryFileSystem files;
  files.AddUnreadable(R"(C:\locked.txt)", "12345");
  EXPECT_TRUE(files.FileExists(R"(C:\LOCKED.txt)"));
  EXPECT_EQ(files.FileLength(R"(C:\locked.txt)"), 5);
  EXPECT_EQ(FailureOf([&] { files.OpenRead(R"(C:\locked.txt)"); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.ReadFile(R"(C:\locked.txt)"); }), kPathFileAccessError);
  // Replacing it makes an ordinary file, as a rename over the native one would.
  files.WriteFile(R"(C:\locked.txt)", "mine");
  EXPECT_EQ(files.ReadFile(R"(C:\locked.txt)"), "mine");
}

TEST(MemoryFileSystem, FailingWritesChangeNothing) {
  MemoryFileSystem files;
  files.AddFile(R"(C:\Data\full.ini)", "kept");
  files.FailWrites(R"(c:\data\FULL.ini)");
  files.FailWrites(R"(C:\Data\new.ini)");
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\Data\full.ini)", "x"); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.OpenWrite(R"(C:\Data\full.ini)"); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\Data\new.ini)", "x"); }), kPathFileAccessError);
  EXPECT_EQ(files.ReadFile(R"(C:\Data\full.ini)"), "kept");
  EXPECT_FALSE(files.FileExists(R"(C:\Data\new.ini)"));
  EXPECT_TRUE(files.Changes().empty());
}

TEST(MemoryFileSystem, OpenReaderKeepsTheBytesItOpened) {
  MemoryFileSystem files;
  files.AddFile(R"(C:\log.txt)", "one\r\ntwo\r\n");
  auto reader = files.OpenRead(R"(C:\log.txt)");
  std::string line;
  ASSERT_TRUE(reader->ReadLine(line));
  files.WriteFile(R"(C:\log.txt)", "replaced");
  files.DeleteFile(R"(C:\log.txt)");
  EXPECT_EQ(ReadLines(*reader), std::vector<std::string>{"two"});
}

TEST(MemoryFileSystem, WriterBytesLandOnCloseOnly) {
  MemoryFileSystem files;
  {
    auto writer = files.OpenWrite(R"(C:\w.txt)");
    writer->Write("abc");
    EXPECT_FALSE(files.FileExists(R"(C:\w.txt)"));
  }
  EXPECT_FALSE(files.FileExists(R"(C:\w.txt)"));
  EXPECT_TRUE(files.Changes().empty());

  // Writes refused while the bytes were collected: Close fails, nothing is made.
  auto orphan = files.OpenWrite(R"(C:\orphan.txt)");
  orphan->Write("lost");
  files.FailWrites(R"(C:\orphan.txt)");
  EXPECT_EQ(FailureOf([&] { orphan->Close(); }), kPathFileAccessError);
  EXPECT_FALSE(files.FileExists(R"(C:\orphan.txt)"));
}

TEST(MemoryFileSystem, DefaultDriveIsConfigurable) {
  MemoryFileSystem files('d');
  files.AddFile(R"(\x.txt)", "x");
  EXPECT_TRUE(files.FileExists(R"(D:\x.txt)"));
  EXPECT_FALSE(files.FileExists(R"(C:\x.txt)"));
  EXPECT_EQ(FailureOf([] { MemoryFileSystem bad('1'); }), kInvalidArgument);
}

}  // namespace
}  // namespace tpgsim
