#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/console_text.h"
#include "host/real/file_registry.h"
#include "host/registry_stores.h"
#include "support/temp_folder.h"

namespace tpgsim {
namespace {

using namespace std::string_literals;

using testing::TempFolder;

// The one world every store is checked against, in each store's own terms.
struct MemoryWorld {
  static std::unique_ptr<RegistryStore> Make(const TempFolder&) {
    auto registry = std::make_unique<MemoryRegistry>();
    const std::string root = "HKEY_LOCAL_MACHINE", path = "SOFTWARE\\A\\B";
    registry->SetText(root, path, "AppPath", "D:\\Panel");
    registry->SetDWord(root, path, "Count", 5);
    registry->SetDWord(root, path, "Negative", -2);
    registry->SetDWord(root, path, "High", -1);
    registry->SetOther(root, path, "Blob", "xyz");
    registry->SetText(root, path, "Embedded", "a\0b"s);
    registry->AddKey("HKEY_CURRENT_USER", "Empty");
    return registry;
  }
};

struct FileWorld {
  static std::unique_ptr<RegistryStore> Make(const TempFolder& folder) {
    return std::make_unique<FileRegistry>(folder.Put("registry.json", R"({
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B": {
        "AppPath": "D:\\Panel", "Count": {"dword": 5}, "Negative": {"dword": -2},
        "High": {"dword": 4294967295}, "Blob": {"binary": "xyz"}, "Embedded": "a\u0000b"
      },
      "HKEY_CURRENT_USER\\Empty": {}
    })"));
  }
};

template <typename World>
class RegistryContractTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::unique_ptr<RegistryStore> store_ = World::Make(folder_);
};

using Worlds = ::testing::Types<MemoryWorld, FileWorld>;
TYPED_TEST_SUITE(RegistryContractTest, Worlds);

struct QueryCase {
  const char* root;
  const char* path;
  const char* name;
  Long open_status;
  Long query_status = kRegistryNotFound;
  RegistryType type = RegistryType::kText;
  Long size = 0;
};

TYPED_TEST(RegistryContractTest, OpensKeysAndQueriesValues) {
  const auto kText = RegistryType::kText, kDWord = RegistryType::kDWord;
  static const QueryCase kCases[] = {
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", "AppPath", kRegistryOk, kRegistryOk, kText, 9},
      {"hkey_local_machine", "software\\a\\b", "APPPATH", kRegistryOk, kRegistryOk, kText, 9},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", "Count", kRegistryOk, kRegistryOk, kDWord, 4},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", "Blob", kRegistryOk, kRegistryOk,
       RegistryType::kOther, 3},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", "Embedded", kRegistryOk, kRegistryOk, kText, 4},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", "Missing", kRegistryOk, kRegistryNotFound},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A", "AppPath", kRegistryOk, kRegistryNotFound},
      {"HKEY_LOCAL_MACHINE", "", "AppPath", kRegistryOk, kRegistryNotFound},
      {"HKEY_CURRENT_USER", "Empty", "", kRegistryOk, kRegistryNotFound},
      {"HKEY_USERS", "", "", kRegistryOk, kRegistryNotFound},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B\\C", "", kRegistryNotFound},
      {"HKEY_LOCAL_MACHINE", "SOFTWA", "", kRegistryNotFound},
      {"HKEY_CURRENT_USER", "SOFTWARE\\A\\B", "", kRegistryNotFound},
      {"HKLM", "SOFTWARE\\A\\B", "", kRegistryInvalidHandle},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.root) + "\\" + c.path + " " + c.name);
    RegistryStore::Key key = 0;
    ASSERT_EQ(this->store_->OpenKey(c.root, c.path, key), c.open_status);
    if (c.open_status != kRegistryOk) continue;
    RegistryType type = RegistryType::kOther;
    Long size = -1;
    EXPECT_EQ(this->store_->QueryValue(key, c.name, type, size), c.query_status);
    if (c.query_status == kRegistryOk) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, c.size);
    }
    EXPECT_EQ(this->store_->CloseKey(key), kRegistryOk);
  }
}

struct ReadCase {
  const char* name;
  std::string text;
  Long dword_status;
  Long dword;
};

