// The FileSystem contract, run against the in-memory and the native file system, and the
// mounted one with paths inside and beside its mount.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/failure_of.h"
#include "support/file_system_envs.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

using namespace std::string_literals;

using testing::EnvNames;
using testing::FailureOf;

template <typename Env>
class FileSystemContract : public ::testing::Test {
 protected:
  std::vector<std::string> Lines(const std::string& path) {
    return testing::ReadLines(*files.OpenRead(path));
  }

  Env env;
  FileSystem& files = env.files();
};

TYPED_TEST_SUITE(FileSystemContract, testing::FileSystemEnvs, EnvNames);

struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TYPED_TEST(FileSystemContract, SplitsLinesAndKeepsEveryOtherByte) {
  const LineCase cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      {"\n\r\n\n", {"", "", ""}},
      {"cr\r\r\n", {"cr\r"}},
      {"mid\rcr\n", {"mid\rcr"}},
      {"last cr\r", {"last cr\r"}},
      {"\0\x80\xff\x01\n"s + "x\0y"s, {"\0\x80\xff\x01"s, "x\0y"s}},
  };
  int n = 0;
  for (const LineCase& c : cases) {
    const std::string name = "case" + std::to_string(n++) + ".txt";
    this->env.Seed(name, c.bytes);
    EXPECT_EQ(this->Lines("C:\\" + name), c.lines) << name;
    EXPECT_EQ(this->files.ReadFile("C:\\" + name), c.bytes) << name;
    EXPECT_EQ(this->files.FileLength("C:\\" + name), static_cast<std::int64_t>(c.bytes.size()));
  }
}

TYPED_TEST(FileSystemContract, ReadsLinesOfMegabytes) {
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  this->env.Seed("big.txt", "short\r\n" + big + "\r\n" + big + "tail");
  EXPECT_EQ(this->Lines(R"(C:\big.txt)"), (std::vector<std::string>{"short", big, big + "tail"}));
}

TYPED_TEST(FileSystemContract, TellsFilesFromFolders) {
  this->env.Seed("Data/tool.ini", "x");
  EXPECT_TRUE(this->files.FileExists(R"(C:\Data\tool.ini)"));
  EXPECT_FALSE(this->files.FolderExists(R"(C:\Data\tool.ini)"));
  EXPECT_TRUE(this->files.FolderExists(R"(C:\Data)"));
  EXPECT_TRUE(this->files.FolderExists(R"(C:\Data\)"));
  EXPECT_FALSE(this->files.FileExists(R"(C:\Data)"));
  EXPECT_TRUE(this->files.FolderExists(R"(C:\)"));
  EXPECT_FALSE(this->files.FileExists(R"(C:\Data\other.ini)"));
  EXPECT_FALSE(this->files.FolderExists(R"(C:\Missing\Deeper)"));
}

TYPED_TEST(FileSystemContract, MissingFilesAndFoldersAreFileNotFound) {
  this->env.SeedFolder("Folder");
  for (const std::string path : {R"(C:\missing.txt)", R"(C:\Nowhere\x.txt)", R"(C:\Folder)"}) {
    EXPECT_EQ(FailureOf([&] { this->files.FileLength(path); }), kFileNotFound) << path;
    EXPECT_EQ(FailureOf([&] { this->files.OpenRead(path); }), kFileNotFound) << path;
    EXPECT_EQ(FailureOf([&] { this->files.ReadFile(path); }), kFileNotFound) << path;
    EXPECT_EQ(FailureOf([&] { this->files.DeleteFile(path); }), kFileNotFound) << path;
  }
  EXPECT_TRUE(this->files.FolderExists(R"(C:\Folder)"));
}

TYPED_TEST(FileSystemContract, WritesCreateAndReplaceBytesExactly) {
  FileSystem& files = this->files;
  const std::string binary = "a\r\nb\n\0\xfe"s;
  files.WriteFile(R"(C:\out.bin)", binary);
  EXPECT_EQ(files.ReadFile(R"(C:\out.bin)"), binary);
  files.WriteFile(R"(C:\out.bin)", "z");
  EXPECT_EQ(files.ReadFile(R"(C:\out.bin)"), "z");
  files.WriteFile(R"(C:\out.bin)", "");
  EXPECT_EQ(files.FileLength(R"(C:\out.bin)"), 0);

  auto writer = files.OpenWrite(R"(C:\stream.txt)");
  EXPECT_FALSE(files.FileExists(R"(C:\stream.txt)"));  // until Close
  writer->Write("first\r\n");
  writer->Write("");
  writer->Write(binary);
  writer->Close();
  EXPECT_EQ(files.ReadFile(R"(C:\stream.txt)"), "first\r\n" + binary);
  EXPECT_EQ(FailureOf([&] { writer->Write("late"); }), kBadFileNameOrNumber);
  writer->Close();

  files.OpenWrite(R"(C:\stream.txt)")->Close();
  EXPECT_EQ(files.ReadFile(R"(C:\stream.txt)"), "");
}

// A writer that goes without Close (a failed or interrupted copy) leaves the old file as
// it was and nothing else behind.
TYPED_TEST(FileSystemContract, AWriterWithoutCloseLeavesTheOldFile) {
  FileSystem& files = this->files;
  files.WriteFile(R"(C:\kept.ini)", "old\r\n");
  {
    auto writer = files.OpenWrite(R"(C:\kept.ini)");
    writer->Write("half of the new");
    EXPECT_EQ(files.ReadFile(R"(C:\kept.ini)"), "old\r\n");
  }
  EXPECT_EQ(files.ReadFile(R"(C:\kept.ini)"), "old\r\n");
  { files.OpenWrite(R"(C:\never.ini)")->Write("x"); }
  EXPECT_FALSE(files.FileExists(R"(C:\never.ini)"));
  auto writer = files.OpenWrite(R"(C:\kept.ini)");
  writer->Write("new\r\n");
  writer->Close();
  EXPECT_EQ(files.ReadFile(R"(C:\kept.ini)"), "new\r\n");
}

