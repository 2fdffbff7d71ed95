// Settings files over both file systems: reading, writing in place, refusals.
#include "host/profile_file_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_system_envs.h"

namespace tpgsim {
namespace {

using namespace std::string_literals;

using testing::EnvNames;

template <typename Env>
class ProfileFileStoreTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& section, const std::string& key) {
    return store.ReadString(kFile, section, key, "<default>");
  }
  // Writes and returns the whole file afterwards.
  std::string AfterWrite(const std::string& before, const std::string& section,
                         const std::string& key, const std::string& value) {
    files.WriteFile(kFile, before);
    EXPECT_TRUE(store.WriteString(kFile, section, key, value)) << before;
    return files.ReadFile(kFile);
  }

  static constexpr const char* kFile = R"(C:\tool.ini)";
  Env env;
  FileSystem& files = env.files();
  ProfileFileStore store{files};
};

TYPED_TEST_SUITE(ProfileFileStoreTest, testing::FileSystemEnvs, EnvNames);

TYPED_TEST(ProfileFileStoreTest, ReadsValuesByNamesInAnyCase) {
  this->files.WriteFile(this->kFile,
                        "loose=before any section\r\n"
                        "[Paths]\r\n"
                        "  Root Dir  =  C:\\Data\\ x  \r\n"
                        "empty=\r\n"
                        ";hidden=comment\r\n"
                        "formula=a=b\r\n"
                        "junk line \x01\xff\r\n"
                        "  [ Other ]  \r\n"
                        "key=other\r\n"
                        "[paths]\r\n"
                        "late=second section of the same name\r\n"
                        "[Last]\n"
                        "tail=no line end\r");
  const struct {
    std::string section, key, value;
  } cases[] = {
      {"Paths", "Root Dir", "C:\\Data\\ x"},
      {" PATHS ", "root dir", "C:\\Data\\ x"},
      {"Paths", "empty", ""},
      {"Paths", "formula", "a=b"},
      {"Paths", "hidden", "<default>"},
      {"Paths", ";hidden", "<default>"},
      {"Paths", "key", "<default>"},
      {"other", "KEY", "other"},
      {"Paths", "late", "<default>"},
      {"", "loose", "<default>"},
      {"Last", "tail", "no line end"},
      {"Missing", "key", "<default>"},
  };
  for (const auto& c : cases) EXPECT_EQ(this->Read(c.section, c.key), c.value) << c.key;
}

TYPED_TEST(ProfileFileStoreTest, ReadsTheDefaultWhenNothingCanBeRead) {
  EXPECT_EQ(this->Read("S", "k"), "<default>");
  EXPECT_EQ(this->store.ReadString(R"(C:\..\x.ini)", "S", "k", "d"), "d");
  EXPECT_EQ(this->store.ReadString("", "S", "k", "d"), "d");
  this->files.WriteFile(this->kFile, "\0\0[S\0]\xff\xfe=\n\n\r\r=="s);
  EXPECT_EQ(this->Read("S", "k"), "<default>");
  if (!this->env.MakeUnreadable(R"(C:\locked.ini)", "[S]\r\nk=v\r\n")) {
    GTEST_SKIP() << "this file system cannot make an unreadable file here";
  }
  EXPECT_EQ(this->store.ReadString(R"(C:\locked.ini)", "S", "k", "d"), "d");
  EXPECT_FALSE(this->store.WriteString(R"(C:\locked.ini)", "S", "k", "new"));
}

TYPED_TEST(ProfileFileStoreTest, WriteCreatesTheFileButNotTheFolder) {
  EXPECT_TRUE(this->store.WriteString(this->kFile, " Sec ", " Key ", "v 1"));
  EXPECT_EQ(this->files.ReadFile(this->kFile), "[Sec]\r\nKey=v 1\r\n");
  EXPECT_EQ(this->Read("sec", "KEY"), "v 1");
  EXPECT_FALSE(this->store.WriteString(R"(C:\Nowhere\x.ini)", "S", "k", "v"));
  EXPECT_FALSE(this->files.FolderExists(R"(C:\Nowhere)"));
  this->files.CreateFolder(R"(C:\Folder)");
  EXPECT_FALSE(this->store.WriteString(R"(C:\Folder)", "S", "k", "v"));
}

