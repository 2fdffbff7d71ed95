// Fault injection over either file system: the readers it wraps break off where told,
// and every other call reaches the inner file system unchanged.
#include "support/faulty_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failure_of.h"
#include "support/file_system_envs.h"

namespace tpgsim {
namespace {

using testing::FailureOf;
using testing::FaultyFiles;

template <typename Env>
class FaultyFilesTest : public ::testing::Test {
 protected:
  Env env;
  FaultyFiles faulty{env.files()};
};

TYPED_TEST_SUITE(FaultyFilesTest, testing::FileSystemEnvs, testing::EnvNames);

TYPED_TEST(FaultyFilesTest, AReaderBreaksOffAtItsLine) {
  this->env.Seed("a.txt", "one\ntwo\nthree\n");
  this->env.Seed("b.txt", "one\ntwo\n");
  this->faulty.fail_after[R"(C:\a.txt)"] = 1;
  std::string line;
  const auto a = this->faulty.OpenRead(R"(C:\a.txt)");
  ASSERT_TRUE(a->ReadLine(line));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(FailureOf([&] { a->ReadLine(line); }), kInputPastEndOfFile);
  EXPECT_EQ(testing::ReadLines(*this->faulty.OpenRead(R"(C:\b.txt)")),
            (std::vector<std::string>{"one", "two"}));

  this->faulty.fail_every_after = 0;
  const auto b = this->faulty.OpenRead(R"(C:\b.txt)");
  EXPECT_EQ(FailureOf([&] { b->ReadLine(line); }), kInputPastEndOfFile);
  EXPECT_EQ(FailureOf([&] { this->faulty.OpenRead(R"(C:\missing.txt)"); }), kFileNotFound);
  EXPECT_EQ(this->faulty.opens[R"(C:\a.txt)"], 1);
  EXPECT_EQ(this->faulty.AllOpens(), 4);
}

TYPED_TEST(FaultyFilesTest, EveryOtherCallReachesTheInnerFileSystem) {
  FileSystem& files = this->faulty;
  files.CreateFolder(R"(C:\Made)");
  files.WriteFile(R"(C:\Made\x.txt)", "bytes");
  auto writer = files.OpenWrite(R"(C:\Made\y.txt)");
  writer->Write("streamed");
  writer->Close();
  FileSystem& inner = this->env.files();
  EXPECT_TRUE(inner.FolderExists(R"(C:\Made)"));
  EXPECT_EQ(inner.ReadFile(R"(C:\Made\x.txt)"), "bytes");
  EXPECT_EQ(inner.ReadFile(R"(C:\Made\y.txt)"), "streamed");
  EXPECT_TRUE(files.FileExists(R"(C:\Made\x.txt)"));
  EXPECT_TRUE(files.FolderExists(R"(C:\Made)"));
  EXPECT_EQ(files.FileLength(R"(C:\Made\y.txt)"), 8);
  EXPECT_EQ(files.ReadFile(R"(C:\Made\y.txt)"), "streamed");
  files.DeleteFile(R"(C:\Made\x.txt)");
  EXPECT_FALSE(inner.FileExists(R"(C:\Made\x.txt)"));
}

}  // namespace
}  // namespace tpgsim