TYPED_TEST(RegistryContractTest, ReadsStoredDataLikeThePlatform) {
  static const ReadCase kCases[] = {
      {"AppPath", "D:\\Panel\0"s, kRegistryMoreData, 0},
      {"Count", "\x05\0\0\0"s, kRegistryOk, 5},
      {"Negative", "\xFE\xFF\xFF\xFF"s, kRegistryOk, -2},
      {"High", "\xFF\xFF\xFF\xFF"s, kRegistryOk, -1},
      {"Blob", "xyz", kRegistryOk, 0x7A7978},
      {"embedded", "a\0b\0"s, kRegistryOk, 0x00620061},
  };
  RegistryStore::Key key = 0;
  ASSERT_EQ(this->store_->OpenKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", key), kRegistryOk);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(this->store_->ReadText(key, c.name, text), kRegistryOk);
    EXPECT_EQ(text, c.text);
    Long dword = 0;
    EXPECT_EQ(this->store_->ReadDWord(key, c.name, dword), c.dword_status);
    if (c.dword_status == kRegistryOk) {
      EXPECT_EQ(dword, c.dword);
    }
  }
  std::string text = "untouched";
  EXPECT_EQ(this->store_->ReadText(key, "Missing", text), kRegistryNotFound);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(this->store_->CloseKey(key), kRegistryOk);
}

TYPED_TEST(RegistryContractTest, RefusesHandlesThatAreNotOpen) {
  RegistryStore::Key key = 0;
  ASSERT_EQ(this->store_->OpenKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\A\\B", key), kRegistryOk);
  ASSERT_EQ(this->store_->CloseKey(key), kRegistryOk);
  for (RegistryStore::Key bad : {key, key + 1, RegistryStore::Key{0}, RegistryStore::Key{-1}}) {
    RegistryType type = RegistryType::kText;
    Long size = 0, dword = 0;
    std::string text;
    EXPECT_EQ(this->store_->QueryValue(bad, "AppPath", type, size), kRegistryInvalidHandle);
    EXPECT_EQ(this->store_->ReadText(bad, "AppPath", text), kRegistryInvalidHandle);
    EXPECT_EQ(this->store_->ReadDWord(bad, "Count", dword), kRegistryInvalidHandle);
    EXPECT_EQ(this->store_->CloseKey(bad), kRegistryInvalidHandle);
  }
}

TEST(MemoryRegistryTest, CountsOpensAndCloses) {
  MemoryRegistry registry;
  registry.AddKey("HKEY_LOCAL_MACHINE", "S");
  RegistryStore::Key first = 0, second = 0, missing = 0;
  ASSERT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "S", first), kRegistryOk);
  ASSERT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "S", second), kRegistryOk);
  ASSERT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "T", missing), kRegistryNotFound);
  EXPECT_NE(first, second);
  EXPECT_EQ(registry.OpenHandles(), 2);
  registry.CloseKey(first);
  registry.CloseKey(first);
  EXPECT_EQ(registry.OpenCount(), 2);
  EXPECT_EQ(registry.CloseCount(), 2) << "a double close counts";
  EXPECT_EQ(registry.OpenHandles(), 1);
}

TEST(MemoryRegistryTest, ValueNamesAreOneRegardlessOfCase) {
  MemoryRegistry registry;
  registry.SetText("HKEY_LOCAL_MACHINE", "S", "Name", "text");
  registry.SetDWord("hkey_local_machine", "s", "NAME", 7);
  RegistryStore::Key key = 0;
  ASSERT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "S", key), kRegistryOk);
  RegistryType type = RegistryType::kText;
  Long size = 0;
  EXPECT_EQ(registry.QueryValue(key, "name", type, size), kRegistryOk);
  EXPECT_EQ(type, RegistryType::kDWord);
}

TEST(MemoryRegistryTest, UnknownRootIsRefused) {
  MemoryRegistry registry;
  EXPECT_THROW(registry.SetText("HKLM", "S", "Name", "x"), Failure);
  EXPECT_THROW(registry.AddKey("", "S"), Failure);
}