TYPED_TEST(ProfileFileStoreTest, WriteChangesOnlyWhatItMust) {
  const struct {
    std::string before, section, key, value, after;
  } cases[] = {
      // Replace in place: the value's bytes only, in the first matching key.
      {";c\r\n[A]\r\n  X = old  \r\nx=dup\r\n?? \x80\r\n", "a", "x", "new",
       ";c\r\n[A]\r\n  X = new\r\nx=dup\r\n?? \x80\r\n"},
      {"[A]\nk=\n", "A", "K", "filled", "[A]\nk=filled\n"},
      {"[A]\r\nk=1", "A", "k", "", "[A]\r\nk="},
      // A new key goes after the section's last non-blank line, in the file's line ending.
      {"[A]\nx=1\n;note\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\n;note\nz=3\n\n[B]\ny=2\n"},
      {"[A]\r\nx=1", "a", "z", "3", "[A]\r\nx=1\r\nz=3\r\n"},
      {"[A]\r\n[B]\r\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
      // A last line ending in a lone CR is completed, so its value keeps no CR.
      {"[A]\r\ny = \r", "A", "z", "3", "[A]\r\ny = \r\nz=3\r\n"},
      // A new section goes at the end.
      {"[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"junk", "B", "k", "v", "junk\r\n[B]\r\nk=v\r\n"},
      {"", "B", "k", "v", "[B]\r\nk=v\r\n"},
      // Values may hold anything that is no line break or NUL.
      {"[A]\n", "A", "k", " =[;] ", "[A]\nk= =[;] \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->AfterWrite(c.before, c.section, c.key, c.value), c.after) << c.before;
  }
}

TYPED_TEST(ProfileFileStoreTest, RefusesTextsThatWouldChangeTheStructure) {
  const std::string before = "[A]\r\nk=v\r\n";
  const struct {
    std::string section, key, value;
  } cases[] = {
      {"A", "k", "two\r\nlines"}, {"A", "k", "cr\r"}, {"A", "k", "lf\n"}, {"A", "k", "nul\0"s},
      {"A", "k=x", "v"},          {"A", " [k", "v"},  {"A", ";k", "v"},   {"A", "k\n", "v"},
      {"A", "k\0"s, "v"},         {"A", "", "v"},     {"A", "  ", "v"},   {"A]", "k", "v"},
      {"A\r\n[B", "k", "v"},      {"\0A"s, "k", "v"}, {"", "k", "v"},
  };
  this->files.WriteFile(this->kFile, before);
  for (const auto& c : cases) {
    EXPECT_FALSE(this->store.WriteString(this->kFile, c.section, c.key, c.value)) << c.key;
    EXPECT_EQ(this->files.ReadFile(this->kFile), before) << c.key;
  }
}

// Many entries in one write come out as the same entries written one after the other:
// replaced in place, new keys after a section's last line, new sections at the end, the
// last value of a repeated key, only the first section of a name, the file's line ending.
TYPED_TEST(ProfileFileStoreTest, ManyEntriesInOneWriteAreTheSameAsOneAfterTheOther) {
  const std::string kFiles[] = {
      "",
      "[A]\r\nk=1\r\n",
      "[A]\nk = 1\n; note\n\n\n[B]\nx=0\n",
      "[a]\r\nK=1\r\nk=2\r\n[A]\r\nn=3\r\n",
      "[A]\r\nk=1",
      "[A]\rk=1\r",
      "top=1\n[ B ]\n  y=\n\t\n[A]\n[C]\nz=1\n\n",
      "\0\0[S\0]\xff\xfe=\n\n\r\r=="s,
      // The keys in the entries' order, one repeated in another case, one out of order.
      "[A]\nk=1\nN=2\nn=3\n[B]\ny=1\nfresh=2\n[C]\nz=0\n[A]\nk=4\n",
      "[B]\nfresh=1\ny=2\n[A]\nn=1\nk=2\n",
  };
  const ProfileEntry kEntries[] = {
      {"A", "k", "10"},   {"a", "N", "11"},   {"B", "y", "12"}, {"new", "q", "13"},
      {"A", "k", "14"},   {"A", "bad=", "x"}, {"C", "z", "15"}, {" new ", "Q", "16"},
      {"S\0", "k", "17"}, {"b", "fresh", ""}, {"A", "n", "18"},
  };
  for (const std::string& before : kFiles) {
    this->files.WriteFile(this->kFile, before);
    std::vector<bool> expected;
    for (const ProfileEntry& e : kEntries) {
      expected.push_back(this->store.WriteString(this->kFile, std::string(e.section),
                                                 std::string(e.key), std::string(e.value)));
    }
    const std::string one_by_one = this->files.ReadFile(this->kFile);
    this->files.WriteFile(this->kFile, before);
    ProfileEntryList list;
    for (const ProfileEntry& e : kEntries) list.Add(e.section, e.key, e.value);
    EXPECT_EQ(this->store.WriteStrings(this->kFile, list), expected) << before;
    EXPECT_EQ(this->files.ReadFile(this->kFile), one_by_one) << before;
  }
}

TEST(ProfileFileStore, ManyEntriesThatCannotBeWrittenAreAllFalseAndLeaveTheFile) {
  MemoryFileSystem files;
  files.AddFile(R"(C:\full.ini)", "[A]\r\nk=v\r\n");
  files.FailWrites(R"(C:\full.ini)");
  ProfileFileStore store(files);
  ProfileEntryList list;
  list.Add("A", "k", "new");
  list.Add("B", "j", "new");
  EXPECT_EQ(store.WriteStrings(R"(C:\full.ini)", list), std::vector<bool>(2, false));
  EXPECT_EQ(files.ReadFile(R"(C:\full.ini)"), "[A]\r\nk=v\r\n");
}

TEST(ProfileFileStore, AFailingWriteIsFalseAndLeavesTheFile) {
  MemoryFileSystem files;
  files.AddFile(R"(C:\full.ini)", "[A]\r\nk=v\r\n");
  files.FailWrites(R"(C:\full.ini)");
  ProfileFileStore store(files);
  EXPECT_FALSE(store.WriteString(R"(C:\full.ini)", "A", "k", "new"));
  EXPECT_EQ(files.ReadFile(R"(C:\full.ini)"), "[A]\r\nk=v\r\n");
  EXPECT_EQ(store.ReadString(R"(C:\full.ini)", "a", "K", "d"), "v");
}

}  // namespace
}  // namespace tpgsim