TYPED_TEST(FileSystemContract, WritesNeedTheFolderAndAFileName) {
  FileSystem& files = this->files;
  this->env.SeedFolder("Folder");
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\Nowhere\x.txt)", "x"); }), kPathNotFound);
  EXPECT_EQ(FailureOf([&] { files.OpenWrite(R"(C:\Nowhere\x.txt)"); }), kPathNotFound);
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\Folder)", "x"); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.OpenWrite(R"(C:\Folder)"); }), kPathFileAccessError);
  EXPECT_EQ(FailureOf([&] { files.WriteFile(R"(C:\new\)", "x"); }), kPathFileAccessError);
  EXPECT_FALSE(files.FileExists(R"(C:\Nowhere\x.txt)"));
  EXPECT_TRUE(files.FolderExists(R"(C:\Folder)"));
}

TYPED_TEST(FileSystemContract, DeletesFiles) {
  this->env.Seed("gone.txt", "x");
  this->files.DeleteFile(R"(C:\gone.txt)");
  EXPECT_FALSE(this->files.FileExists(R"(C:\gone.txt)"));
  EXPECT_EQ(FailureOf([&] { this->files.DeleteFile(R"(C:\gone.txt)"); }), kFileNotFound);
}

TYPED_TEST(FileSystemContract, CreatesOneFolderLevelAtATime) {
  FileSystem& files = this->files;
  this->env.Seed("file.txt", "x");
  files.CreateFolder(R"(C:\Made)");
  files.CreateFolder(R"(C:\Made\Inner\)");
  EXPECT_TRUE(files.FolderExists(R"(C:\Made\Inner)"));
  for (const std::string path :
       {R"(C:\Made)", R"(C:\made\INNER)", R"(C:\)", R"(C:\file.txt)", R"(C:\Absent\Child)"}) {
    EXPECT_EQ(FailureOf([&] { files.CreateFolder(path); }), kPathFileAccessError) << path;
  }
  EXPECT_FALSE(files.FolderExists(R"(C:\Absent)"));
}

TYPED_TEST(FileSystemContract, FindsNamesWithoutRegardToCase) {
  FileSystem& files = this->files;
  this->env.Seed("Data/Tool.INI", "old");
  EXPECT_TRUE(files.FileExists(R"(c:\DATA\tool.ini)"));
  EXPECT_TRUE(files.FolderExists(R"(C:\data)"));
  EXPECT_EQ(files.FileLength(R"(C:\dAtA\TOOL.ini)"), 3);
  EXPECT_EQ(this->Lines(R"(C:\data\tool.ini)"), std::vector<std::string>{"old"});
  files.WriteFile(R"(C:\DATA\TOOL.INI)", "new");
  EXPECT_EQ(files.ReadFile(R"(C:\Data\Tool.INI)"), "new");
  files.DeleteFile(R"(C:\data\tool.ini)");
  EXPECT_FALSE(files.FileExists(R"(C:\Data\Tool.INI)"));
}

TYPED_TEST(FileSystemContract, AcceptsEverySpellingOfAPath) {
  this->env.Seed("Data/x.ini", "x");
  for (const std::string path :
       {R"(C:\Data\x.ini)", "C:/Data/x.ini", R"(c:\\Data\\\x.ini)", R"(\Data\x.ini)",
        R"(Data\x.ini)", R"(C:\Data\.\x.ini)", R"(C:\Other\..\Data\x.ini)", R"(C:Data\x.ini)"}) {
    EXPECT_TRUE(this->files.FileExists(path)) << path;
    EXPECT_EQ(this->files.ReadFile(path), "x") << path;
  }
}

TYPED_TEST(FileSystemContract, RefusesBadPathsInEveryOperation) {
  FileSystem& files = this->files;
  this->env.Seed("Data/x.ini", "x");
  const std::function<void(const std::string&)> operations[] = {
      [&](const std::string& p) { files.FolderExists(p); },
      [&](const std::string& p) { files.FileExists(p); },
      [&](const std::string& p) { files.CreateFolder(p); },
      [&](const std::string& p) { files.FileLength(p); },
      [&](const std::string& p) { files.OpenRead(p); },
      [&](const std::string& p) { files.ReadFile(p); },
      [&](const std::string& p) { files.OpenWrite(p); },
      [&](const std::string& p) { files.WriteFile(p, "x"); },
      [&](const std::string& p) { files.DeleteFile(p); },
  };
  const struct {
    std::string path;
    Long failure;
  } cases[] = {
      {R"(C:\..)", kPathFileAccessError},
      {R"(\..\Data\x.ini)", kPathFileAccessError},
      {R"(C:\Data\..\..\Data\x.ini)", kPathFileAccessError},
      {R"(..\x.ini)", kPathFileAccessError},
      {"", kBadFileNameOrNumber},
      {R"(C:\Data\x|y.ini)", kBadFileNameOrNumber},
      {R"(C:\Data\x?.ini)", kBadFileNameOrNumber},
      {"C:\\Data\\x\0.ini"s, kBadFileNameOrNumber},
      {R"(1:\Data\x.ini)", kBadFileNameOrNumber},
  };
  for (const auto& c : cases) {
    int n = 0;
    for (const auto& operation : operations) {
      EXPECT_EQ(FailureOf([&] { operation(c.path); }), c.failure) << c.path << " op " << n++;
    }
  }
  EXPECT_EQ(files.ReadFile(R"(C:\Data\x.ini)"), "x");
}

}  // namespace
}  // namespace tpgsim