TEST(FileRegistryTest, MissingFileIsAnEmptyRegistry) {
  TempFolder folder;
  FileRegistry registry(folder.path() / "absent.json");
  EXPECT_EQ(registry.Problem(), "");
  RegistryStore::Key key = 0;
  EXPECT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "SOFTWARE", key), kRegistryNotFound);
  EXPECT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "", key), kRegistryOk);
}

struct CorruptCase {
  std::string content;
  std::string problem;  // part of the Problem() text
};

TEST(FileRegistryTest, UnusableFileMakesEveryOpenFail) {
  const std::string kValueShape = "value \"v\" of key \"HKEY_LOCAL_MACHINE\\X\" must be";
  const std::string huge(1 << 20, 'K');
  const std::string cut = std::string(80, 'K') + "...";
  const CorruptCase kCases[] = {
      {"", "parse error"},
      {"{", "parse error"},
      {"{\"HKEY_LOCAL_MACHINE\\\\X\": {\"v\": \"\xFF\"}}", "parse error"},
      {"[]", "one object of keys"},
      {R"({"HKLM\\X": {}})", "key \"HKLM\\X\" does not start with a root key"},
      {R"({"HKEY_LOCAL_MACHINE\\X": 5})", "key \"HKEY_LOCAL_MACHINE\\X\" must hold an object"},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": 5}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": null}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"dword": "5"}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"dword": 4294967296}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"dword": -2147483649}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"dword": 1.5}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"dword": 1, "binary": "a"}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"binary": 5}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"text": "a"}}})", kValueShape.c_str()},
      {R"({"HKEY_LOCAL_MACHINE\\X": {}, "HKEY_LOCAL_MACHINE\\X": {}})",
       "key \"HKEY_LOCAL_MACHINE\\X\" given twice (letter case does not count)"},
      {R"({"HKEY_LOCAL_MACHINE\\X": {}, "hkey_local_machine\\x": {"v": "a"}})",
       "key \"hkey_local_machine\\x\" given twice (letter case does not count)"},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"AppPath": "D:\\A", "AppPath": "D:\\B"}})",
       "value \"AppPath\" of key \"HKEY_LOCAL_MACHINE\\X\" given twice (letter case does not "
       "count)"},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"AppPath": "D:\\A", "apppath": {"dword": 1}}})",
       "value \"apppath\" of key \"HKEY_LOCAL_MACHINE\\X\" given twice"},
      {R"({"HKEY_LOCAL_MACHINE\\X": {"v": {"dword": 1, "dword": 2}}})",
       "\"dword\" given twice in value \"v\" of key \"HKEY_LOCAL_MACHINE\\X\""},
      {"{\"" + huge + "\": {}}", "key \"" + cut + "\" does not start with a root key"},
      {"{\"HKEY_LOCAL_MACHINE\\\\X\": {\"" + huge + "\": 5}}",
       "value \"" + cut + "\" of key \"HKEY_LOCAL_MACHINE\\X\" must be"},
      {"{\"" + huge, "last read: '\"" + std::string(78, 'K') + "..."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Shortened(c.content, 200));
    TempFolder folder;
    auto file = folder.Put("registry.json", c.content);
    FileRegistry registry(file);
    EXPECT_NE(registry.Problem().find(file.string()), std::string::npos) << registry.Problem();
    EXPECT_NE(registry.Problem().find(c.problem), std::string::npos)
        << Shortened(registry.Problem(), 400);
    EXPECT_LT(registry.Problem().size(), file.string().size() + 300) << "quotations are cut";
    RegistryStore::Key key = 0;
    EXPECT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "", key), kRegistryCorrupt);
    EXPECT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "X", key), kRegistryCorrupt);
  }
}

TEST(FileRegistryTest, FolderInPlaceOfTheFileIsCorrupt) {
  TempFolder folder;
  FileRegistry registry(folder.path());
  EXPECT_NE(registry.Problem().find("is a folder"), std::string::npos) << registry.Problem();
  RegistryStore::Key key = 0;
  EXPECT_EQ(registry.OpenKey("HKEY_LOCAL_MACHINE", "", key), kRegistryCorrupt);
}

}  // namespace
}  // namespace tpgsim
